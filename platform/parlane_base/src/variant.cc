/*
 * Variant holds one value of a tagged type: null, bool, 32- or 64-bit signed integer, unsigned
 * 64-bit integer, string, or a map from string keys to Variants. All payload fields sit side by
 * side, and type_ picks the one that is read. A null Variant becomes an empty map the first time a
 * key is set or indexed mutably. Const lookups answer a shared null Variant for a missing key or a
 * non-map. Numeric reads convert between kinds with plain casts, and ToString renders maps as
 * quoted-key text.
 */
#include "base/variant/variant.h"

#include <limits>

namespace base {
namespace variant {

Variant::Variant() = default;

Variant::Variant(Type type) : type_(type) {
  if (type_ == kTypeMap) map_ = std::make_unique<Map>();
  // The map is allocated before this check, and only for kTypeMap, so an out-of-range type ends as
  // null with no map.
  if (type_ < kTypeNull || type_ > kTypeMap) type_ = kTypeNull;
}
Variant::Variant(bool value) : type_(kTypeBool), bool_(value) {}
Variant::Variant(std::int32_t value) : type_(kTypeInt32), int_(value) {}
Variant::Variant(std::int64_t value) : type_(kTypeInt64), int_(value) {}
Variant::Variant(std::uint64_t value) : type_(kTypeUint64), uint_(value) {}
Variant::Variant(const std::string& value) : type_(kTypeString), str_(value) {}
Variant::Variant(const char* value) : type_(kTypeString), str_(value ? value : "") {}

Variant::Variant(const Variant& other)
    : type_(other.type_), bool_(other.bool_), int_(other.int_), uint_(other.uint_), str_(other.str_) {
  // The map is copied deeply, so a copy and its source never share entries.
  if (other.map_) map_ = std::make_unique<Map>(*other.map_);
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      bool_(other.bool_),
      int_(other.int_),
      uint_(other.uint_),
      str_(std::move(other.str_)),
      map_(std::move(other.map_)) {
  // The source is reset to null because a kTypeMap source whose map_ was moved out would crash the
  // const operator[], which dereferences map_ for maps.
  other.Reset();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Building the deep copy first leaves *this untouched if copying the map throws.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    type_ = other.type_;
    bool_ = other.bool_;
    int_ = other.int_;
    uint_ = other.uint_;
    str_ = std::move(other.str_);
    map_ = std::move(other.map_);
    other.Reset();
  }
  return *this;
}

Variant::~Variant() = default;

void Variant::Reset() {
  type_ = kTypeNull;
  bool_ = false;
  int_ = 0;
  uint_ = 0;
  str_.clear();
  map_.reset();
}

bool Variant::Set(const std::string& key, const Variant& value) {
  // Only null converts to a map; any other non-map type answers false and stays unchanged.
  if (type_ == kTypeNull) *this = Variant(kTypeMap);
  if (type_ != kTypeMap) return false;
  (*map_)[key] = value;
  return true;
}

Variant& Variant::operator[](const std::string& key) {
  if (type_ == kTypeNull) *this = Variant(kTypeMap);
  if (type_ != kTypeMap) {
    // A write through the answer for a non-map is dropped into a per-thread scratch value, cleared
    // on each such call.
    static thread_local Variant scratch;
    scratch = Variant();
    return scratch;
  }
  return (*map_)[key];
}

const Variant& Variant::operator[](const std::string& key) const {
  // Allocated and never freed, so references to it stay valid even during static destruction.
  static const Variant* const kNull = new Variant();
  if (type_ != kTypeMap) return *kNull;
  auto it = map_->find(key);
  return it == map_->end() ? *kNull : it->second;
}

bool Variant::Has(const std::string& key) const { return type_ == kTypeMap && map_->count(key) != 0; }

std::int32_t Variant::GetInt32(const std::string& key, std::int32_t def) const {
  const Variant& v = (*this)[key];
  // AsInt32 narrows through AsInt64, so a Uint64 of 4294967297 (2^32+1) reads as 1.
  return v.IsInteger() ? v.AsInt32() : def;
}

std::uint64_t Variant::GetUint64(const std::string& key, std::uint64_t def) const {
  const Variant& v = (*this)[key];
  return v.IsInteger() ? v.AsUint64() : def;
}

std::string Variant::GetString(const std::string& key, const std::string& def) const {
  const Variant& v = (*this)[key];
  return v.IsString() ? v.str_ : def;
}

const char* Variant::GetCStr(const std::string& key, const char* def) const {
  const Variant& v = (*this)[key];
  return v.IsString() ? v.str_.c_str() : def;
}

const Variant::Map* Variant::GetMap() const { return type_ == kTypeMap ? map_.get() : nullptr; }

bool Variant::AsBoolean() const {
  switch (type_) {
    case kTypeBool:
      return bool_;
    case kTypeInt32:
    case kTypeInt64:
      return int_ != 0;
    case kTypeUint64:
      return uint_ != 0;
    default:
      return false;
  }
}

std::int64_t Variant::AsInt64() const {
  switch (type_) {
    case kTypeBool:
      return bool_ ? 1 : 0;
    case kTypeInt32:
    case kTypeInt64:
      return int_;
    case kTypeUint64:
      // Values above INT64_MAX wrap, so 2^63 reads as INT64_MIN.
      return static_cast<std::int64_t>(uint_);
    default:
      return 0;
  }
}

std::int32_t Variant::AsInt32() const { return static_cast<std::int32_t>(AsInt64()); }

std::uint64_t Variant::AsUint64() const {
  // A negative signed value wraps, so -1 reads as 18446744073709551615.
  return type_ == kTypeUint64 ? uint_ : static_cast<std::uint64_t>(AsInt64());
}

std::string Variant::AsStr() const { return type_ == kTypeString ? str_ : std::string(); }

namespace {
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Only quote and backslash are escaped; control characters pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
}  // namespace

std::string Variant::ToString() const {
  switch (type_) {
    case kTypeNull:
      return std::string();
    case kTypeBool:
      return bool_ ? "true" : "false";
    case kTypeInt32:
    case kTypeInt64:
      return std::to_string(int_);
    case kTypeUint64:
      return std::to_string(uint_);
    case kTypeString:
      return str_;
    case kTypeMap: {
      std::string out = "{";
      bool first = true;
      for (const auto& entry : *map_) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, entry.first);
        out += ':';
        // Entry strings are quoted here, while a string's own ToString is unquoted; nested maps
        // recurse through ToString.
        if (entry.second.IsString()) {
          AppendQuoted(out, entry.second.str_);
        } else if (entry.second.IsNull()) {
          out += "null";
        } else {
          out += entry.second.ToString();
        }
      }
      return out + "}";
    }
  }
  // Reached only when type_ holds no listed enumerator.
  return std::string();
}

}  // namespace variant
}  // namespace base
