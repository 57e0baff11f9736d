// The Windows API subset this system calls, declared for the POSIX build.
#pragma once

#include "win32_types.h"
#include "win32_user.h"
#if __has_include("win32_kernel.h")
#include "win32_kernel.h"
#endif
// As on Windows, the umbrella also brings COM/OLE start-up and ShellExecuteW.
#include "ole2.h"
#include "shellapi.h"
#if __has_include("win32_sdk.h")
#include "win32_sdk.h"
#endif
#if __has_include("win32_sync.h")
#include "win32_sync.h"
#endif
#if __has_include("win32_device.h")
#include "win32_device.h"
#endif
