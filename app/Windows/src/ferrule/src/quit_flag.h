// The quit flag of ferrule's main message loop.
#pragma once

// Raised just before the installer is launched. Raising it from any thread
// wakes the main thread's message loop so that it sees the flag.
void RaiseQuitFlag();
bool IsQuitFlagRaised();

// The message loop of the main thread: ends on WM_QUIT, or after the first
// message dispatched once the quit flag is up.
void RunMessageLoop();
