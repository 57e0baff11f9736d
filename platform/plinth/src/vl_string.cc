/*
 * Provides a wide string and a narrow string with printf-style formatting, plus a holder that owns
 * one BSTR. CVLStringW keeps its text in a std::wstring and lazily caches a BSTR copy for GetBSTR.
 * Every mutator and the destructor call DropBSTR first, so the cache is either null or matches the
 * current text. Wide formatting passes the format through TranslateWideFormat, so Windows-style
 * %s/%S reach vswprintf with their meaning. It then retries with a growing buffer. CVLStringA
 * measures the output with vsnprintf before writing it.
 */
#include "vl_string.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <vector>

#include "win32_native.h"

namespace {

// In a wide format, Windows reads %s/%c as wide and %S/%C as narrow;
// vswprintf reads %s/%c as narrow and %ls/%lc as wide.
std::wstring TranslateWideFormat(const wchar_t* format) {
  std::wstring out;
  // Copies the format character by character and rewrites only conversion specs. For example,
  // L"%s=%S %I64u" becomes L"%ls=%s %llu".
  for (const wchar_t* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != L'%') continue;
    ++p;
    // A literal "%%" is copied whole so that its second '%' is not read as the start of a new
    // spec.
    if (*p == L'%') {
      out.push_back(L'%');
      continue;
    }
    // flags, width, precision
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out.push_back(*p++);
    // explicit size prefixes keep their meaning
    bool sized = false;
    // After any size prefix, s and c keep their vswprintf meaning. For example, %hs stays %hs and
    // %ls stays %ls. Only a bare %s/%S/%c/%C is swapped below.
    while (*p && std::wcschr(L"hlLqjztwI", *p)) {
      sized = true;
      if (*p == L'w') {
        out.push_back(L'l');  // %ws: wide
        ++p;
        continue;
      }
      if (*p == L'I') {  // %I64d and friends
        if (p[1] == L'6' && p[2] == L'4') {
          out += L"ll";
          p += 3;
        } else if (p[1] == L'3' && p[2] == L'2') {
          p += 3;
        } else {
          out.push_back(L'z');
          ++p;
        }
        continue;
      }
      out.push_back(*p++);
    }
    // The format ended inside a spec, so this stops here. Otherwise the NUL would be pushed and
    // the outer ++p would step past the terminator.
    if (!*p) break;
    if (!sized && (*p == L's' || *p == L'c')) {
      out.push_back(L'l');
      out.push_back(*p);
    } else if (!sized && (*p == L'S' || *p == L'C')) {
      out.push_back(static_cast<wchar_t>(std::towlower(*p)));
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ CVLStringW

CVLStringW::CVLStringW(const wchar_t* text) : text_(text ? text : L"") {}
CVLStringW::CVLStringW(const wchar_t* text, int length)
    : text_(text && length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring()) {}
CVLStringW::CVLStringW(const std::wstring& text) : text_(text) {}
CVLStringW::CVLStringW(const CVLStringW& other) : text_(other.text_) {}
// The moved-from source drops its cached BSTR, because that BSTR mirrors text it no longer holds.
CVLStringW::CVLStringW(CVLStringW&& other) noexcept : text_(std::move(other.text_)) { other.DropBSTR(); }
CVLStringW::~CVLStringW() { DropBSTR(); }

// The cache is never copied. Each object allocates its own BSTR on demand.
CVLStringW& CVLStringW::operator=(const CVLStringW& other) {
  if (this != &other) {
    DropBSTR();
    text_ = other.text_;
  }
  return *this;
}

CVLStringW& CVLStringW::operator=(CVLStringW&& other) noexcept {
  if (this != &other) {
    DropBSTR();
    text_ = std::move(other.text_);
    // A moved-from std::wstring has unspecified contents, so it is cleared to leave the source
    // empty.
    other.text_.clear();
    other.DropBSTR();
  }
  return *this;
}

CVLStringW& CVLStringW::operator=(const wchar_t* text) {
  DropBSTR();
  text_ = text ? std::wstring(text) : std::wstring();  // copies first: text may point into text_
  return *this;
}

// Any BSTR returned earlier by GetBSTR is freed here. Callers must not keep it across a mutation.
CVLStringW& CVLStringW::operator+=(const CVLStringW& other) {
  DropBSTR();
  text_ += other.text_;
  return *this;
}

CVLStringW& CVLStringW::operator+=(const wchar_t* text) {
  DropBSTR();
  if (text) text_ += std::wstring(text);
  return *this;
}

CVLStringW& CVLStringW::operator+=(wchar_t c) {
  DropBSTR();
  text_.push_back(c);
  return *this;
}

void CVLStringW::Empty() {
  DropBSTR();
  text_.clear();
}

void CVLStringW::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CVLStringW::FormatV(const wchar_t* format, va_list args) {
  DropBSTR();
  if (!format) {
    text_.clear();
    return;
  }
  const std::wstring fmt = TranslateWideFormat(format);
  // vswprintf cannot report the needed size: grow until the text fits.
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    // vswprintf returns a negative value both when the output does not fit and on a format error.
    // The two cases cannot be told apart, so args is copied for each attempt.
    int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
      text_.assign(buf.data(), static_cast<size_t>(n));
      return;
    }
    // The buffer grows 256, 1024, … up to 16777216 characters. If even that size fails, the text
    // is left empty instead of looping forever.
    if (buf.size() >= (1u << 24)) {  // a format error, not a short buffer
      text_.clear();
      return;
    }
    buf.resize(buf.size() * 4);
  }
}

// The returned BSTR belongs to this string and must not be freed by the caller. If allocation
// fails, bstr_ stays null and the next call tries again.
BSTR CVLStringW::GetBSTR() const {
  if (!bstr_) bstr_ = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
  return bstr_;
}

// Unlike GetBSTR, this returns a fresh BSTR that the caller owns and must free.
BSTR CVLStringW::AllocSysString() const {
  return SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
}

void CVLStringW::DropBSTR() const {
  SysFreeString(bstr_);
  bstr_ = nullptr;
}

CVLStringW operator+(const CVLStringW& a, const CVLStringW& b) {
  CVLStringW r(a);
  r += b;
  return r;
}

CVLStringW operator+(const CVLStringW& a, const wchar_t* b) {
  CVLStringW r(a);
  r += b;
  return r;
}

// A null a gives a copy of b alone, since the constructor treats null as empty.
CVLStringW operator+(const wchar_t* a, const CVLStringW& b) {
  CVLStringW r(a);
  r += b;
  return r;
}

// ------------------------------------------------------------------ CVLStringA

CVLStringA::CVLStringA(const char* text) : text_(text ? text : "") {}
CVLStringA::CVLStringA(const char* text, int length)
    : text_(text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string()) {}
CVLStringA::CVLStringA(const std::string& text) : text_(text) {}

CVLStringA& CVLStringA::operator=(const char* text) {
  text_ = text ? std::string(text) : std::string();
  return *this;
}

CVLStringA& CVLStringA::operator+=(const CVLStringA& other) {
  text_ += other.text_;
  return *this;
}

CVLStringA& CVLStringA::operator+=(const char* text) {
  if (text) text_ += std::string(text);
  return *this;
}

void CVLStringA::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CVLStringA::FormatV(const char* format, va_list args) {
  if (!format) {
    text_.clear();
    return;
  }
  va_list copy;
  va_copy(copy, args);
  // A null buffer with size 0 only measures the output. For example, "%d" with 42 gives n = 2.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    text_.clear();
    return;
  }
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  text_ = std::move(out);
}

CVLStringA operator+(const CVLStringA& a, const CVLStringA& b) {
  CVLStringA r(a);
  r += b;
  return r;
}

// --------------------------------------------------------------------- CVLBSTR

CVLBSTR::CVLBSTR(const wchar_t* text) : bstr_(SysAllocString(text)) {}
CVLBSTR::CVLBSTR(const wchar_t* text, UINT length) : bstr_(SysAllocStringLen(text, length)) {}
CVLBSTR::CVLBSTR(const CVLStringW& text)
    : bstr_(SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()))) {}
// Copying by SysStringLen keeps any embedded NULs, which SysAllocString would cut off.
CVLBSTR::CVLBSTR(const CVLBSTR& other)
    : bstr_(other.bstr_ ? SysAllocStringLen(other.bstr_, SysStringLen(other.bstr_)) : nullptr) {}
CVLBSTR::CVLBSTR(CVLBSTR&& other) noexcept : bstr_(other.bstr_) { other.bstr_ = nullptr; }
CVLBSTR::~CVLBSTR() { SysFreeString(bstr_); }

CVLBSTR& CVLBSTR::operator=(const CVLBSTR& other) {
  if (this != std::addressof(other)) {
    BSTR copy = other.bstr_ ? SysAllocStringLen(other.bstr_, SysStringLen(other.bstr_)) : nullptr;
    SysFreeString(bstr_);
    bstr_ = copy;
  }
  return *this;
}

CVLBSTR& CVLBSTR::operator=(CVLBSTR&& other) noexcept {
  if (this != std::addressof(other)) {
    SysFreeString(bstr_);
    bstr_ = other.bstr_;
    other.bstr_ = nullptr;
  }
  return *this;
}

CVLBSTR& CVLBSTR::operator=(const wchar_t* text) {
  BSTR copy = SysAllocString(text);  // before freeing: text may be our own string
  SysFreeString(bstr_);
  bstr_ = copy;
  return *this;
}

// The current string is freed before its slot is exposed, so a callee writing through this pointer
// cannot leak it. Taking the address therefore also erases the content.
BSTR* CVLBSTR::operator&() {
  Empty();
  return &bstr_;
}

void CVLBSTR::Attach(BSTR s) {
  // Attaching the string already held must not free it, or the holder would keep a dangling
  // pointer.
  if (s == bstr_) return;
  SysFreeString(bstr_);
  bstr_ = s;
}

// Ownership passes to the caller, who must free the returned BSTR.
BSTR CVLBSTR::Detach() {
  BSTR s = bstr_;
  bstr_ = nullptr;
  return s;
}

void CVLBSTR::Empty() {
  SysFreeString(bstr_);
  bstr_ = nullptr;
}
