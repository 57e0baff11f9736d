// Memory-backed file mappings over POSIX shared memory.
//
// A named Windows section exists while some process holds a handle or a view
// of it, and a new one starts zeroed. POSIX shared memory outlives its users,
// so each user holds a shared flock on the object for as long as it uses it
// (released by the kernel even when the process dies). A creator that can
// take the flock exclusively is alone: it zeroes the object. Creation and the
// last user's removal of the name run under a POSIX record lock on the same
// object, which serialises them between processes; record locks belong to
// the process and vanish when any descriptor of the file is closed, so every
// open and close of these objects also runs under one mutex of the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "internal.h"
#include "win32_device.h"
#include "win32_handle.h"
#include "win32_kernel.h"
#include "win32_native.h"

namespace {

std::mutex& ProcessMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: views may outlive statics
  return *m;
}

bool LockRecord(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  while (::fcntl(fd, F_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool SameObject(int fd, const std::string& shm_name) {
  struct stat by_fd, by_name;
  if (::fstat(fd, &by_fd) != 0) return false;
  if (::stat(("/dev/shm" + shm_name).c_str(), &by_name) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

class Section;
std::set<Section*>& LiveNamedSections() {
  static auto* live = new std::set<Section*>;
  return *live;
}
void RemoveNamesAtExit();

// One section: its memory object, held open (with the shared flock) while a
// handle or view of it lives in this process.
class Section {
 public:
  // Called with the process mutex held.
  Section(int fd, std::string name, size_t size) : fd_(fd), name_(std::move(name)), size_(size) {
    if (name_.empty()) return;
    LiveNamedSections().insert(this);
    static bool registered = std::atexit(RemoveNamesAtExit) == 0;
    (void)registered;
  }
  ~Section() {
    std::lock_guard<std::mutex> guard(ProcessMutex());
    LiveNamedSections().erase(this);
    RemoveNameIfLast();
    ::close(fd_);  // also drops the flock
  }
  int fd() const { return fd_; }
  size_t size() const { return size_; }

  // The last user removes the name, so that no stale object is found later.
  // Called with the process mutex held; once only.
  void RemoveNameIfLast() {
    if (name_.empty()) return;
    if (LockRecord(fd_, F_WRLCK)) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameObject(fd_, name_)) ::shm_unlink(name_.c_str());
      LockRecord(fd_, F_UNLCK);
    }
    name_.clear();
  }

 private:
  int fd_;
  std::string name_;
  size_t size_;
};

// The process ends without closing its handles, as Windows processes do; the
// names of the sections it was the last user of go with it.
void RemoveNamesAtExit() {
  std::lock_guard<std::mutex> guard(ProcessMutex());
  for (Section* section : LiveNamedSections()) section->RemoveNameIfLast();
}

class MappingObject : public win32::KernelObject {
 public:
  MappingObject(std::shared_ptr<Section> section, bool writable)
      : section_(std::move(section)), writable_(writable) {}
  const std::shared_ptr<Section>& section() const { return section_; }
  bool writable() const { return writable_; }

 private:
  std::shared_ptr<Section> section_;
  bool writable_;
};

struct View {
  std::shared_ptr<Section> section;
  size_t length;
};

std::map<const void*, View>& Views() {
  static auto* views = new std::map<const void*, View>;
  return *views;
}

std::string ShmNameOf(const std::wstring& windows_name) {
  std::string name = win32::Utf8FromWide(windows_name);
  for (const char* prefix : {"Local\\", "Global\\"}) {
    const std::string p = prefix;
    if (name.compare(0, p.size(), p) == 0) name.erase(0, p.size());
  }
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::string ns;
  if (const char* v = std::getenv("PARLANE_SHM_NAMESPACE")) ns = v;
  for (char& c : ns) {
    if (c == '/' || c == '\\') c = '_';
  }
  return "/win32." + std::to_string(::getuid()) + (ns.empty() ? "" : "." + ns) + "." + name;
}

// Creates or opens the named section; `existed` tells which.
std::shared_ptr<Section> OpenNamed(const std::string& shm_name, size_t size, bool* existed) {
  std::lock_guard<std::mutex> guard(ProcessMutex());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (!LockRecord(fd, F_WRLCK)) {
      ::close(fd);
      return nullptr;
    }
    // The last user of an earlier section may have removed the name while we
    // waited; then start over with the current object.
    if (!SameObject(fd, shm_name)) {
      ::close(fd);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody else uses it: a new section, zeroed.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
          ::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return nullptr;
      }
      *existed = false;
    } else {
      if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return nullptr;
      }
      *existed = true;
    }
    struct stat st;
    const size_t actual = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : size;
    LockRecord(fd, F_UNLCK);
    return std::make_shared<Section>(fd, shm_name, actual);
  }
  return nullptr;
}

std::shared_ptr<Section> CreateUnnamed(size_t size) {
  std::lock_guard<std::mutex> guard(ProcessMutex());
  const int fd = ::memfd_create("win32-section", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<Section>(fd, std::string(), size);
}

}  // namespace

extern "C" {

HANDLE CreateFileMappingW(HANDLE file, _SECURITY_ATTRIBUTES* /*attributes*/, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    // Mappings of files are not offered.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const size_t size = (static_cast<size_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<Section> section;
  if (name && *name) {
    section = OpenNamed(ShmNameOf(name), size, &existed);
  } else {
    section = CreateUnnamed(size);
  }
  if (!section) {
    win32::SetLastErrorFromErrno();
    return nullptr;
  }
  HANDLE h = win32::RegisterHandle(std::make_shared<MappingObject>(section, protect == PAGE_READWRITE));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  auto m = win32::LookupHandleAs<MappingObject>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool write = (desired_access & FILE_MAP_WRITE) != 0;
  if (write && !m->writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t offset = (static_cast<size_t>(offset_high) << 32) | offset_low;
  const size_t total = m->section()->size();
  if (offset >= total || (bytes != 0 && bytes > total - offset) ||
      offset % static_cast<size_t>(::sysconf(_SC_PAGESIZE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t length = bytes != 0 ? bytes : total - offset;
  void* p = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->section()->fd(),
                   static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    win32::SetLastErrorFromErrno();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(ProcessMutex());
  Views()[p] = View{m->section(), length};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  View view;
  {
    std::lock_guard<std::mutex> guard(ProcessMutex());
    auto it = Views().find(base_address);
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(base_address), view.length);
  return TRUE;  // the section goes with its last view or handle (outside the lock)
}

}  // extern "C"
