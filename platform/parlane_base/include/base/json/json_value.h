// A JSON value (null, boolean, number, string, array or object).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace base {
namespace json {

// ParseFromJson flags.
enum JsonParseFlags : int {
  kJsonParseAllowComments = 0,
  kJsonParseStrict = 2,  // standard JSON only: comments are an error
};

// ParseFromJson results.
enum JsonParseResult : int {
  kJsonParseOk = 0,
  kJsonParseSyntaxError = 1,
  kJsonParseNoData = 2,  // null data with a non-zero length
  kJsonParseTooDeep = 3,  // arrays and objects nested deeper than kJsonMaxDepth
};

// The deepest nesting of arrays and objects that ParseFromJson accepts. Far
// above anything a service or a configuration sends; a value nested deeper
// would take the stack of whoever copies or walks it.
inline constexpr std::size_t kJsonMaxDepth = 256;

class JsonValue {
 public:
  JsonValue();  // null
  JsonValue(const std::string& text);
  JsonValue(const char* text);  // null pointer: null value
  JsonValue(bool value);
  JsonValue(int value);
  JsonValue(std::int64_t value);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // Parses all `length` bytes of `data` (UTF-8) into this value: anything
  // but white space after the value, a NUL byte included, is a syntax
  // error. Flags: see JsonParseFlags. On failure the value becomes null when
  // `reset_on_failure` is true, else keeps what it held. Returns a
  // JsonParseResult, 0 meaning success.
  int ParseFromJson(const char* data, std::size_t length, int flags = kJsonParseStrict,
                    bool reset_on_failure = true);

  // Member of an object; null when missing or when this is not an object.
  JsonValue operator[](const std::string& key) const;
  JsonValue operator[](const char* key) const;
  // Element of an array; null when out of range or when this is not an array.
  template <typename Index, typename std::enable_if<std::is_integral<Index>::value, int>::type = 0>
  JsonValue operator[](Index index) const {
    if (index < 0) return JsonValue();
    return At(static_cast<std::size_t>(index));
  }

  bool Contain(const std::string& key) const;  // object holding `key`
  bool IsNull() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsInteger() const;  // whole numbers from INT64_MIN to INT64_MAX
  bool IsBoolean() const;

  std::int64_t AsInteger() const;  // 0 when not an integer
  std::string AsString() const;    // empty when not a string
  bool AsBoolean() const;          // false when not a boolean
  std::size_t Size() const;        // elements or members; 0 otherwise

  // Sets member `key` (a null value becomes an object first). False when
  // this is neither null nor an object.
  bool SetJsonObject(const std::string& key, const JsonValue& value);
  // Appends to an array (a null value becomes an array first). False when
  // this is neither null nor an array.
  bool AddaJsonObject(const JsonValue& value);

  // Indented text (two blanks per level); invalid UTF-8 is replaced by U+FFFD.
  std::string ToStyledString() const;

 private:
  struct Impl;
  JsonValue At(std::size_t index) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace json
}  // namespace base
