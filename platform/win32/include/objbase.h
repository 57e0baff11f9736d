// COM start-up and shutdown, GUID creation and task memory.
//
// Initialisation is counted per thread, as on Windows: the first
// CoInitialize(Ex) on a thread answers S_OK, each further one in the same
// mode S_FALSE (and must be balanced by its own CoUninitialize), one in the
// other mode RPC_E_CHANGED_MODE (not counted).
#pragma once

#include "win32_types.h"

typedef enum tagCOINIT {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

extern "C" {
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();

// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits; returns the
// characters written including the NUL, or 0 when max is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max);

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID p);
}
