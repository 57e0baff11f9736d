// The platform core object, its creation and the path helper.
#include <gtest/gtest.h>

#include "plinth.h"

namespace {

// A GUID that is neither CLSID_VLCore nor IID_IVLCore, used both as an unknown class and as an
// unknown interface.
const GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(PlinthCore, CreationIsLimitedToThePlatformCore) {
  // Each case names a module, class, interface and aggregation choice along with the HRESULT it
  // must give. Only Plinth.dll loads; another name or null gives ERROR_MOD_NOT_FOUND. Then the
  // class, the interface and aggregation are each refused with their own code.
  struct Case {
    const wchar_t* dll;
    const CLSID* clsid;
    const IID* iid;
    bool outer;
    HRESULT want;
  } cases[] = {
      {L"Kv.dll", &CLSID_VLCore, &IID_IVLCore, false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {nullptr, &CLSID_VLCore, &IID_IVLCore, false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {L"Plinth.dll", &kOther, &IID_IVLCore, false, CLASS_E_CLASSNOTAVAILABLE},
      {L"Plinth.dll", &CLSID_VLCore, &kOther, false, E_NOINTERFACE},
      {L"Plinth.dll", &CLSID_VLCore, &IID_IVLCore, true, CLASS_E_NOAGGREGATION},
  };
  for (const auto& c : cases) {
    // out starts as a non-null sentinel, so the check below proves each failure writes null into
    // it.
    void* out = reinterpret_cast<void*>(1);
    // Any non-null outer pointer stands for an aggregation request.
    IUnknown* outer = c.outer ? reinterpret_cast<IUnknown*>(8) : nullptr;
    EXPECT_EQ(Util::Com::CreateObjectFromDllFile(c.dll, *c.clsid, *c.iid, &out, outer), c.want);
    EXPECT_EQ(out, nullptr);
  }
  // A null output pointer gives E_POINTER.
  EXPECT_EQ(Util::Com::CreateObjectFromDllFile(L"Plinth.dll", CLSID_VLCore, IID_IVLCore, nullptr, nullptr),
            E_POINTER);
  IVLCore* none = reinterpret_cast<IVLCore*>(1);
  // No core has been created in this test, so the lookup fails and still writes null.
  EXPECT_EQ(Util::Core::GetPlatformCore(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST(PlinthCore, OneCoreUntilShutdown) {
  IVLCore* core = nullptr;
  // A full path in upper case resolves to the same module as "Plinth.dll".
  ASSERT_EQ(Util::Com::CreateObjectFromDllFile(L"C:\\Program Files\\app\\PLINTH.DLL", CLSID_VLCore, IID_IVLCore,
                                               reinterpret_cast<void**>(&core), nullptr),
            S_OK);
  ASSERT_NE(core, nullptr);
  IVLCore* again = nullptr;
  ASSERT_EQ(Util::Core::GetPlatformCore(&again), S_OK);
  EXPECT_EQ(again, core);
  // A count of 1 after this Release shows that GetPlatformCore added one reference, while the
  // creator's reference remains.
  EXPECT_EQ(again->Release(), 1u);  // the reference handed out was one of its own

  IVLCore* created = nullptr;
  // Asking the core for its own class returns the core itself, not a second object.
  EXPECT_EQ(core->CreateObject(CLSID_VLCore, IID_IVLCore, reinterpret_cast<void**>(&created)), S_OK);
  EXPECT_EQ(created, core);
  created->Release();
  void* out = nullptr;
  EXPECT_EQ(core->CreateObject(kOther, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);

  // After Shutdown, the core is no longer found, CreateObject gives E_UNEXPECTED, and the last
  // Release brings the count to 0.
  EXPECT_EQ(core->Shutdown(), S_OK);
  EXPECT_EQ(Util::Core::GetPlatformCore(&again), E_FAIL);
  EXPECT_EQ(core->CreateObject(CLSID_VLCore, IID_IVLCore, &out), E_UNEXPECTED);
  EXPECT_EQ(core->Release(), 0u);

  // A new core after the old one stopped.
  ASSERT_EQ(Util::Com::CreateObjectFromDllFile(L"Plinth.dll", CLSID_VLCore, IID_IUnknown,
                                               reinterpret_cast<void**>(&core), nullptr),
            S_OK);
  core->Shutdown();
  core->Release();
}

TEST(PlinthFS, ParentDir) {
  // Both "\\" and "/" count as separators, and a trailing separator is dropped first, so
  // "C:\\a\\b\\" gives "C:\\a". A root keeps its separator, and a bare name or empty path gives
  // "".
  struct Case {
    const wchar_t* path;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\a\\b\\ferrule.exe", L"C:\\a\\b"},
      {L"\\work\\bin\\ferrule", L"\\work\\bin"},
      {L"/work/bin/ferrule", L"/work/bin"},
      {L"C:\\a\\b\\", L"C:\\a"},
      {L"C:\\ferrule.exe", L"C:\\"},
      {L"\\ferrule", L"\\"},
      {L"ferrule.exe", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_STREQ(Util::FS::GetParentDir(CVLStringW(c.path)), c.want) << c.path;
}

}  // namespace
