// An empty library named like the managed runtime's.
extern "C" int MscoreeStubLoaded() { return 1; }
