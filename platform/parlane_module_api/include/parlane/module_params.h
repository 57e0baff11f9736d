// A module's configuration from what the application hands over at
// activation.
#pragma once

#include <memory>

#include "framework/module.h"

namespace parlane {

// `text` is the module parameter text, a JSON object ("{}" is a valid empty
// configuration). Empty when `text` is null or not a JSON object.
std::shared_ptr<framework::module::ModuleConfig> ParseModuleParams(const char* text);

// The configuration the application keeps for module `name`; empty when
// `name` is null or unknown.
std::shared_ptr<framework::module::ModuleConfig> GetModuleConfigByName(const char* name);

}  // namespace parlane
