/*
 * Converts text between UTF-16 and UTF-8 with the Windows code-page API, joins directory paths so
 * they end in a backslash, and hashes a file's whole contents with OpenSSL's EVP MD5 digest into
 * hexadecimal text. IsFileMd5Equal builds on FileMd5Hex to compare a file against an expected
 * digest without regard to letter case. RAII holders close the file handle and free the digest
 * context on every return path.
 */
#include "addin_helper_common.h"

#include <windows.h>

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "logwriter/logwriter.h"

// A sizing call comes first, then the real conversion into a string of that size; passing the
// length explicitly keeps embedded NULs and needs no terminator.
std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &out[0], needed, nullptr, nullptr);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  // One extra zero unit terminates the buffer, and the wstring built from its pointer stops at the
  // first NUL, so "a\0b" yields L"a".
  std::vector<wchar_t> buffer(static_cast<std::size_t>(needed) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, buffer.data(), needed);
  return std::wstring(buffer.data());  // up to the first NUL
}

std::string EnsureTrailingSeparator(const std::string& path) {
  if (path.empty() || path.back() == '\\' || path.back() == '/') return path;
  return path + '\\';
}

namespace upgrade_helper {

std::string MakeChildDirPath(const std::string& parent_dir, const std::string& path) {
  if (parent_dir.empty() || path.empty()) {
    PLOG(1) << "parent_dir or path is empty!";
    return std::string();
  }
  // Example: ("C:\Data", "Logs") gives "C:\Data\Logs\"; a part already ending in '/' keeps that
  // separator.
  return EnsureTrailingSeparator(parent_dir) + EnsureTrailingSeparator(path);
}

}  // namespace upgrade_helper

namespace {

// Large reads keep the hash, not the system calls, the bottleneck.
constexpr DWORD kReadChunk = 1u << 20;

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool FileMd5Hex(const wchar_t* path, std::wstring& md5) {
  if (!path || !*path) return false;
  // The share flags let the file be hashed while another process has it open for writing or
  // deletion.
  HANDLE raw = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<void, HandleCloser> file(raw);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);
  for (;;) {
    DWORD read = 0;
    // A read error is not the end of the file: a digest of part of the
    // file must not pass for the file's digest.
    if (!ReadFile(file.get(), buffer.get(), kReadChunk, &read, nullptr)) return false;
    // For a synchronous handle, a successful read of zero bytes marks the end of the file.
    if (read == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), read) != 1) return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes; any other length is treated as a failure.
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16) return false;

  static const wchar_t kHex[] = L"0123456789ABCDEF";
  // Cleared only after every step succeeded, so a failed call leaves the caller's value as it was.
  md5.clear();
  for (unsigned int i = 0; i < length; ++i) {
    md5 += kHex[digest[i] >> 4];
    md5 += kHex[digest[i] & 15];
  }
  return true;
}

namespace {
std::wstring AsciiUpper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}
}  // namespace

bool IsFileMd5Equal(std::wstring path, std::wstring expected_md5) {
  std::wstring computed;
  if (!FileMd5Hex(path.c_str(), computed)) return false;
  // Both sides are upper-cased, so a lower-case expected digest matches the upper-case computed
  // one; a file that cannot be hashed gives false whatever was expected.
  return AsciiUpper(expected_md5) == AsciiUpper(computed);
}
