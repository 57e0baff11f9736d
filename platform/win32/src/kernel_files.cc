// Files and folders on POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "device_hooks.h"
#include "internal.h"
#include "win32_handle.h"
#include "win32_kernel.h"
#include "win32_native.h"

namespace {

// Owns one descriptor per file handle; the destructor closes it and, when a delete-on-close path
// was given, unlinks that path. Lookups hand out shared_ptr, so this runs only when the last
// holder lets go: a ReadFile under way keeps the descriptor open.
class FileObject : public win32::KernelObject {
 public:
  FileObject(int fd, std::string delete_on_close) : fd_(fd), delete_on_close_(std::move(delete_on_close)) {}
  ~FileObject() override {
    ::close(fd_);
    if (!delete_on_close_.empty()) ::unlink(delete_on_close_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string delete_on_close_;
};

// Gives null, with ERROR_INVALID_HANDLE set, for any handle not registered as a FileObject.
std::shared_ptr<FileObject> LookupFile(HANDLE h) {
  auto file = win32::LookupHandleAs<FileObject>(h);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// A lexical parent: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".". Trailing slashes go
// first, so a folder path yields its own parent.
std::string ParentOf(const std::string& native) {
  std::string p = native;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Windows tells "file missing" from "folder on the way missing".
void SetNotFoundError(const std::string& native) {
  struct stat st;
  std::string parent = ParentOf(native);
  SetLastError(::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                         : ERROR_PATH_NOT_FOUND);
}

void SetErrorForPath(const std::string& native) {
  // Reads errno, so it must run straight after the failing call, before anything else can change
  // errno.
  if (errno == ENOENT) {
    SetNotFoundError(native);
  } else {
    win32::SetLastErrorFromErrno();
  }
}

HANDLE OpenFile(const std::string& native, DWORD access, DWORD disposition, DWORD flags) {
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Overlapped I/O is not offered, so such a request fails before any file is touched.
  if (flags & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_EXECUTE counts as read and GENERIC_ALL as both; with no read or write bit the file is
  // opened with O_PATH.
  const bool want_read = (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE)) != 0;
  const bool want_write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int oflags = O_CLOEXEC;
  if (want_read && want_write) {
    oflags |= O_RDWR;
  } else if (want_write) {
    oflags |= O_WRONLY;
  } else if (want_read) {
    oflags |= O_RDONLY;
  } else {
    oflags |= O_PATH;  // attribute queries only
  }
  // The read-only attribute only matters when a file is created, and the umask still reduces the
  // mode.
  const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  bool existed = false;
  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      fd = ::open(native.c_str(), oflags | O_CREAT | O_EXCL, mode);
      break;
    case OPEN_EXISTING:
      fd = ::open(native.c_str(), oflags);
      break;
    case TRUNCATE_EXISTING:
      // TRUNCATE_EXISTING without write access fails before the file is opened.
      if (!want_write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      fd = ::open(native.c_str(), oflags | O_TRUNC);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // Only CREATE_ALWAYS truncates an existing file, and never on an O_PATH descriptor.
      const int extra = disposition == CREATE_ALWAYS && (oflags & O_PATH) == 0 ? O_TRUNC : 0;
      // Create exclusively first, so that "it existed" is known without a race.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(native.c_str(), oflags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) break;
        fd = ::open(native.c_str(), oflags | extra);
        if (fd >= 0) {
          existed = true;
        } else if (errno != ENOENT) {
          break;
        }
      }
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    // EEXIST comes from CREATE_NEW finding a file.
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      SetErrorForPath(native);
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; otherwise its descriptor is closed and
  // the call fails with ERROR_ACCESS_DENIED.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = win32::RegisterHandle(
      std::make_shared<FileObject>(fd, (flags & FILE_FLAG_DELETE_ON_CLOSE) ? native : std::string()));
  // Success still sets ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found an existing
  // file, so callers can tell it from a new one.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Only regular files are copied; any other source fails with errno EISDIR.
bool CopyRegularFile(const std::string& from, const std::string& to, bool replace) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EISDIR;
    return false;
  }
  // The permission bits are copied. With replace the target is truncated; without it, O_EXCL fails
  // with EEXIST and leaves an existing target untouched.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Partial writes are continued from the offset reached, and EINTR is retried, so a chunk is
    // either fully written or the copy fails.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // errno is saved before the descriptors close, so the caller sees the read or write error; on
  // failure the partial destination is unlinked.
  int e = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    errno = e;
  }
  return ok;
}

BOOL MoveNative(const std::string& from, const std::string& to, DWORD flags) {
  if (from.empty() || to.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  int rc;
  if (replace) {
    // With replace, rename swaps in the new name in one step, overwriting any target.
    rc = ::rename(from.c_str(), to.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system cannot rename without replacing: link, then unlink.
      rc = ::link(from.c_str(), to.c_str());
      if (rc == 0) {
        ::unlink(from.c_str());
      } else if (errno == EPERM || errno == EXDEV) {
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) {
          errno = EEXIST;
        } else {
          rc = ::rename(from.c_str(), to.c_str());
        }
      }
    }
  }
  // A cross-device move copies, then deletes the source; folders fail here because CopyRegularFile
  // only takes regular files.
  if (rc != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    if (CopyRegularFile(from, to, replace)) {
      ::unlink(from.c_str());
      rc = 0;
    }
  }
  if (rc != 0) {
    // ENOTEMPTY comes from renaming onto a non-empty folder and is reported as
    // ERROR_ALREADY_EXISTS like EEXIST.
    if (errno == EEXIST || errno == ENOTEMPTY) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else if (errno == ENOENT) {
      // A missing name is judged on the source path.
      SetNotFoundError(from);
    } else {
      win32::SetLastErrorFromErrno();
    }
    return FALSE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // Syncing the destination's parent folder makes the new directory entry durable.
    int dir = ::open(ParentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return TRUE;
}

void ToFileTime(const struct timespec& ts, FILETIME* ft) {
  // 100-ns intervals since 1601-01-01.
  const ULONGLONG v = (static_cast<ULONGLONG>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                      static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

DWORD AttributesOf(const std::string& native, const struct stat& st) {
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is set only when access() fails with EACCES for the calling process; other failures,
  // such as a read-only file system, leave it clear.
  if (::access(native.c_str(), W_OK) != 0 && errno == EACCES) attrs |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is returned only when no other attribute is set.
  return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

DWORD GetAttributesNative(const std::string& native) {
  struct stat st;
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    // An empty path is treated as ENOENT; ParentOf("") is ".", which normally exists, so the
    // result is ERROR_FILE_NOT_FOUND.
    if (native.empty()) errno = ENOENT;
    SetErrorForPath(native);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(native, st);
}

BOOL CreateDirectoryNative(const std::string& native) {
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(native.c_str(), 0777) != 0) {
    // ENOENT from mkdir means a missing parent folder, hence ERROR_PATH_NOT_FOUND.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteNative(const std::string& native) {
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::unlink(native.c_str()) != 0) {
    SetErrorForPath(native);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES /*security_attributes*/, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  const std::string name_utf8 = win32::Utf8FromWide(win32::Wide(file_name));
  // Device paths are checked on the UTF-8 text before NativePath; the share mode is only passed on
  // for devices, and for files it has no effect.
  if (win32::IsDevicePath(name_utf8)) return win32::OpenDevicePath(name_utf8, desired_access, share_mode);
  return OpenFile(win32::NativePath(win32::Wide(file_name)), desired_access, creation_disposition,
                  flags_and_attributes);
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES /*security_attributes*/, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  if (file_name && win32::IsDevicePath(file_name)) return win32::OpenDevicePath(file_name, desired_access, share_mode);
  return OpenFile(win32::NativePath(std::string(file_name ? file_name : "")), desired_access,
                  creation_disposition, flags_and_attributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  if (bytes_read) *bytes_read = 0;
  // A null buffer is allowed only with a count of zero.
  if (overlapped || (!buffer && bytes_to_read)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto f = LookupFile(file);
  if (!f) return FALSE;
  auto* p = static_cast<char*>(buffer);
  DWORD done = 0;
  // Keeps reading until the count is met or end of file, so short reads from pipes do not end the
  // call early; it blocks until then.
  while (done < bytes_to_read) {
    ssize_t n = ::read(f->fd(), p + done, bytes_to_read - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytes_read) *bytes_read = done;
      // EBADF means the descriptor cannot read, as on a write-only or O_PATH handle, which Windows
      // reports as ERROR_ACCESS_DENIED.
      SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : win32::ErrorFromErrno(errno));
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (bytes_read) *bytes_read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped) {
  if (bytes_written) *bytes_written = 0;
  if (overlapped || (!buffer && bytes_to_write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto f = LookupFile(file);
  if (!f) return FALSE;
  const auto* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  // Keeps writing until every byte is accepted; EINTR is retried.
  while (done < bytes_to_write) {
    ssize_t n = ::write(f->fd(), p + done, bytes_to_write - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytes_written) *bytes_written = done;
      SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : win32::ErrorFromErrno(errno));
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytes_written) *bytes_written = done;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (::fsync(f->fd()) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
  // Cuts or extends the file at the current offset.
  if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER file_size) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  struct stat st;
  if (!file_size || ::fstat(f->fd(), &st) != 0) {
    if (!file_size) errno = EINVAL;
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  file_size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD file_size_high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  // Example: a 5 GiB file (0x140000000) gives a high part of 1 and returns 0x40000000.
  if (file_size_high) *file_size_high = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(NO_ERROR);  // INVALID_FILE_SIZE can be a genuine low part
  return static_cast<DWORD>(size.QuadPart);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD move_method) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  int whence = move_method == FILE_BEGIN ? SEEK_SET : move_method == FILE_CURRENT ? SEEK_CUR
                                                    : move_method == FILE_END    ? SEEK_END
                                                                                 : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // lseek fails with EINVAL when the result would be negative.
  off_t pos = ::lseek(f->fd(), static_cast<off_t>(distance.QuadPart), whence);
  if (pos < 0) {
    SetLastError(errno == EINVAL ? 131L /* ERROR_NEGATIVE_SEEK */ : win32::ErrorFromErrno(errno));
    return FALSE;
  }
  if (new_position) new_position->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance_low, LONG* distance_high, DWORD move_method) {
  LARGE_INTEGER distance;
  if (distance_high) {
    // The low part is cast to DWORD so it is not sign-extended: high 1 and low -1 give
    // 0x1FFFFFFFF. Without a high part, low is sign-extended, so -10 from FILE_END moves back 10.
    distance.QuadPart = (static_cast<LONGLONG>(*distance_high) << 32) | static_cast<DWORD>(distance_low);
  } else {
    distance.QuadPart = distance_low;
  }
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, distance, &pos, move_method)) return INVALID_SET_FILE_POINTER;
  if (distance_high) {
    *distance_high = static_cast<LONG>(pos.QuadPart >> 32);
  } else if (pos.QuadPart > 0xFFFFFFFFLL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // NO_ERROR lets callers tell a real position of 0xFFFFFFFF from INVALID_SET_FILE_POINTER.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(pos.QuadPart);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  return CreateDirectoryNative(win32::NativePath(win32::Wide(path)));
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  return CreateDirectoryNative(win32::NativePath(std::string(path ? path : "")));
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string native = win32::NativePath(win32::Wide(path));
  if (native.empty() || ::rmdir(native.c_str()) != 0) {
    if (native.empty()) errno = ENOENT;
    // rmdir on a non-folder gives ENOTDIR, which Windows reports as ERROR_DIRECTORY.
    if (errno == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      SetErrorForPath(native);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR file_name) { return DeleteNative(win32::NativePath(win32::Wide(file_name))); }

BOOL DeleteFileA(LPCSTR file_name) {
  return DeleteNative(win32::NativePath(std::string(file_name ? file_name : "")));
}

// Without MOVEFILE_REPLACE_EXISTING, an existing destination fails with ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR new_name) {
  // MoveFile moves files across volumes by copying, directories not.
  return MoveNative(win32::NativePath(win32::Wide(existing)), win32::NativePath(win32::Wide(new_name)),
                    MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  if (!new_name) {
    SetLastError(ERROR_NOT_SUPPORTED);  // delayed deletion at reboot has no counterpart
    return FALSE;
  }
  return MoveNative(win32::NativePath(win32::Wide(existing)), win32::NativePath(win32::Wide(new_name)), flags);
}

DWORD GetFileAttributesW(LPCWSTR file_name) {
  return GetAttributesNative(win32::NativePath(win32::Wide(file_name)));
}

DWORD GetFileAttributesA(LPCSTR file_name) {
  return GetAttributesNative(win32::NativePath(std::string(file_name ? file_name : "")));
}

BOOL GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = win32::NativePath(win32::Wide(file_name));
  struct stat st;
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    if (native.empty()) errno = ENOENT;
    SetErrorForPath(native);
    return FALSE;
  }
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = AttributesOf(native, st);
  // st_ctim is the last status change, not a birth time, yet it fills the creation time.
  ToFileTime(st.st_ctim, &data->ftCreationTime);
  ToFileTime(st.st_atim, &data->ftLastAccessTime);
  ToFileTime(st.st_mtim, &data->ftLastWriteTime);
  // Folders report a size of 0.
  const auto size = S_ISDIR(st.st_mode) ? 0ULL : static_cast<ULONGLONG>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR file_name, DWORD buffer_length, LPWSTR buffer, LPWSTR* file_part) {
  if (file_part) *file_part = nullptr;
  std::string native = win32::NativePath(win32::Wide(file_name));
  if (native.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // A relative path is joined to the current working folder first.
  if (native[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      win32::SetLastErrorFromErrno();
      return 0;
    }
    native = std::string(cwd) + "/" + native;
  }
  const bool trailing = native.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < native.size()) {
    size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    std::string part = native.substr(i, j - i);
    // Normalizing is lexical, with no symlinks resolved: cwd "/home" and "a/./b/../c" give
    // "/home/a/c", and ".." at the root stays at the root.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string full;
  for (const auto& p : parts) full += "/" + p;
  // The root, and any path that ended in a slash, keep a trailing separator.
  if (full.empty() || trailing) full += "/";
  std::wstring out = win32::WindowsPathFromNative(full);
  DWORD n = win32::CopyOut(out, buffer, buffer_length);
  // file_part is set only when the path was copied in full (a too-small buffer returns the needed
  // size, at least buffer_length) and the path does not end in a backslash; it points just past
  // the last backslash.
  if (n < buffer_length && buffer && file_part && out.back() != L'\\') {
    *file_part = buffer + out.rfind(L'\\') + 1;
  }
  return n;
}

}  // extern "C"
