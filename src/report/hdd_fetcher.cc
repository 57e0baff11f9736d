/*
 * Reads a disk's serial number, model and firmware revision on Windows by sending device I/O
 * controls to numbered drive or SCSI controller devices. GetDiskInfo tries four routes in a fixed
 * order and stops at the first that succeeds. Each route walks the devices through
 * FirstDeviceThatReads, which opens, hands over and closes one handle at a time. The two SMART
 * routes and the miniport route get a raw identify block and cut the texts out of it with
 * AtaIdentifyText, while the property-query route decodes descriptor strings with DescriptorText.
 * A route assigns the output strings only when it reports success.
 */
#include "hdd_fetcher.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace OvMacID {

namespace {

// Device numbers 0 to 15 are tried for each route, so a device numbered 16 or higher is never
// reached.
const int kMaxDrives = 16;
// Identify data shorter than this holds no model text.
const DWORD kMinIdentifySize = 46;

// Identify data words of the three texts.
const int kSerialFirst = 10, kSerialLast = 19;
// Word ranges are inclusive, two characters per word: serial 10..19 gives 20 characters, firmware
// 23..26 gives 8 and model 27..46 gives 40.
const int kFirmwareFirst = 23, kFirmwareLast = 26;
const int kModelFirst = 27, kModelLast = 46;

// The buffer is zeroed first, and swprintf is bounded by its element count, not its byte size.
std::wstring DriveName(const wchar_t* format, int n) {
  wchar_t name[64] = {};
  std::swprintf(name, sizeof(name) / sizeof(name[0]), format, n);
  return name;
}

// The same six characters isspace accepts in the C locale, without depending on the current locale
// or on whether char is signed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns -1 for a non-digit, which is what makes DescriptorText give up hexadecimal decoding.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The three texts come from one identify block, so they describe the same drive; the parameters
// are ordered serial, model, firmware, though the words are read serial, firmware, model.
void ReadIdentifyStrings(const BYTE* identify, std::string& serial, std::string& model, std::string& firmware) {
  serial = CHddFetcher::AtaIdentifyText(identify, kSerialFirst, kSerialLast);
  firmware = CHddFetcher::AtaIdentifyText(identify, kFirmwareFirst, kFirmwareLast);
  model = CHddFetcher::AtaIdentifyText(identify, kModelFirst, kModelLast);
}

// SMART_RCV_DRIVE_DATA with an identify command for `drive`.
BOOL SmartIdentify(HANDLE device, SENDCMDINPARAMS* in, BYTE* out, DWORD out_size, BYTE command, BYTE drive,
                   DWORD* returned) {
  in->cBufferSize = IDENTIFY_BUFFER_SIZE;
  in->irDriveRegs.bFeaturesReg = 0;
  in->irDriveRegs.bSectorCountReg = 1;
  in->irDriveRegs.bSectorNumberReg = 1;
  in->irDriveRegs.bCylLowReg = 0;
  in->irDriveRegs.bCylHighReg = 0;
  // Bit 4 carries the drive's low bit: drive 3 gives 0xA0 | 0x10 = 0xB0, and drive 2 gives 0xA0.
  in->irDriveRegs.bDriveHeadReg = static_cast<BYTE>(0xA0 | ((drive & 1) << 4));
  in->irDriveRegs.bCommandReg = command;
  in->bDriveNumber = drive;
  // The input length leaves out the trailing one-byte bBuffer of SENDCMDINPARAMS, since an
  // identify sends no data to the drive.
  return DeviceIoControl(device, SMART_RCV_DRIVE_DATA, in, sizeof(SENDCMDINPARAMS) - 1, out, out_size, returned,
                         nullptr);
}

// Copies the header out of the byte array by value and returns the identify byte count the driver
// reported, so the array is never read through a struct pointer.
DWORD AnswerBufferSize(const BYTE* out) {
  SENDCMDOUTPARAMS header;
  std::memcpy(&header, out, sizeof(header));
  return header.cBufferSize;
}

// The texts of a SMART identify answer (SENDCMDOUTPARAMS) long enough to
// hold them; false for a shorter one.
bool ReadIdentifyAnswer(const BYTE* out, std::string& serial, std::string& model, std::string& firmware) {
  // The count must exceed 46, so an answer reporting exactly 46 bytes is refused too.
  if (AnswerBufferSize(out) <= kMinIdentifySize) return false;
  ReadIdentifyStrings(out + offsetof(SENDCMDOUTPARAMS, bBuffer), serial, model, firmware);
  return true;
}

// Opens the devices named by `format` with numbers 0 to kMaxDrives - 1 in
// turn and hands each to `read` (with its number) until one reads a disk:
// true then.
template <class Read>
bool FirstDeviceThatReads(const wchar_t* format, DWORD access, DWORD share, Read read) {
  for (int n = 0; n < kMaxDrives; ++n) {
    const std::wstring name = DriveName(format, n);
    HANDLE device = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    // A device that fails to open is skipped, not treated as the end, so gaps in the numbering are
    // stepped over.
    if (device == INVALID_HANDLE_VALUE) continue;
    const bool read_disk = read(device, n);
    // The handle is closed before the result is checked, so none outlives the call, whether the
    // reader succeeded or not.
    CloseHandle(device);
    if (read_disk) return true;
  }
  return false;
}

}  // namespace

CHddFetcher::~CHddFetcher() = default;

bool CHddFetcher::GetDiskInfo(std::string& serial, std::string& model, std::string& firmware) {
  OSVERSIONINFOW version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  // dwOSVersionInfoSize must be set before GetVersionExW, which rejects a structure whose size it
  // does not recognise.
  if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  // The || chain stops at the first route that returns true, so a later route runs only after
  // every device failed the earlier ones.
  return ReadSmartIdentify(serial, model, firmware) || ReadScsiMiniport(serial, model, firmware) ||
         ReadStorageQuery(serial, model, firmware) || ReadSmartCommandOnly(serial, model, firmware);
}

bool CHddFetcher::ReadSmartIdentify(std::string& serial, std::string& model, std::string& firmware) {
  return FirstDeviceThatReads(
      L"\\\\.\\PhysicalDrive%d", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      [&](HANDLE device, int drive) {
        GETVERSIONINPARAMS version;
        std::memset(&version, 0, sizeof(version));
        DWORD returned = 0;
        // A zero device map means SMART reports no IDE device behind this handle, and the drive is
        // passed over.
        if (!DeviceIoControl(device, SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned, nullptr) ||
            version.bIDEDeviceMap == 0) {
          return false;
        }
        // Bit (4 + drive) of the map is tested: for a map of 0x11, drive 0 tests 0x11 & 0x10 and
        // sends the ATAPI identify, while drive 1 tests 0x08 & 0x10 and sends the plain one.
        const BYTE command = ((version.bIDEDeviceMap >> drive) & 0x10) ? ATAPI_ID_CMD : ID_CMD;
        SENDCMDINPARAMS in;
        std::memset(&in, 0, sizeof(in));
        // One byte less than header plus 512, because SENDCMDOUTPARAMS already ends in a one-byte
        // bBuffer that is the first byte of the identify block.
        BYTE out[sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE - 1] = {};
        return SmartIdentify(device, &in, out, sizeof(out), command, static_cast<BYTE>(drive), &returned) &&
               ReadIdentifyAnswer(out, serial, model, firmware);
      });
}

bool CHddFetcher::ReadScsiMiniport(std::string& serial, std::string& model, std::string& firmware) {
  return FirstDeviceThatReads(
      L"\\\\.\\Scsi%d:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      [&](HANDLE device, int /*controller*/) {
        bool read = false;
        // Each controller is asked about drives 0 and 1 through the miniport pass-through; the
        // controller counts as read if either answers.
        for (int drive = 0; drive < 2; ++drive) {
          // Layout: an SRB_IO_CONTROL header followed by the command. The answer is written back
          // into the same buffer, header first, then SENDCMDOUTPARAMS.
          BYTE buffer[sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE] = {};
          SRB_IO_CONTROL srb;
          std::memset(&srb, 0, sizeof(srb));
          srb.HeaderLength = sizeof(SRB_IO_CONTROL);
          std::memcpy(srb.Signature, "SCSIDISK", 8);
          srb.Timeout = 10000;
          srb.ControlCode = IOCTL_SCSI_MINIPORT_IDENTIFY;
          // Length counts only what follows the header: the output parameters and the 512-byte
          // identify block.
          srb.Length = sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE;
          std::memcpy(buffer, &srb, sizeof(srb));
          SENDCMDINPARAMS in;
          std::memset(&in, 0, sizeof(in));
          in.irDriveRegs.bCommandReg = ID_CMD;
          in.bDriveNumber = static_cast<BYTE>(drive);
          std::memcpy(buffer + sizeof(SRB_IO_CONTROL), &in, sizeof(in) - 1);

          DWORD returned = 0;
          if (!DeviceIoControl(device, IOCTL_SCSI_MINIPORT, buffer,
                               sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDINPARAMS) - 1, buffer, sizeof(buffer), &returned,
                               nullptr)) {
            continue;
          }
          const BYTE* identify = buffer + sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDOUTPARAMS, bBuffer);
          // A zero first model byte, at byte 54 of the block, is taken to mean the drive gave no
          // identify data, and the next drive is tried.
          if (identify[2 * kModelFirst] == 0) continue;
          // Both drives are asked: the later one that answers wins.
          ReadIdentifyStrings(identify, serial, model, firmware);
          read = true;
        }
        return read;
      });
}

bool CHddFetcher::ReadStorageQuery(std::string& serial, std::string& model, std::string& firmware) {
  return FirstDeviceThatReads(
      L"\\\\.\\PhysicalDrive%d", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, [&](HANDLE device, int) {
        STORAGE_PROPERTY_QUERY query;
        std::memset(&query, 0, sizeof(query));
        query.PropertyId = StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        // The 2048 bytes hold the descriptor and the strings its offsets point to. DescriptorText
        // checks each offset against this size.
        char buffer[2048] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer, sizeof(buffer),
                             &returned, nullptr)) {
          return false;
        }
        STORAGE_DEVICE_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, buffer, sizeof(descriptor));
        // Only the serial is decoded with swapped byte pairs; the model and revision are taken in
        // order.
        std::string drive_serial = DescriptorText(buffer, sizeof(buffer), descriptor.SerialNumberOffset, true);
        // A serial with no letter or digit where serials have them is no serial.
        const bool plausible = (!drive_serial.empty() && IsAlnum(drive_serial[0])) ||
                               (drive_serial.size() > 19 && IsAlnum(drive_serial[19]));
        // With the serial "-0001", index 0 is '-' and the text is too short to have an index 19,
        // so the drive is rejected and the outputs keep their values.
        if (!plausible) return false;
        serial = std::move(drive_serial);
        model = DescriptorText(buffer, sizeof(buffer), descriptor.ProductIdOffset, false);
        firmware = DescriptorText(buffer, sizeof(buffer), descriptor.ProductRevisionOffset, false);
        return true;
      });
}

bool CHddFetcher::ReadSmartCommandOnly(std::string& serial, std::string& model, std::string& firmware) {
  return FirstDeviceThatReads(
      L"\\\\.\\PhysicalDrive%d", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      [&](HANDLE device, int) {
        GETVERSIONINPARAMS version;
        std::memset(&version, 0, sizeof(version));
        DWORD returned = 0;
        if (!DeviceIoControl(device, SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned, nullptr)) {
          return false;
        }
        SENDCMDINPARAMS in;
        std::memset(&in, 0, sizeof(in));
        in.irDriveRegs.bCommandReg = ID_CMD;
        BYTE out[sizeof(SENDCMDINPARAMS) + IDENTIFY_BUFFER_SIZE] = {};
        return DeviceIoControl(device, SMART_RCV_DRIVE_DATA, &in, sizeof(in), out, sizeof(out), &returned, nullptr) &&
               ReadIdentifyAnswer(out, serial, model, firmware);
      });
}

// Byte 2w+1 of each word comes before byte 2w: if bytes 54 and 55 hold 'S' and 'T', word 27 yields
// "TS". Only trailing spaces are removed; leading spaces stay.
std::string CHddFetcher::AtaIdentifyText(const BYTE* identify, int first_word, int last_word) {
  std::string text;
  for (int word = first_word; word <= last_word; ++word) {
    text.push_back(static_cast<char>(identify[2 * word + 1]));
    text.push_back(static_cast<char>(identify[2 * word]));
  }
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.erase(zero);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string CHddFetcher::DescriptorText(const char* descriptor, std::size_t size, DWORD offset, bool swap) {
  // Offset 0 marks an absent text; an offset at or past `size` would point outside the buffer.
  if (offset < 1 || offset >= size) return "";
  const char* text = descriptor + offset;
  const std::size_t room = size - offset;  // the text ends at its zero or at the end of the descriptor

  std::string bytes;
  bool ok = true;
  int value = 0;
  int digits = 0;
  // The first pass decodes hexadecimal pairs. A blank counts as digit 0, so two blanks make a zero
  // byte, which is kept and later ends the text. For example, "4142" gives "AB". An odd final
  // digit never completes a pair and adds nothing.
  for (std::size_t i = 0; i < room && text[i] != '\0'; ++i) {
    const int digit = IsBlank(text[i]) ? 0 : HexDigit(text[i]);
    if (digit < 0) {
      ok = false;
      break;
    }
    value = value * 16 + digit;
    if (++digits == 2) {
      // Any nonzero pair outside 0x20–0x7E abandons decoding: "ABCD" decodes 0xAB, which is
      // unprintable, so the text is read again as the characters "ABCD".
      if (value != 0 && !IsPrintable(static_cast<unsigned char>(value))) {
        ok = false;
        break;
      }
      bytes.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  if (!ok) {
    bytes.clear();
    // The second pass copies raw characters up to the zero or the end of the buffer; a single
    // unprintable character makes the whole result empty.
    for (std::size_t i = 0; i < room && text[i] != '\0'; ++i) {
      if (!IsPrintable(static_cast<unsigned char>(text[i]))) return "";
      bytes.push_back(text[i]);
    }
  }
  if (swap) {
    // Bytes 0 and 1, 2 and 3 and so on trade places, so "BA" becomes "AB"; an odd last byte stays
    // where it is.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  // The first zero, whether decoded from a 00 pair or swapped into place, ends the text before
  // blanks are trimmed from both ends.
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.erase(zero);
  std::size_t first = 0;
  while (first < bytes.size() && IsBlank(bytes[first])) ++first;
  std::size_t last = bytes.size();
  while (last > first && IsBlank(bytes[last - 1])) --last;
  return bytes.substr(first, last - first);
}

}  // namespace OvMacID
