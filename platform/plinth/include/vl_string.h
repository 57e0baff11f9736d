// The platform library's string classes: CVLStringW (wide), CVLStringA
// (narrow, UTF-8 or ASCII) and CVLBSTR (owner of one BSTR).
#pragma once

#include <cstdarg>
#include <string>

#include "oleauto.h"
#include "win32_types.h"

class CVLStringW {
 public:
  CVLStringW() = default;
  CVLStringW(const wchar_t* text);  // null gives an empty string
  CVLStringW(const wchar_t* text, int length);
  explicit CVLStringW(const std::wstring& text);
  CVLStringW(const CVLStringW& other);
  CVLStringW(CVLStringW&& other) noexcept;
  ~CVLStringW();

  CVLStringW& operator=(const CVLStringW& other);
  CVLStringW& operator=(CVLStringW&& other) noexcept;
  CVLStringW& operator=(const wchar_t* text);
  CVLStringW& operator+=(const CVLStringW& other);
  CVLStringW& operator+=(const wchar_t* text);
  CVLStringW& operator+=(wchar_t c);

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty();
  const wchar_t* GetString() const { return text_.c_str(); }
  operator const wchar_t*() const { return text_.c_str(); }
  const std::wstring& str() const { return text_; }

  // printf-style formatting with the Windows meaning of the conversions in a
  // wide format: %s and %c take wide arguments, %S and %C narrow ones.
  void Format(const wchar_t* format, ...);
  void FormatV(const wchar_t* format, va_list args);

  // A BSTR copy of the text that this string owns: valid until the string
  // changes or is destroyed. The caller must not free it.
  BSTR GetBSTR() const;
  // A BSTR copy that the caller owns and frees with SysFreeString.
  BSTR AllocSysString() const;

  friend bool operator==(const CVLStringW& a, const CVLStringW& b) { return a.text_ == b.text_; }
  friend bool operator!=(const CVLStringW& a, const CVLStringW& b) { return a.text_ != b.text_; }
  friend bool operator<(const CVLStringW& a, const CVLStringW& b) { return a.text_ < b.text_; }

 private:
  void DropBSTR() const;

  std::wstring text_;
  mutable BSTR bstr_ = nullptr;
};

CVLStringW operator+(const CVLStringW& a, const CVLStringW& b);
CVLStringW operator+(const CVLStringW& a, const wchar_t* b);
CVLStringW operator+(const wchar_t* a, const CVLStringW& b);

class CVLStringA {
 public:
  CVLStringA() = default;
  CVLStringA(const char* text);  // null gives an empty string
  CVLStringA(const char* text, int length);
  explicit CVLStringA(const std::string& text);

  CVLStringA& operator=(const char* text);
  CVLStringA& operator+=(const CVLStringA& other);
  CVLStringA& operator+=(const char* text);

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  const char* GetString() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

  // printf-style formatting (vsnprintf conversions).
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  // Byte-wise order, as strcmp.
  friend bool operator<(const CVLStringA& a, const CVLStringA& b) { return a.text_ < b.text_; }
  friend bool operator==(const CVLStringA& a, const CVLStringA& b) { return a.text_ == b.text_; }
  friend bool operator!=(const CVLStringA& a, const CVLStringA& b) { return a.text_ != b.text_; }

 private:
  std::string text_;
};

CVLStringA operator+(const CVLStringA& a, const CVLStringA& b);

// Owns one BSTR (or null) and frees it with SysFreeString.
class CVLBSTR {
 public:
  CVLBSTR() = default;
  CVLBSTR(const wchar_t* text);  // null stays null
  CVLBSTR(const wchar_t* text, UINT length);
  CVLBSTR(const CVLStringW& text);
  CVLBSTR(const CVLBSTR& other);
  CVLBSTR(CVLBSTR&& other) noexcept;
  ~CVLBSTR();

  CVLBSTR& operator=(const CVLBSTR& other);
  CVLBSTR& operator=(CVLBSTR&& other) noexcept;
  CVLBSTR& operator=(const wchar_t* text);

  operator BSTR() const { return bstr_; }
  BSTR m_str() const { return bstr_; }
  // For out parameters: frees the current string first.
  BSTR* operator&();
  UINT Length() const { return SysStringLen(bstr_); }
  bool IsNull() const { return bstr_ == nullptr; }

  void Attach(BSTR s);
  BSTR Detach();
  void Empty();

 private:
  BSTR bstr_ = nullptr;
};
