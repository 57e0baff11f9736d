/*
 * Utf8String stores UTF-8 bytes together with a cached code point count, length_; every mutator
 * restores that pair. Text from outside is checked by IsValidUtf8 and rejected with
 * std::invalid_argument, so every other method may walk lead bytes with LeadLength without
 * rechecking. Positions are code point indexes, turned into byte offsets by a linear walk from the
 * start. Utf8Iterator is such an index over a string, with moves clamped to 0 through Length().
 * Comparisons are byte-wise.
 */
#include "utils/utf8_string.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The message of every std::invalid_argument thrown for rejected input.
const char kInvalidText[] = "Invalid UTF-8 string\n";

// Continuation bytes are 0x80-0xBF.
bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Sequence length as the count rule sees a lead byte.
std::uint32_t LeadLength(unsigned char b) {
  // All other bytes count as 1; F5-F7 count as 4 here though validation rejects them, so on
  // validated text these lengths match the validator's.
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xC0 && b <= 0xDF) return 2;
  return 1;
}

}  // namespace

// Bytes are walked one sequence at a time, e.g. E0 A0 80 is accepted but E0 80 80 is rejected
// because after E0 the second byte must be at least A0.
bool Utf8String::IsValidUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    std::size_t len = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (b <= 0x7F) {
      ++i;
      continue;
    } else if (b >= 0xC0 && b <= 0xDF) {
      // C0 and C1 (overlong forms) are accepted on purpose: the rule only
      // asks for a continuation byte.
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) second_min = 0xA0;
      if (b == 0xED) second_max = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) second_min = 0x90;
      if (b == 0xF4) second_max = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (n - i < len) return false;
    // Only the second byte has a narrowed range (after E0, ED, F0 and F4); the bytes after it just
    // need to be continuation bytes.
    if (p[i + 1] < second_min || p[i + 1] > second_max) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!IsContinuation(p[i + k])) return false;
    }
    i += len;
  }
  return true;
}

// Counts lead bytes, e.g. 61 C3 A9 gives 2; meant for text that passed validation.
std::uint32_t Utf8String::CountCodePoints(const std::string& bytes) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    ++count;
    i += LeadLength(static_cast<unsigned char>(bytes[i]));
  }
  return count;
}

Utf8String::Utf8String(const std::string& text) { Assign(text); }

Utf8String::Utf8String(const char* text) { Assign(text); }

// The moved-from string is left empty with length 0 and its capacity released.
Utf8String::Utf8String(Utf8String&& other) noexcept : text_(std::move(other.text_)), length_(other.length_) {
  other.text_.clear();
  other.text_.shrink_to_fit();
  other.length_ = 0;
}

Utf8String& Utf8String::operator=(Utf8String&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    length_ = other.length_;
    other.text_.clear();
    other.text_.shrink_to_fit();
    other.length_ = 0;
  }
  return *this;
}

// Skips validation; the caller passes bytes that are already valid, such as a code-point-aligned
// slice of a valid string.
Utf8String Utf8String::FromValid(std::string text) {
  Utf8String s;
  s.length_ = CountCodePoints(text);
  s.text_ = std::move(text);
  return s;
}

void Utf8String::Assign(const std::string& text) {
  // Validating before touching the object gives the same outcome as
  // replace-then-restore, without a window where the invariant is broken.
  if (!IsValidUtf8(text)) throw std::invalid_argument(kInvalidText);
  std::string copy = text;
  length_ = CountCodePoints(copy);
  text_ = std::move(copy);
}

void Utf8String::Assign(const char* text) { Assign(std::string(text != nullptr ? text : "")); }

void Utf8String::Clear() {
  text_.clear();
  length_ = 0;
}

// E.g. for bytes 61 | C3 A9 | E2 82 AC, index 2 gives offset 3; an index past the end clamps to
// the byte size, 6.
std::size_t Utf8String::ByteOffset(std::uint32_t index) const {
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < index && offset < text_.size(); ++i) {
    offset += LeadLength(static_cast<unsigned char>(text_[offset]));
  }
  return std::min(offset, text_.size());
}

std::uint32_t Utf8String::SequenceLength(std::size_t byte_position) const {
  if (byte_position >= text_.size()) return 0;
  return LeadLength(static_cast<unsigned char>(text_[byte_position]));
}

// No range check: an index at or past the end gives an empty string, since the offset clamps to
// the size and SequenceLength returns 0 there.
std::string Utf8String::operator[](std::uint32_t index) const {
  const std::size_t offset = ByteOffset(index);
  return text_.substr(offset, SequenceLength(offset));
}

std::string Utf8String::At(std::uint32_t index) const {
  if (index >= length_) throw std::out_of_range("index value greater than the size of the string");
  return (*this)[index];
}

Utf8String& Utf8String::Append(const Utf8String& other) {
  // Two valid strings joined stay valid, so no check is needed; the count is redone over the whole
  // text.
  text_ += other.text_;
  length_ = CountCodePoints(text_);
  return *this;
}

Utf8String& Utf8String::Append(const std::string& text) {
  // Joined and checked before assigning, so a rejected append leaves the string unchanged.
  std::string joined = text_ + text;
  if (!IsValidUtf8(joined)) throw std::invalid_argument(kInvalidText);
  length_ = CountCodePoints(joined);
  text_ = std::move(joined);
  return *this;
}

Utf8String& Utf8String::Append(const char* text) { return Append(std::string(text != nullptr ? text : "")); }

void Utf8String::Erase(std::uint32_t index, std::uint32_t count) {
  // An index equal to length_ is allowed and removes nothing; the count is clamped to what
  // remains.
  if (index > length_) throw std::out_of_range("utf8_range - index out of range");
  const std::uint32_t removed = std::min(count, length_ - index);
  if (length_ == 0 || removed == 0) return;
  const std::size_t begin = ByteOffset(index);
  const std::size_t end = ByteOffset(index + removed);
  text_.erase(begin, end - begin);
  length_ -= removed;
}

Utf8Iterator Utf8String::Erase(const Utf8Iterator& position) {
  const std::uint32_t index = position.Index();
  if (index < length_) {
    // The last code point goes through PopBack, everything else through the index form.
    if (index + 1 == length_) {
      PopBack();
    } else {
      Erase(index, 1);
    }
  }
  // The returned iterator keeps the index, which now names the code point that followed the erased
  // one.
  return Utf8Iterator(*this, index);
}

Utf8Iterator Utf8String::Erase(const Utf8Iterator& first, const Utf8Iterator& last) {
  // Both ends are clamped to the length; an empty or reversed range erases nothing.
  const std::uint32_t from = std::min(first.Index(), length_);
  const std::uint32_t to = std::min(last.Index(), length_);
  if (from < to) {
    if (from == 0 && to == length_) {
      Clear();
    } else {
      Erase(from, to - from);
    }
  }
  return Utf8Iterator(*this, from);
}

void Utf8String::PopBack() {
  if (length_ == 0) throw std::length_error("Cannot remove the last element from an empty string");
  // Cuts from the start of the last code point to the end of the bytes.
  text_.erase(ByteOffset(length_ - 1));
  --length_;
}

Utf8String Utf8String::Substr(std::uint32_t position, std::int64_t count) const {
  // A start at or past the end gives an empty string rather than throwing.
  if (position >= length_) return Utf8String();
  const std::uint32_t rest = length_ - position;
  // A negative count or one past the end means "to the end", e.g. length 5, Substr(1, 10) takes 4
  // code points.
  const std::uint32_t n =
      (count < 0 || count > static_cast<std::int64_t>(rest)) ? rest : static_cast<std::uint32_t>(count);
  const std::size_t begin = ByteOffset(position);
  const std::size_t end = ByteOffset(position + n);
  return FromValid(text_.substr(begin, end - begin));
}

void Utf8String::Reverse() {
  // Code points keep their inner byte order and only their sequence is reversed, so length_ stays
  // the same.
  if (length_ < 2) return;
  std::string reversed;
  reversed.reserve(text_.size());
  std::size_t end = text_.size();
  // Walk the code points from the back; each keeps its own byte order.
  std::vector<std::size_t> starts;
  starts.reserve(length_);
  for (std::size_t i = 0; i < text_.size(); i += LeadLength(static_cast<unsigned char>(text_[i]))) {
    starts.push_back(i);
  }
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    reversed.append(text_, *it, end - *it);
    end = *it;
  }
  text_ = std::move(reversed);
}

std::int64_t Utf8String::Find(const Utf8String& needle) const {
  const std::uint32_t m = needle.length_;
  // An empty needle gives -1, not 0.
  if (m == 0 || m > length_) return -1;

  // Each element is one whole code point, so comparison and shifting work in code points and the
  // result is a code point index.
  auto split = [](const std::string& text) {
    std::vector<std::string> points;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = LeadLength(static_cast<unsigned char>(text[i]));
      points.push_back(text.substr(i, len));
      i += len;
    }
    return points;
  };
  const std::vector<std::string> hay = split(text_);
  const std::vector<std::string> pat = split(needle.text_);

  // Horspool: the shift is read from the haystack code point under the
  // needle's last position.
  std::unordered_map<std::string, std::uint32_t> shift;
  // Each needle point except the last maps to its distance from the end; a later repeat overwrites
  // an earlier one, keeping the smallest shift.
  for (std::uint32_t i = 0; i + 1 < m; ++i) shift[pat[i]] = m - 1 - i;

  std::size_t pos = 0;
  while (pos + m <= hay.size()) {
    std::int64_t j = m - 1;
    while (j >= 0 && hay[pos + j] == pat[j]) --j;
    if (j < 0) return static_cast<std::int64_t>(pos);
    const auto found = shift.find(hay[pos + m - 1]);
    // E.g. haystack "xyab", needle "ab": "y" is not in the table, so pos moves by 2 and the match
    // at 2 is returned.
    pos += found == shift.end() ? m : found->second;
  }
  return -1;
}

Utf8Iterator Utf8String::Begin() const { return Utf8Iterator(*this, 0); }

Utf8Iterator Utf8String::End() const { return Utf8Iterator(*this, length_); }

std::uint32_t Utf8String::Hash() const {
  // Starts from 0x811c9dc5 and multiplies by 16777619 before the xor; each byte is sign-extended,
  // so bytes from 0x80 up set the high bits; twice the length is mixed in at the end.
  std::uint32_t h = 0x811c9dc5u;
  for (char c : text_) {
    h *= 16777619u;
    h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
  }
  return h ^ (length_ * 2u);
}

// The results go through the checking constructor, so a std::string or char* operand with bad
// bytes throws.
Utf8String operator+(const Utf8String& a, const Utf8String& b) { return Utf8String(a.Str() + b.Str()); }
Utf8String operator+(const Utf8String& a, const std::string& b) { return Utf8String(a.Str() + b); }
Utf8String operator+(const std::string& a, const Utf8String& b) { return Utf8String(a + b.Str()); }
Utf8String operator+(const Utf8String& a, const char* b) { return a + std::string(b != nullptr ? b : ""); }
Utf8String operator+(const char* a, const Utf8String& b) { return std::string(a != nullptr ? a : "") + b; }

namespace {
int CompareBytes(const Utf8String& a, const Utf8String& b) {
  // char_traits<char> compares as unsigned char; a prefix sorts first.
  const int c = std::char_traits<char>::compare(a.Data(), b.Data(), std::min(a.Size(), b.Size()));
  if (c != 0) return c;
  return a.Size() < b.Size() ? -1 : (a.Size() > b.Size() ? 1 : 0);
}
}  // namespace

bool operator==(const Utf8String& a, const Utf8String& b) {
  // Sizes are compared first, so bytes are compared only for strings of equal size.
  return a.Size() == b.Size() && std::char_traits<char>::compare(a.Data(), b.Data(), a.Size()) == 0;
}
bool operator!=(const Utf8String& a, const Utf8String& b) { return !(a == b); }
bool operator<(const Utf8String& a, const Utf8String& b) { return CompareBytes(a, b) < 0; }
bool operator<=(const Utf8String& a, const Utf8String& b) { return CompareBytes(a, b) <= 0; }
bool operator>(const Utf8String& a, const Utf8String& b) { return CompareBytes(a, b) > 0; }
bool operator>=(const Utf8String& a, const Utf8String& b) { return CompareBytes(a, b) >= 0; }

// Reads one line; invalid bytes throw from Assign, and a failed read leaves the string unchanged.
std::istream& operator>>(std::istream& in, Utf8String& s) {
  std::string line;
  if (std::getline(in, line)) s.Assign(line);
  return in;
}

// Writes the raw bytes, embedded NUL bytes included.
std::ostream& operator<<(std::ostream& out, const Utf8String& s) { return out.write(s.Data(), s.Size()); }

Utf8Iterator::Utf8Iterator(const Utf8String& string, std::uint32_t index) : index_(index), string_(string) {}

Utf8Iterator& Utf8Iterator::operator++() {
  // Stops at Length(); moving past the end does nothing.
  if (index_ < string_.Length()) ++index_;
  return *this;
}

Utf8Iterator Utf8Iterator::operator++(int) {
  Utf8Iterator before = *this;
  ++*this;
  return before;
}

Utf8Iterator& Utf8Iterator::operator--() {
  if (index_ > 0) --index_;
  return *this;
}

Utf8Iterator Utf8Iterator::operator--(int) {
  Utf8Iterator before = *this;
  --*this;
  return before;
}

Utf8Iterator& Utf8Iterator::operator+=(std::uint32_t n) {
  // Clamps to the end, e.g. at index 3 of a 5-point string, += 10 moves by 2.
  const std::uint32_t room = string_.Length() > index_ ? string_.Length() - index_ : 0;
  index_ += std::min(n, room);
  return *this;
}

Utf8Iterator& Utf8Iterator::operator-=(std::uint32_t n) {
  // Clamps at 0 instead of wrapping.
  index_ -= std::min(n, index_);
  return *this;
}

Utf8Iterator Utf8Iterator::operator+(std::uint32_t n) const {
  Utf8Iterator moved = *this;
  moved += n;
  return moved;
}

Utf8Iterator Utf8Iterator::operator-(std::uint32_t n) const {
  Utf8Iterator moved = *this;
  moved -= n;
  return moved;
}

std::int64_t Utf8Iterator::operator-(const Utf8Iterator& other) const {
  // Throws when the two strings differ, so a distance is only given between iterators over equal
  // strings.
  if (string_ != other.string_) throw std::invalid_argument("iterators don't point to the same data");
  return static_cast<std::int64_t>(index_) - static_cast<std::int64_t>(other.index_);
}

bool Utf8Iterator::operator==(const Utf8Iterator& other) const {
  return string_ == other.string_ && index_ == other.index_;
}
bool Utf8Iterator::operator!=(const Utf8Iterator& other) const { return !(*this == other); }
bool Utf8Iterator::operator<(const Utf8Iterator& other) const {
  // When the strings differ, every ordering test returns false.
  return string_ == other.string_ && index_ < other.index_;
}
bool Utf8Iterator::operator<=(const Utf8Iterator& other) const {
  return string_ == other.string_ && index_ <= other.index_;
}
bool Utf8Iterator::operator>(const Utf8Iterator& other) const {
  return string_ == other.string_ && index_ > other.index_;
}
bool Utf8Iterator::operator>=(const Utf8Iterator& other) const {
  return string_ == other.string_ && index_ >= other.index_;
}
