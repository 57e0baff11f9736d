// Registry reads. The only keys there are: the network adapter class key's
// "<adapter name>\Connection" subkeys under HKEY_LOCAL_MACHINE, whose values
// MediaSubType and PnpInstanceID the stand-in derives from sysfs. Every
// other key reads as missing.
#pragma once

#include "win32_types.h"

typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif

extern "C" {

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
// REG_SZ data is copied with its terminating NUL; a buffer that is too small
// gives ERROR_MORE_DATA with the needed size in *data_size.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);
LSTATUS RegCloseKey(HKEY key);

}  // extern "C"
