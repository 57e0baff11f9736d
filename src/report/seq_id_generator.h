// The machine's 16-byte identifier: MD5 over the primary adapter's address,
// the first disk's strings and, in one case, the processor brand, kept stable
// across hardware changes by the profile cache "GlobalMgr.db", and computed at
// most once while any process of the program runs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace OvMacID {

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator();

  // Fills `id` (16 bytes) with the identifier, computing it first when no
  // running process has done so. Always true.
  bool GetSeqID(BYTE* id);

  // Computes the identifier into `id` (16 bytes): the stored one while the
  // profile cache still matches the machine, else a new one, which is stored.
  // Always true.
  bool Generate(BYTE* id);
};

// The processor's brand string (up to its first zero byte); true when it is
// not empty.
bool GetProcessorBrand(std::string& brand);

// MD5 of `input` into `digest` (16 bytes) and its 32 lower-case hexadecimal
// digits, terminated, into `text`. Buffers too small for that are only
// cleared.
void Md5Hex(const std::string& input, BYTE* digest, std::size_t digest_size, char* text, std::size_t text_size);

// The 6 address bytes as 12 lower-case hexadecimal digits.
std::string MacToText(const BYTE* mac);

// The profile cache: "GlobalMgr.db" in "\Varlen\tally" under the user's
// application-data folder. False (no cache) when the folder or the file
// cannot be had; `existed` tells whether the file was there before.
bool OpenProfileCache(HANDLE* file, std::string* path, bool* existed);

// True (a hit, with the stored identifier in `id`) when the stored hashes
// still match the machine's. Sets `use_brand` when the new identifier must
// include the processor brand (an older file on a machine that now reads it).
bool MatchProfileCache(const std::string& path, const char* mac_hash, const char* disk_hash, const char* brand_hash,
                       bool mac_found, bool disk_found, bool brand_found, bool* use_brand, BYTE* id);

// Rewrites the open cache with the identifier and the three hash texts.
bool WriteProfileCache(HANDLE file, const std::string& path, const char* mac_hash, const char* disk_hash,
                       const char* brand_hash, const BYTE* id);

}  // namespace OvMacID
