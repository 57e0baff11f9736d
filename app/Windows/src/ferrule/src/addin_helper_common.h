// Text, path and file-hash helpers of the upgrade helper.
#pragma once

#include <string>

// UTF-16 <-> UTF-8 on code page 65001. WideToUtf8 keeps NUL units inside the
// text; Utf8ToWide ends at the first NUL byte.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

// The path with one '\' added unless it is empty or already ends in '\' or '/'.
std::string EnsureTrailingSeparator(const std::string& path);

namespace upgrade_helper {
// parent_dir and path joined, ending in a separator; empty (and a level-1
// log line) when either is empty. Nothing is created on disk.
std::string MakeChildDirPath(const std::string& parent_dir, const std::string& path);
}  // namespace upgrade_helper

// MD5 of the whole file as 32 upper-case hexadecimal digits. False, with md5
// untouched, when the path is empty or the file cannot be opened or read.
bool FileMd5Hex(const wchar_t* path, std::wstring& md5);

// The file's MD5 equals expected_md5, ignoring ASCII letter case.
bool IsFileMd5Equal(std::wstring path, std::wstring expected_md5);
