/*
 * Produces a 16-byte machine identifier that all processes of the program share. GetSeqID guards
 * the computation with a state word in a named memory mapping: one caller computes, and the others
 * yield until the state leaves 255. Generate hashes the MAC address, the disk serial, model and
 * firmware, and the processor brand with MD5. It reuses an identifier issued earlier from the
 * profile cache file when the stored input hashes still match. Otherwise it hashes the inputs
 * together and rewrites the file.
 */
#include "seq_id_generator.h"

#include <intrin.h>
#include <openssl/evp.h>
#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdd_fetcher.h"
#include "mac_fetcher.h"

namespace OvMacID {

namespace {

const std::size_t kDigestSize = 16;
const std::size_t kHashTextSize = 2 * kDigestSize + 1;
const char kProfileSection[] = "Profile";

// The 20-byte region shared by every running process of the program.
struct OvGuidSection {
  // Meaningful only once state is kStateReady; only the caller that won the state change writes
  // it.
  BYTE id[16];
  volatile LONG state;  // 0 not computed, 255 being computed, 1 ready
};
static_assert(sizeof(OvGuidSection) == 20, "the shared region is 20 bytes");

const LONG kStateNone = 0;
const LONG kStateComputing = 255;
const LONG kStateReady = 1;

OvGuidSection* SharedSection() {
  static OvGuidSection* section = [] {
    // Memory-backed, named: zeroed when the first process creates it, shared
    // by the others while any of them runs. The handle stays open for the
    // life of the process.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(OvGuidSection),
                                        L"Local\\.OvGuid");
    // When the view cannot be mapped, the mapping handle is closed before falling back to the
    // local section.
    if (mapping) {
      void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(OvGuidSection));
      if (view) return static_cast<OvGuidSection*>(view);
      CloseHandle(mapping);
    }
    // Without the shared region this process still computes only once.
    static OvGuidSection local = {};
    return &local;
  }();
  return section;
}

// Case-insensitive comparison that also requires equal length; two empty texts compare equal.
bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// An empty text passes, so callers check the length separately.
bool IsHexText(const char* text) {
  for (; *text; ++text) {
    if (!std::isxdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

// An existing folder counts as success, and so does access denied.
bool EnsureFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

// Two lowercase characters per byte; for example, bytes AB and 01 give "ab01".
std::string HexText(const BYTE* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

CSeqIDGenerator::~CSeqIDGenerator() = default;

bool CSeqIDGenerator::GetSeqID(BYTE* id) {
  OvGuidSection* section = SharedSection();
  // Only the caller that moves the state from 0 to 255 computes. It fills the shared id before
  // publishing 1, so readers never copy a half-written id.
  if (InterlockedCompareExchange(&section->state, kStateComputing, kStateNone) == kStateNone) {
    Generate(section->id);
    std::memcpy(id, section->id, sizeof(section->id));
    InterlockedExchange(&section->state, kStateReady);
    return true;
  }
  // A compare-exchange with equal values acts as an atomic read of the state; waiting ends once it
  // is no longer 255.
  while (InterlockedCompareExchange(&section->state, kStateComputing, kStateComputing) == kStateComputing) {
    SwitchToThread();
  }
  std::memcpy(id, section->id, sizeof(section->id));
  return true;
}

bool CSeqIDGenerator::Generate(BYTE* id) {
  BYTE mac[6] = {};
  // Each source may fail. The MAC then stays zeroed, and the disk and brand are not hashed, so
  // their hash texts stay empty.
  const bool mac_found = CMacFetcher::GetMac(mac);
  std::string serial, model, firmware;
  const bool disk_found = CHddFetcher::GetDiskInfo(serial, model, firmware);
  std::string brand;
  const bool brand_found = GetProcessorBrand(brand);

  char mac_hash[kHashTextSize] = {};
  char disk_hash[kHashTextSize] = {};
  char brand_hash[kHashTextSize] = {};
  BYTE digest[kDigestSize];
  const std::string mac_text = MacToText(mac);
  // The MAC hash is always made, even from the all-zero address; `digest` is scratch space that
  // each call overwrites.
  Md5Hex(mac_text, digest, sizeof(digest), mac_hash, sizeof(mac_hash));
  if (disk_found) Md5Hex(serial + model + firmware, digest, sizeof(digest), disk_hash, sizeof(disk_hash));
  if (brand_found) Md5Hex(brand, digest, sizeof(digest), brand_hash, sizeof(brand_hash));

  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
  bool existed = false;
  const bool cache = OpenProfileCache(&file, &path, &existed);

  bool use_brand = false;
  // A newly created file has nothing to match. MatchProfileCache may set use_brand when it
  // declines a match, and that changes the hash input below.
  if (cache && existed &&
      MatchProfileCache(path, mac_hash, disk_hash, brand_hash, mac_found, disk_found, brand_found, &use_brand, id)) {
    CloseHandle(file);
    return true;
  }

  // The input joins the MAC text, the disk texts and, only when use_brand was set, the brand;
  // otherwise the brand stays out even when it was read.
  std::string input = mac_text;
  if (disk_found) input += serial + model + firmware;
  if (use_brand) input += brand;
  char id_text[kHashTextSize];
  // Md5Hex writes the digest straight into `id`.
  Md5Hex(input, id, kDigestSize, id_text, sizeof(id_text));

  if (cache) {
    // The result of the cache write is ignored; the computed id is returned either way.
    WriteProfileCache(file, path, mac_hash, disk_hash, brand_hash, id);
    CloseHandle(file);
  }
  return true;
}

bool GetProcessorBrand(std::string& brand) {
  char text[49] = {};
  int registers[4];
  // Extended leaves 0x80000002 to 0x80000004 each give 16 brand bytes in register order; the 48
  // bytes plus the zero at text[48] form the brand string.
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __cpuid(registers, static_cast<int>(0x80000002u + leaf));
    std::memcpy(text + 16 * leaf, registers, sizeof(registers));
  }
  // The brand ends at its first zero byte, and empty text answers false.
  brand = text;
  return !brand.empty();
}

void Md5Hex(const std::string& input, BYTE* digest, std::size_t digest_size, char* text, std::size_t text_size) {
  // The text needs its terminator too.
  if (!digest || !text || digest_size < kDigestSize || text_size < 2 * kDigestSize + 1) {
    // On bad sizes, and on a failed hash below, both outputs are zeroed, so the caller sees empty
    // text rather than stale text.
    if (digest) std::memset(digest, 0, digest_size);
    if (text) std::memset(text, 0, text_size);
    return;
  }
  unsigned int length = 0;
  if (!EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) || length != kDigestSize) {
    std::memset(digest, 0, digest_size);
    std::memset(text, 0, text_size);
    return;
  }
  const std::string hex = HexText(digest, kDigestSize);
  // hex is 32 characters, and the copy includes its terminator, which text_size was checked to
  // hold.
  std::memcpy(text, hex.c_str(), hex.size() + 1);
}

std::string MacToText(const BYTE* mac) { return HexText(mac, 6); }

bool OpenProfileCache(HANDLE* file, std::string* path, bool* existed) {
  *file = INVALID_HANDLE_VALUE;
  char app_data[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE has the application-data folder created if it is missing; the cache lies two
  // folders below it.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, app_data))) {
    return false;
  }
  std::string folder = std::string(app_data) + "\\Varlen";
  if (!EnsureFolder(folder)) return false;
  folder += "\\tally";
  if (!EnsureFolder(folder)) return false;

  *path = folder + "\\GlobalMgr.db";
  *existed = true;
  // Trying OPEN_EXISTING first tells an old cache from a new one. Any error other than
  // file-not-found abandons the cache, and a newly created empty file sets existed to false.
  HANDLE h = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    *existed = false;
    h = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
  }
  *file = h;
  return true;
}

bool MatchProfileCache(const std::string& path, const char* mac_hash, const char* disk_hash, const char* brand_hash,
                       bool mac_found, bool disk_found, bool brand_found, bool* use_brand, BYTE* id) {
  char config1[kHashTextSize] = {};
  char config2[kHashTextSize] = {};
  char config3[kHashTextSize] = {};
  char config4[kHashTextSize] = {};
  const char* file = path.c_str();
  // A missing key reads as empty, and each value is capped at 32 characters plus the terminator.
  GetPrivateProfileStringA(kProfileSection, "config1", "", config1, sizeof(config1), file);
  GetPrivateProfileStringA(kProfileSection, "config2", "", config2, sizeof(config2), file);
  GetPrivateProfileStringA(kProfileSection, "config3", "", config3, sizeof(config3), file);
  GetPrivateProfileStringA(kProfileSection, "config4", "", config4, sizeof(config4), file);
  // Every file WriteProfileCache writes has config5=1; a file without the key reads as 0.
  const UINT config5 = GetPrivateProfileIntA(kProfileSection, "config5", 0, file);

  // Empty texts are equal: a machine without a brand matches an empty config4.
  const bool inputs_match =
      SameText(config4, brand_hash) && (SameText(config2, mac_hash) || SameText(config3, disk_hash));

  // Only a full identifier of hexadecimal digits can be handed out again.
  if (std::strlen(config1) != 2 * kDigestSize || !IsHexText(config1)) return false;

  // Each pair of characters becomes one byte; for example, "0aff..." gives 0x0a, 0xff, and so on.
  BYTE stored[kDigestSize];
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    const char pair[3] = {config1[2 * i], config1[2 * i + 1], '\0'};
    stored[i] = static_cast<BYTE>(std::strtoul(pair, nullptr, 16));
  }

  // A hit also needs no more inputs found now than hashes were stored. Example: stored MAC and
  // disk hashes (2) against all three inputs found now (3) is not a hit.
  const int found_now = (mac_found ? 1 : 0) + (disk_found ? 1 : 0) + (brand_found ? 1 : 0);
  const int stored_hashes = (config2[0] ? 1 : 0) + (config3[0] ? 1 : 0) + (config4[0] ? 1 : 0);
  const bool hit = inputs_match && found_now <= stored_hashes;
  if (hit) std::memcpy(id, stored, kDigestSize);

  // Each listed condition returns the match result as it is. Falling through means: config5 is 0,
  // the brand was read, at most one of config2 and config3 is set, and fewer than three inputs
  // were found but at least as many as were stored.
  if (config5 != 0 || !brand_found || (config2[0] && config3[0]) || found_now == 3 || found_now < stored_hashes) {
    return hit;
  }
  // An older file lacking a stored hash, on a machine that now reads the
  // brand but not every input: re-issue the identifier with the brand in it.
  *use_brand = true;
  return false;
}

bool WriteProfileCache(HANDLE file, const std::string& path, const char* mac_hash, const char* disk_hash,
                       const char* brand_hash, const BYTE* id) {
  // The whole file is rewritten in profile format, and config5=1 makes MatchProfileCache's first
  // test return the plain match result next time.
  const std::string content = "[Profile]\r\nconfig1=" + HexText(id, kDigestSize) + "\r\nconfig2=" + mac_hash +
                              "\r\nconfig3=" + disk_hash + "\r\nconfig4=" + brand_hash + "\r\nconfig5=1\r\n";

  // Moving to offset 0 and setting the end of file empties the file, so a nonzero size afterwards
  // means it could not be cut.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  HANDLE target = file;
  bool own_handle = false;
  if (GetFileSize(file, nullptr) != 0) {
    // The file could not be cut: write a new one in its place.
    target = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    own_handle = true;
  }
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(content.size());
  // Success needs every byte written. Only a handle opened here is closed; the caller's handle
  // stays open.
  const bool ok = WriteFile(target, content.data(), size, &written, nullptr) && written == size;
  if (own_handle) CloseHandle(target);
  return ok;
}

}  // namespace OvMacID
