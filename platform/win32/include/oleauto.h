// BSTR: a length-prefixed, NUL-terminated wide string from the system
// allocator. The prefix (the byte length, 32 bits) sits before the first
// character; a BSTR may hold NULs inside.
#pragma once

#include "win32_types.h"

extern "C" {
BSTR SysAllocString(const OLECHAR* text);
// `length` characters from text (or zeroed when text is null), plus a NUL.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
}
