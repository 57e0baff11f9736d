// A small tagged value: null, bool, 32/64-bit integers, unsigned 64-bit
// integer, text, or a map from text to Variant.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace base {
namespace variant {

class Variant {
 public:
  enum Type {
    kTypeNull = 0,
    kTypeBool,
    kTypeInt32,
    kTypeInt64,
    kTypeUint64,
    kTypeString,
    kTypeMap,
  };
  using Map = std::map<std::string, Variant>;

  Variant();  // null
  explicit Variant(Type type);  // the empty value of that type (false, 0, "", {})
  Variant(bool value);
  Variant(std::int32_t value);
  Variant(std::int64_t value);
  Variant(std::uint64_t value);
  Variant(const std::string& value);
  Variant(const char* value);  // null pointer: empty text
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  Type GetType() const { return type_; }
  bool IsNull() const { return type_ == kTypeNull; }
  bool IsBool() const { return type_ == kTypeBool; }
  bool IsString() const { return type_ == kTypeString; }
  bool IsMap() const { return type_ == kTypeMap; }
  bool IsInteger() const { return type_ == kTypeInt32 || type_ == kTypeInt64 || type_ == kTypeUint64; }

  // Map access. Set and the non-const operator[] turn a null value into a
  // map; on any other non-map value Set answers false and operator[] hands
  // out a scratch value that is not stored.
  bool Set(const std::string& key, const Variant& value);
  Variant& operator[](const std::string& key);
  const Variant& operator[](const std::string& key) const;  // null Variant when missing
  bool Has(const std::string& key) const;
  // Member `key` converted; `def` when missing or not convertible.
  std::int32_t GetInt32(const std::string& key, std::int32_t def = 0) const;
  std::uint64_t GetUint64(const std::string& key, std::uint64_t def = 0) const;
  std::string GetString(const std::string& key, const std::string& def = std::string()) const;
  // Points into the stored text (valid while the map is unchanged); `def`
  // when missing or not text.
  const char* GetCStr(const std::string& key, const char* def = "") const;
  const Map* GetMap() const;  // null when not a map

  // Conversions of the value itself.
  bool AsBoolean() const;       // bool, or integer != 0; false otherwise
  std::int32_t AsInt32() const; // integers (truncated), bool as 0/1; 0 otherwise
  std::int64_t AsInt64() const;
  std::uint64_t AsUint64() const;
  std::string AsStr() const;    // the text; empty when not text
  // Text form: "" (null), "true"/"false", decimal, the text, {"k":v,...}.
  std::string ToString() const;

 private:
  void Reset();
  Type type_ = kTypeNull;
  bool bool_ = false;
  std::int64_t int_ = 0;  // kTypeInt32 and kTypeInt64
  std::uint64_t uint_ = 0;
  std::string str_;
  std::unique_ptr<Map> map_;
};

}  // namespace variant
}  // namespace base
