/*
 * Maps opaque HANDLE values to shared KernelObject instances in one process-wide table guarded by
 * a mutex. RegisterHandle issues a fresh value. LookupHandle hands back a shared owner, so a
 * caller keeps the object alive even if another thread closes the handle meanwhile.
 * UnregisterHandle, reached through CloseHandle, drops the table's reference. The file also turns
 * errno codes into Windows error codes and copies strings into caller buffers with the Windows
 * size rules.
 */
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "win32_handle.h"
#include "win32_kernel.h"

namespace win32 {

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
  // Starting at 4 and resetting to 4 means no issued handle is ever 0, the value returned for a
  // null object.
  UINT_PTR next = 4;
};

HandleTable& Table() {
  // Never destroyed: handles may still be closed by static destructors.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Handle values are multiples of 4, as on Windows; skip any still in use
  // after the counter wrapped.
  UINT_PTR value;
  do {
    value = t.next;
    t.next += 4;
    // Handles stay below 2^30: after 2^30-4 is issued, next reaches 2^30 and drops back to 4.
    if (t.next >= (static_cast<UINT_PTR>(1) << 30)) t.next = 4;
  } while (t.objects.count(value) != 0);
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
  // Unknown or already-closed handles give null.
  return it == t.objects.end() ? nullptr : it->second;
}

bool UnregisterHandle(HANDLE handle) {
  // Declared before the lock_guard, so it is destroyed after the mutex is released. An object
  // destructor that itself closes handles then cannot deadlock on this non-recursive mutex.
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

// Any errno not listed, including negative values, becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EFAULT: return ERROR_NOACCESS;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

DWORD CopyOut(const std::wstring& text, wchar_t* buffer, DWORD size) {
  // Size counts characters including the terminator. For "abc", size 3 fails and returns 4, the
  // size needed. Size 4 succeeds and returns 3, the length without the terminator.
  if (!buffer || size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(text.size() + 1);
  }
  std::wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

DWORD CopyOut(const std::string& text, char* buffer, DWORD size) {
  if (!buffer || size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(text.size() + 1);
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace win32

extern "C" BOOL CloseHandle(HANDLE handle) {
  // A second close of the same value fails, because the first one removed it from the table.
  if (!win32::UnregisterHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
