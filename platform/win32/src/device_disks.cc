// Disk devices: "\\.\PhysicalDriveN" handles and the device control codes
// that identify a disk.
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_hooks.h"
#include "device_sources.h"
#include "internal.h"
#include "win32_device.h"
#include "win32_handle.h"
#include "win32_kernel.h"
#include "winioctl.h"

namespace {

// Owns the descriptor of an opened disk and closes it when the last reference to the registered
// handle goes.
class DiskObject : public win32::KernelObject {
 public:
  DiskObject(std::string disk, int fd) : disk_(std::move(disk)), fd_(fd) {}
  ~DiskObject() override {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& disk() const { return disk_; }
  int fd() const { return fd_; }

 private:
  std::string disk_;
  int fd_;  // -1 for a handle opened without access rights (queries only)
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "123" -> 123; anything else -> -1.
long ParseNumber(const std::string& text) {
  // At most four digits are accepted, so "1a" or "" give -1, "007" gives 7 and "12345" is refused.
  if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), ::isdigit)) return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

// The identify words that hold text: the serial (10–19), firmware revision (23–26) and model
// (27–46).
bool IsTextWord(size_t word) {
  return (word >= 10 && word <= 19) || (word >= 23 && word <= 26) || (word >= 27 && word <= 46);
}

// The 512 bytes of ATA identify data as the drive sends them: little-endian
// words, texts with the first character of each pair in a word's second
// byte. Linux hands the words in host order and the texts (serial, firmware,
// model) already in reading order, so both are put back.
bool ReadIdentify(int fd, BYTE out[IDENTIFY_BUFFER_SIZE]) {
  // A handle opened without access rights has no descriptor to query.
  if (fd < 0) return false;
  unsigned char data[IDENTIFY_BUFFER_SIZE] = {};
  if (::ioctl(fd, HDIO_GET_IDENTITY, data) != 0) return false;
  // Covers 256 words. Text bytes "AB" are stored as 'B','A'; other words are written low byte
  // first whatever the host order.
  for (size_t i = 0; i < IDENTIFY_BUFFER_SIZE / 2; ++i) {
    if (IsTextWord(i)) {
      out[2 * i] = data[2 * i + 1];
      out[2 * i + 1] = data[2 * i];
    } else {
      unsigned short word;
      std::memcpy(&word, data + 2 * i, sizeof(word));
      out[2 * i] = static_cast<BYTE>(word & 0xFF);
      out[2 * i + 1] = static_cast<BYTE>(word >> 8);
    }
  }
  return true;
}

// Lets each failure path set the last error and return FALSE in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The descriptor with its texts after the fixed part; a text that does not fit
// in `room` gets offset 0.
std::vector<BYTE> BuildDescriptor(const win32::device::DiskStrings& s, size_t room) {
  // The zeroed fixed part comes first; texts are appended after it.
  std::vector<BYTE> out(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
  STORAGE_DEVICE_DESCRIPTOR d = {};
  d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  d.BusType = BusTypeUnknown;
  // Disks report their serial in identify order: each pair of bytes exchanged.
  std::string serial = s.serial;
  // "ABCD" becomes "BADC"; with an odd length the last character stays where it is.
  for (size_t i = 0; i + 1 < serial.size(); i += 2) std::swap(serial[i], serial[i + 1]);
  auto append = [&](const std::string& text, DWORD* offset) {
    if (text.empty()) return;
    // A text fits only if it, its NUL and everything before it stay within room; otherwise its
    // offset stays 0.
    if (out.size() + text.size() + 1 > room) return;
    *offset = static_cast<DWORD>(out.size());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  };
  // Texts are placed in this order, so a later text may still fit after an earlier one was
  // skipped.
  append(s.model, &d.ProductIdOffset);
  append(s.revision, &d.ProductRevisionOffset);
  append(serial, &d.SerialNumberOffset);
  // VendorIdOffset and the other fields not set above stay zero.
  d.Size = static_cast<DWORD>(out.size());
  std::memcpy(out.data(), &d, sizeof(d));
  return out;
}

}  // namespace

namespace win32 {

// OpenDevicePath cuts exactly these four characters, so it depends on this check having passed.
bool IsDevicePath(const std::string& path_utf8) { return path_utf8.rfind("\\\\.\\", 0) == 0; }

// Share mode is ignored. "\\.\PhysicalDrive1" lowercases to "physicaldrive1", parses to 1 and
// opens the second disk ListDisks returns.
HANDLE OpenDevicePath(const std::string& path_utf8, DWORD desired_access, DWORD /*share_mode*/) {
  const std::string name = Lower(path_utf8.substr(4));
  const std::string drive = "physicaldrive";
  const long n = name.compare(0, drive.size(), drive) == 0 ? ParseNumber(name.substr(drive.size())) : -1;
  const std::vector<std::string> disks = device::ListDisks();
  if (n < 0 || static_cast<size_t>(n) >= disks.size()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string& disk = disks[static_cast<size_t>(n)];
  int fd = -1;
  // With no GENERIC_* right the handle gets no descriptor and answers only
  // IOCTL_STORAGE_QUERY_PROPERTY; the SMART codes then fail with ERROR_ACCESS_DENIED.
  if (desired_access & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL)) {
    const int mode = (desired_access & (GENERIC_WRITE | GENERIC_ALL)) ? O_RDWR : O_RDONLY;
    fd = ::open((device::DevRoot() + "/" + disk).c_str(), mode | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<DiskObject>(disk, fd));
}

}  // namespace win32

// Synchronous only. A handle that exists but is not a disk gets ERROR_INVALID_FUNCTION; an unknown
// handle gets ERROR_INVALID_HANDLE.
extern "C" BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size,
                                LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned,
                                _OVERLAPPED* overlapped) {
  if (bytes_returned) *bytes_returned = 0;
  if (overlapped) return Fail(ERROR_NOT_SUPPORTED);
  auto disk = win32::LookupHandleAs<DiskObject>(device);
  if (!disk) return Fail(win32::LookupHandle(device) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);

  switch (io_control_code) {
    case SMART_GET_VERSION: {
      // The buffer is checked before access, and a successful identify read is what decides that
      // the disk is ATA.
      if (!out_buffer || out_buffer_size < sizeof(GETVERSIONINPARAMS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (disk->fd() < 0) return Fail(ERROR_ACCESS_DENIED);
      BYTE identify[IDENTIFY_BUFFER_SIZE];
      if (!ReadIdentify(disk->fd(), identify)) return Fail(ERROR_INVALID_FUNCTION);  // not an ATA disk
      GETVERSIONINPARAMS v = {};
      v.bVersion = 1;
      v.bRevision = 1;
      v.bIDEDeviceMap = 1;
      v.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
      std::memcpy(out_buffer, &v, sizeof(v));
      if (bytes_returned) *bytes_returned = sizeof(v);
      return TRUE;
    }
    case SMART_RCV_DRIVE_DATA: {
      // The fixed input is 32 bytes and the output needs 16 + 512 = 528.
      if (!in_buffer || in_buffer_size < sizeof(SENDCMDINPARAMS) - 1) return Fail(ERROR_INVALID_PARAMETER);
      const DWORD needed = sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE;
      if (!out_buffer || out_buffer_size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (disk->fd() < 0) return Fail(ERROR_ACCESS_DENIED);
      SENDCMDINPARAMS in;
      std::memcpy(&in, in_buffer, sizeof(SENDCMDINPARAMS) - 1);
      // Only IDENTIFY is served; SMART_CMD and other commands fail.
      if (in.irDriveRegs.bCommandReg != ID_CMD) return Fail(ERROR_INVALID_FUNCTION);
      BYTE identify[IDENTIFY_BUFFER_SIZE];
      if (!ReadIdentify(disk->fd(), identify)) return Fail(ERROR_INVALID_FUNCTION);
      auto* out = static_cast<BYTE*>(out_buffer);
      std::memset(out, 0, needed);
      SENDCMDOUTPARAMS header = {};
      header.cBufferSize = IDENTIFY_BUFFER_SIZE;
      // The header is copied without its placeholder byte, and the identify data goes right after
      // it at offset 16.
      std::memcpy(out, &header, sizeof(header) - 1);
      std::memcpy(out + offsetof(SENDCMDOUTPARAMS, bBuffer), identify, IDENTIFY_BUFFER_SIZE);
      if (bytes_returned) *bytes_returned = needed;
      return TRUE;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      STORAGE_PROPERTY_QUERY query = {};
      // At most sizeof(query) bytes are copied, so a longer input is accepted and its extra bytes
      // ignored.
      if (!in_buffer || in_buffer_size < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters)) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      std::memcpy(&query, in_buffer, std::min<size_t>(in_buffer_size, sizeof(query)));
      if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery) {
        return Fail(ERROR_INVALID_FUNCTION);
      }
      // Eight bytes are enough for Version and Size. With so little room every text is skipped,
      // and the copy below is cut to the buffer length.
      if (!out_buffer || out_buffer_size < 2 * sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      const std::vector<BYTE> descriptor =
          BuildDescriptor(win32::device::ReadDiskStrings(disk->disk()), out_buffer_size);
      const size_t n = std::min<size_t>(descriptor.size(), out_buffer_size);
      std::memcpy(out_buffer, descriptor.data(), n);
      if (bytes_returned) *bytes_returned = static_cast<DWORD>(n);
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}
