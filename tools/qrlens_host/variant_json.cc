/*
 * Converts between nlohmann JSON values and base Variants in both directions, recursing into
 * objects and maps.
 */
#include "variant_json.h"

#include <cstdint>

namespace qrlens_host {

using base::variant::Variant;

Variant ToVariant(const nlohmann::json& value) {
  if (value.is_boolean()) return Variant(value.get<bool>());
  // Unsigned values take the narrowest type that fits: 7 becomes Int32, 3000000000 becomes Int64,
  // and only values above INT64_MAX stay Uint64.
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT32_MAX)) return Variant(static_cast<std::int32_t>(v));
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Variant(static_cast<std::int64_t>(v));
    return Variant(v);
  }
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    // Signed values become Int32 when they fit and Int64 otherwise, as -3000000000 does.
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
    return Variant(v);
  }
  if (value.is_string()) return Variant(value.get<std::string>());
  if (value.is_object()) {
    Variant map(Variant::kTypeMap);
    for (const auto& member : value.items()) map.Set(member.key(), ToVariant(member.value()));
    return map;
  }
  return Variant();
}

nlohmann::ordered_json ToJson(const Variant& value) {
  switch (value.GetType()) {
    case Variant::kTypeNull:
      return nullptr;
    case Variant::kTypeBool:
      return value.AsBoolean();
    // Both widths leave as 64-bit numbers, so a round trip keeps the value but not whether it was
    // Int32 or Int64.
    case Variant::kTypeInt32:
    case Variant::kTypeInt64:
      return value.AsInt64();
    case Variant::kTypeUint64:
      return value.AsUint64();
    case Variant::kTypeString:
      return value.AsStr();
    case Variant::kTypeMap: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (const auto& member : *value.GetMap()) object[member.first] = ToJson(member.second);
      return object;
    }
  }
  return nullptr;
}

}  // namespace qrlens_host
