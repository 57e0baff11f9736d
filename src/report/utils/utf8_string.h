// Text that is always well-formed UTF-8, indexed, sliced and edited by code
// point. Every text that enters the class is validated; ill-formed input is
// refused with std::invalid_argument and leaves the object as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class Utf8Iterator;

class Utf8String {
 public:
  Utf8String() = default;
  Utf8String(const std::string& text);  // NOLINT(google-explicit-constructor)
  Utf8String(const char* text);         // NOLINT(google-explicit-constructor)
  Utf8String(const Utf8String& other) = default;
  Utf8String(Utf8String&& other) noexcept;
  Utf8String& operator=(const Utf8String& other) = default;
  Utf8String& operator=(Utf8String&& other) noexcept;
  ~Utf8String() = default;

  // The validity rule and the code-point count the class is built on.
  static bool IsValidUtf8(const std::string& bytes);
  static std::uint32_t CountCodePoints(const std::string& bytes);

  // Replaces the text. Throws std::invalid_argument("Invalid UTF-8 string\n")
  // on ill-formed input; the object then keeps its previous text and length.
  // A null pointer counts as the empty text.
  void Assign(const std::string& text);
  void Assign(const char* text);

  void Clear();
  bool Empty() const { return length_ == 0; }
  std::string Str() const { return text_; }
  std::size_t Size() const { return text_.size(); }
  std::uint32_t Length() const { return length_; }
  const char* Data() const { return text_.data(); }

  // The code point at a code-point index, as its bytes. At() throws
  // std::out_of_range when index >= Length(); the operator does not check
  // (an index past the end gives the empty text).
  std::string At(std::uint32_t index) const;
  std::string operator[](std::uint32_t index) const;

  // Byte position of the code point at a code-point index (Size() past the end).
  std::size_t ByteOffset(std::uint32_t index) const;
  // 4, 3, 2 or 1 from the lead byte at a byte position; 0 past the end.
  std::uint32_t SequenceLength(std::size_t byte_position) const;

  // Appending another Utf8String needs no validation; appending raw text
  // validates the whole result and throws like Assign.
  Utf8String& Append(const Utf8String& other);
  Utf8String& Append(const std::string& text);
  Utf8String& Append(const char* text);

  // Removes min(count, Length() - index) code points from index. Throws
  // std::out_of_range("utf8_range - index out of range") when index > Length().
  void Erase(std::uint32_t index, std::uint32_t count);
  // Removes the code point at the iterator; returns an iterator at the same index.
  Utf8Iterator Erase(const Utf8Iterator& position);
  // Removes the code points in [first, last); returns an iterator at first.
  Utf8Iterator Erase(const Utf8Iterator& first, const Utf8Iterator& last);
  // Throws std::length_error on an empty string.
  void PopBack();

  // count < 0, or a count running past the end, takes the rest; a position
  // beyond the end gives the empty string.
  Utf8String Substr(std::uint32_t position, std::int64_t count = -1) const;
  void Reverse();
  // Code-point index of the first occurrence of needle, or -1 (also for an
  // empty needle).
  std::int64_t Find(const Utf8String& needle) const;

  Utf8Iterator Begin() const;
  Utf8Iterator End() const;

  std::uint32_t Hash() const;

 private:
  // For text already known to be valid (slices at code-point boundaries).
  static Utf8String FromValid(std::string text);

  std::string text_;
  std::uint32_t length_ = 0;
};

Utf8String operator+(const Utf8String& a, const Utf8String& b);
Utf8String operator+(const Utf8String& a, const std::string& b);
Utf8String operator+(const std::string& a, const Utf8String& b);
Utf8String operator+(const Utf8String& a, const char* b);
Utf8String operator+(const char* a, const Utf8String& b);

bool operator==(const Utf8String& a, const Utf8String& b);
bool operator!=(const Utf8String& a, const Utf8String& b);
bool operator<(const Utf8String& a, const Utf8String& b);
bool operator<=(const Utf8String& a, const Utf8String& b);
bool operator>(const Utf8String& a, const Utf8String& b);
bool operator>=(const Utf8String& a, const Utf8String& b);

// Reads one line (as std::getline) and assigns it; throws on ill-formed text.
std::istream& operator>>(std::istream& in, Utf8String& s);
std::ostream& operator<<(std::ostream& out, const Utf8String& s);

// Walks the code points of its own copy of a string.
class Utf8Iterator {
 public:
  Utf8Iterator() = default;
  Utf8Iterator(const Utf8String& string, std::uint32_t index);

  std::uint32_t Index() const { return index_; }
  std::string operator*() const { return string_.At(index_); }

  // Moving stops at the ends: at Length() going forward, at 0 going back.
  Utf8Iterator& operator++();
  Utf8Iterator operator++(int);
  Utf8Iterator& operator--();
  Utf8Iterator operator--(int);
  Utf8Iterator& operator+=(std::uint32_t n);
  Utf8Iterator& operator-=(std::uint32_t n);
  Utf8Iterator operator+(std::uint32_t n) const;
  Utf8Iterator operator-(std::uint32_t n) const;

  // Distance in code points; throws std::invalid_argument("iterators don't
  // point to the same data") when the two walk different strings.
  std::int64_t operator-(const Utf8Iterator& other) const;

  // Comparisons hold only for iterators over equal strings.
  bool operator==(const Utf8Iterator& other) const;
  bool operator!=(const Utf8Iterator& other) const;
  bool operator<(const Utf8Iterator& other) const;
  bool operator<=(const Utf8Iterator& other) const;
  bool operator>(const Utf8Iterator& other) const;
  bool operator>=(const Utf8Iterator& other) const;

 private:
  std::uint32_t index_ = 0;
  Utf8String string_;
};

namespace std {
template <>
struct hash<Utf8String> {
  std::size_t operator()(const Utf8String& s) const noexcept { return s.Hash(); }
};
}  // namespace std
