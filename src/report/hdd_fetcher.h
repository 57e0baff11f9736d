// Serial number, model and firmware revision of the first disk that answers.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace OvMacID {

class CHddFetcher {
 public:
  virtual ~CHddFetcher();

  // Tries four routes in turn (SMART identify, SCSI miniport identify, the
  // storage property query, SMART with the command register only); true when
  // one of them read a disk. Only on the NT platform.
  static bool GetDiskInfo(std::string& serial, std::string& model, std::string& firmware);

  // Text of identify-data words first_word..last_word (512-byte block): the
  // second byte of each word before the first, cut at a zero byte, trailing
  // blanks removed.
  static std::string AtaIdentifyText(const BYTE* identify, int first_word, int last_word);

  // Text at `offset` of a device descriptor of `size` bytes: read as
  // hexadecimal byte pairs when it is one, else as printable characters
  // (empty when it is neither); pairs exchanged with `swap`; blanks trimmed.
  static std::string DescriptorText(const char* descriptor, std::size_t size, DWORD offset, bool swap);

 private:
  static bool ReadSmartIdentify(std::string& serial, std::string& model, std::string& firmware);
  static bool ReadScsiMiniport(std::string& serial, std::string& model, std::string& firmware);
  static bool ReadStorageQuery(std::string& serial, std::string& model, std::string& firmware);
  static bool ReadSmartCommandOnly(std::string& serial, std::string& model, std::string& firmware);
};

}  // namespace OvMacID
