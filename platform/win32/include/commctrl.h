// Common controls. There are no native controls here: the UI framework draws
// its own windows, so initialisation only checks its argument.
#pragma once

#include "win32_types.h"

#define ICC_WIN95_CLASSES 0x000000FF

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
