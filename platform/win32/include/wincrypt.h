// CryptoAPI random numbers: the subset the reporting SDK calls. The stand-in
// draws from the operating system's random source (getrandom).
#pragma once

#include "win32_types.h"

typedef ULONG_PTR HCRYPTPROV;

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"

#define NTE_BAD_FLAGS (static_cast<HRESULT>(0x80090009L))
#define NTE_BAD_PROV_TYPE (static_cast<HRESULT>(0x80090014L))
#define NTE_FAIL (static_cast<HRESULT>(0x80090020L))

extern "C" {

// Any container name and provider name are accepted for PROV_RSA_FULL; flags
// must be 0 or CRYPT_VERIFYCONTEXT. The handle stays valid until released.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR provider_name, DWORD provider_type,
                          DWORD flags);
// Fills `length` bytes with random bytes; FALSE (with the error set) for an
// unknown handle or when the random source fails.
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
// Flags must be 0; the handle is invalid afterwards.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

}  // extern "C"
