/*
 * Holds one JSON value in an nlohmann::json behind Impl, with lenient accessors: a lookup on the
 * wrong type, a missing key or a bad index gives a null value, and the As methods give 0, "" or
 * false instead of throwing. ParseFromJson screens the text before the non-throwing parse,
 * refusing too deep nesting and raw NULs, and on any failure keeps or nulls the old value as the
 * caller asks. The setters turn a null value into an object or array on first use and refuse other
 * types.
 */
#include "base/json/json_value.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace base {
namespace json {

struct JsonValue::Impl {
  nlohmann::json value;
};

JsonValue::JsonValue() : impl_(std::make_unique<Impl>()) {}
JsonValue::JsonValue(const std::string& text) : JsonValue() { impl_->value = text; }
JsonValue::JsonValue(const char* text) : JsonValue() {
  // A null pointer leaves the value null rather than an empty string.
  if (text) impl_->value = std::string(text);
}
JsonValue::JsonValue(bool value) : JsonValue() { impl_->value = value; }
// Stored as 64-bit so every integer goes through the same signed path in IsInteger and AsInteger.
JsonValue::JsonValue(int value) : JsonValue() { impl_->value = static_cast<std::int64_t>(value); }
JsonValue::JsonValue(std::int64_t value) : JsonValue() { impl_->value = value; }
JsonValue::JsonValue(const JsonValue& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
// A fresh Impl is made so the moved-from object keeps a valid one, left holding null after the
// swap.
JsonValue::JsonValue(JsonValue&& other) noexcept : impl_(std::make_unique<Impl>()) {
  impl_->value.swap(other.impl_->value);
}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) impl_->value = other.impl_->value;
  return *this;
}
// After the swap the other object is set to null instead of keeping this one's old value.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    impl_->value.swap(other.impl_->value);
    other.impl_->value = nullptr;
  }
  return *this;
}
JsonValue::~JsonValue() = default;

namespace {

// True when arrays and objects in `text` nest deeper than `limit`. Brackets
// inside strings (and comments, where they are allowed) do not count. The
// scan is linear and keeps no stack; a text that is not JSON may be counted
// wrongly, but the parser refuses it anyway.
bool NestsDeeperThan(const char* text, std::size_t length, bool comments, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '"') {
      // Skips a string; a backslash skips the next character, so an escaped quote does not end it.
      for (++i; i < length && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // A stray closer never takes the depth below zero.
      if (depth > 0) --depth;
    } else if (c == '/' && comments && i + 1 < length) {
      if (text[i + 1] == '/') {
        while (i < length && text[i] != '\n') ++i;
      } else if (text[i + 1] == '*') {
        for (i += 2; i + 1 < length && !(text[i] == '*' && text[i + 1] == '/'); ++i) {
        }
        ++i;
      }
    }
  }
  return false;
}

}  // namespace

int JsonValue::ParseFromJson(const char* data, std::size_t length, int flags, bool reset_on_failure) {
  // Null data with a nonzero length is refused; null with length 0 parses as the empty text, which
  // the parser rejects as a syntax error.
  if (!data && length != 0) {
    if (reset_on_failure) impl_->value = nullptr;
    return kJsonParseNoData;
  }
  // Comments are allowed unless the caller asks for strict parsing.
  const bool ignore_comments = (flags & kJsonParseStrict) == 0;
  const char* begin = data ? data : "";
  if (NestsDeeperThan(begin, length, ignore_comments, kJsonMaxDepth)) {
    if (reset_on_failure) impl_->value = nullptr;
    return kJsonParseTooDeep;
  }
  // The parser takes a NUL for the end of the text and would ignore what
  // follows it. No JSON text holds a raw NUL, inside a string or out.
  if (std::memchr(begin, '\0', length) != nullptr) {
    if (reset_on_failure) impl_->value = nullptr;
    return kJsonParseSyntaxError;
  }
  // With exceptions off, bad input gives a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(begin, begin + length, nullptr, false, ignore_comments);
  if (parsed.is_discarded()) {
    if (reset_on_failure) impl_->value = nullptr;
    return kJsonParseSyntaxError;
  }
  impl_->value = std::move(parsed);
  return kJsonParseOk;
}

JsonValue JsonValue::operator[](const std::string& key) const {
  JsonValue out;
  if (impl_->value.is_object()) {
    auto it = impl_->value.find(key);
    // Copies the member, so changes to the result never reach this value.
    if (it != impl_->value.end()) out.impl_->value = *it;
  }
  return out;
}

JsonValue JsonValue::operator[](const char* key) const {
  if (!key) return JsonValue();
  return (*this)[std::string(key)];
}

JsonValue JsonValue::At(std::size_t index) const {
  JsonValue out;
  if (impl_->value.is_array() && index < impl_->value.size()) out.impl_->value = impl_->value[index];
  return out;
}

bool JsonValue::Contain(const std::string& key) const {
  return impl_->value.is_object() && impl_->value.contains(key);
}
bool JsonValue::IsNull() const { return impl_->value.is_null(); }
bool JsonValue::IsObject() const { return impl_->value.is_object(); }
bool JsonValue::IsArray() const { return impl_->value.is_array(); }
bool JsonValue::IsString() const { return impl_->value.is_string(); }
// An unsigned value past INT64_MAX has no 64-bit signed reading: taking it
// for one would wrap it to a negative number.
bool JsonValue::IsInteger() const {
  return impl_->value.is_number_integer() &&
         !(impl_->value.is_number_unsigned() &&
           impl_->value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}
bool JsonValue::IsBoolean() const { return impl_->value.is_boolean(); }

std::int64_t JsonValue::AsInteger() const {
  if (!IsInteger()) return 0;
  // IsInteger has ruled out values above INT64_MAX, so the unsigned value fits.
  if (impl_->value.is_number_unsigned()) return static_cast<std::int64_t>(impl_->value.get<std::uint64_t>());
  return impl_->value.get<std::int64_t>();
}

std::string JsonValue::AsString() const {
  return impl_->value.is_string() ? impl_->value.get<std::string>() : std::string();
}

bool JsonValue::AsBoolean() const { return impl_->value.is_boolean() && impl_->value.get<bool>(); }

std::size_t JsonValue::Size() const {
  return (impl_->value.is_array() || impl_->value.is_object()) ? impl_->value.size() : 0;
}

// A null value becomes an object; any other type refuses. A key already present is overwritten.
bool JsonValue::SetJsonObject(const std::string& key, const JsonValue& value) {
  if (impl_->value.is_null()) impl_->value = nlohmann::json::object();
  if (!impl_->value.is_object()) return false;
  impl_->value[key] = value.impl_->value;
  return true;
}

bool JsonValue::AddaJsonObject(const JsonValue& value) {
  // A null value becomes an array; any other type refuses.
  if (impl_->value.is_null()) impl_->value = nlohmann::json::array();
  if (!impl_->value.is_array()) return false;
  impl_->value.push_back(value.impl_->value);
  return true;
}

std::string JsonValue::ToStyledString() const {
  // Two-space indent, non-ASCII kept as is, and invalid UTF-8 replaced with U+FFFD instead of
  // throwing.
  return impl_->value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace json
}  // namespace base
