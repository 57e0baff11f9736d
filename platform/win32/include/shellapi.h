// Starting files. The verb "open" (or none) starts the file itself as a new
// process: the parameter text is split at blanks into its arguments, no
// shell is involved, and the file is made executable for its owner when it
// is not. The process runs on independently; it is reaped when it ends.
#pragma once

#include "win32_kernel.h"

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#define ERROR_BAD_FORMAT 11L

extern "C" {
// Above 32 on success; otherwise an error value: SE_ERR_FNF (no such file),
// SE_ERR_PNF (no such folder), SE_ERR_ACCESSDENIED, ERROR_BAD_FORMAT (not a
// program), SE_ERR_OOM, SE_ERR_NOASSOC (verb other than "open").
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show_command);
}
