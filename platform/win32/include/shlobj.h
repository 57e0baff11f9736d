// Shell folders. CSIDL_APPDATA is the application-data folder: $APPDATA,
// else $XDG_DATA_HOME, else $HOME/.local/share. The path comes back with '\'
// separators.
#pragma once

#include "win32_kernel.h"

#define CSIDL_APPDATA 0x001A
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

extern "C" {
// path: a buffer of MAX_PATH characters. S_OK when the folder exists (or was
// created with CSIDL_FLAG_CREATE); E_FAIL (W) / S_FALSE (A) when it does not
// exist, with the path filled in all the same; E_INVALIDARG for another
// folder; a failure HRESULT when no folder can be named or created.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
}
