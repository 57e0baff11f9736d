// Path helpers. Both '\' and '/' count as separators.
#pragma once

#include "win32_kernel.h"

extern "C" {
// Appends `more` to `path` (a buffer of MAX_PATH characters) with one
// separator between them ('\'; leading separators of `more` are skipped),
// then resolves "." and ".." parts: "..\" drops the last part. FALSE, with
// path unchanged, when the result would not fit MAX_PATH or an argument is
// null.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
BOOL PathAppendA(LPSTR path, LPCSTR more);
// FILE_ATTRIBUTE_DIRECTORY when the path is an existing folder, else FALSE.
BOOL PathIsDirectoryW(LPCWSTR path);
BOOL PathFileExistsW(LPCWSTR path);
BOOL PathFileExistsA(LPCSTR path);
}
