// CryptoAPI random numbers over getrandom.
#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "wincrypt.h"

namespace {

// Guards both g_next and the set of live handles.
std::mutex g_mutex;
// The last handle issued. The pre-increment makes the first handle 1, so 0 is never live.
HCRYPTPROV g_next = 0;

// Live handles. Never destroyed: a handle may be released during process exit.
std::unordered_set<HCRYPTPROV>& Handles() {
  // The function-local static is created on the first call, and C++ makes that creation happen
  // once even when threads race.
  static auto* handles = new std::unordered_set<HCRYPTPROV>();
  return *handles;
}

bool IsLive(HCRYPTPROV provider) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Handles().count(provider) != 0;
}

}  // namespace

// The container and provider names are ignored. Only PROV_RSA_FULL with flags 0 or
// CRYPT_VERIFYCONTEXT is accepted, and each success issues a new handle, even for the same
// arguments.
extern "C" BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR /*container*/, LPCWSTR /*provider_name*/,
                                     DWORD provider_type, DWORD flags) {
  if (provider == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (provider_type != PROV_RSA_FULL) {
    SetLastError(static_cast<DWORD>(NTE_BAD_PROV_TYPE));
    return FALSE;
  }
  if (flags != 0 && flags != CRYPT_VERIFYCONTEXT) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  *provider = ++g_next;
  Handles().insert(*provider);
  return TRUE;
}

extern "C" BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
  if (!IsLive(provider)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A zero length with a null buffer succeeds without reading anything.
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until length bytes are filled.
  while (done < length) {
    const ssize_t n = ::getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(static_cast<DWORD>(NTE_FAIL));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  return TRUE;
}

extern "C" BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  // Flags are checked before the handle. Releasing the same handle a second time fails with
  // ERROR_INVALID_HANDLE, because erase finds nothing.
  if (flags != 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Handles().erase(provider) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
