// Variants as JSON and back, as the scenario and the trace write them.
#pragma once

#include <nlohmann/json.hpp>

#include "base/variant/variant.h"

namespace qrlens_host {

// null, bool, integer (32 bits when it fits, else 64), text, object as map.
// Anything else (a fraction, an array) becomes null; the scenario parser
// refuses those before they get here.
base::variant::Variant ToVariant(const nlohmann::json& value);

// The natural JSON of a Variant: 64-bit integers as numbers, a map as an
// object (members in the map's order).
nlohmann::ordered_json ToJson(const base::variant::Variant& value);

}  // namespace qrlens_host
