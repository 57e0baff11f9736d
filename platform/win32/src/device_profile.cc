// Private-profile (INI) reads: a small reader of Windows profile files.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal.h"
#include "win32_device.h"
#include "win32_native.h"

namespace {

// Drops leading and trailing whitespace; an all-blank line gives "", which lets callers test
// empty() for blank lines.
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  // Case-insensitive equality byte by byte; each char goes through unsigned char before tolower so
  // bytes above 127 are never passed as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of the first `key` in the first section named `section`.
bool FindValue(const std::string& file, const std::string& section, const std::string& key, std::string* value) {
  std::ifstream in(win32::NativePath(file), std::ios::binary);
  // A file that cannot be opened reads as "not found", so both callers fall back to their
  // defaults.
  if (!in) return false;
  bool in_section = false;
  bool seen_section = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      // The name runs from after '[' to the first ']', or to the line end when there is none, so
      // "[ Main ]" and "[Main" both name Main.
      const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (in_section) return false;  // the first section of that name ended
      in_section = !seen_section && SameName(name, section);
      // Only the first section with a matching name is searched: seen_section keeps a later repeat
      // of the name from being entered, so its keys are never read.
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    const size_t eq = t.find('=');
    // A line without '=' is a key with an empty value: eq is npos, so the whole line becomes the
    // name.
    const std::string name = Trim(t.substr(0, eq));
    if (!SameName(name, key)) continue;
    std::string v = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
    // One pair of matching outer quotes is removed: 'a b' gives a b, while a value opening with
    // one quote kind and closing with the other stays as is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    *value = v;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value, LPSTR returned,
                               DWORD size, LPCSTR file_name) {
  if (!returned || size == 0) return 0;
  std::string value;
  if (!app_name || !key_name || !file_name ||
      !FindValue(file_name, Trim(app_name), Trim(key_name), &value)) {
    value = default_value ? std::string(default_value) : std::string();
    // An all-space default gives npos from find_last_not_of, and npos + 1 wraps to 0, so the whole
    // string is erased.
    value.erase(value.find_last_not_of(' ') + 1);
  }
  // One unit is kept for the NUL: size 4 and value "hello" copy "hel" and return 3; size 1 copies
  // nothing and returns 0.
  const size_t n = std::min<size_t>(value.size(), size - 1);
  value.copy(returned, n);
  returned[n] = '\0';
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name) {
  std::string value;
  if (!app_name || !key_name || !file_name || !FindValue(file_name, Trim(app_name), Trim(key_name), &value)) {
    return static_cast<UINT>(default_value);
  }
  // "0x1F" reads as 31; "0x" alone is too short and reads in base 10 as 0, and "012" reads as 12,
  // not octal.
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  // Text that strtol cannot parse gives 0; a negative value wraps through the UINT cast.
  return static_cast<UINT>(std::strtol(value.c_str(), nullptr, hex ? 16 : 10));
}

}  // extern "C"
