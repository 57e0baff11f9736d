// Scenario files of qrlens_host: one JSON object per line, each with a key
// "do" naming a step; blank lines and lines starting with '#' are skipped.
// Every line is checked before anything is played, so a bad line stops the
// host before the module is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrlens_host {

enum class Op {
  kSet,
  kActivate,
  kActivateByName,
  kConfigChange,
  kSwitch,
  kTap,
  kAction,
  kOpenPage,
  kClosePage,
  kScan,
  kHostVerify,
  kWait,
  kAlertButton,
  kDeactivate,
};

// Host state that a "set" step changes; what it leaves out stays as it was.
struct SetFields {
  std::optional<bool> in_meeting;
  std::optional<bool> in_call;
  std::optional<bool> camera_grant;
  bool config_given = false;
  std::optional<std::string> config;  // empty: no configuration
  std::optional<std::string> app_name;
  std::optional<std::string> uid;
  std::optional<std::string> token;
  std::optional<std::string> sign_key;
  std::optional<std::string> client_version;
};

struct Step {
  int line = 0;
  Op op = Op::kWait;
  std::string name;  // the "do" text
  SetFields set;
  // activate: params; activate_by_name: name; config_change: key; scan: text;
  // host_verify: url.
  std::string text;
  std::string config_text;  // config_change: text
  std::string vm;           // action: "icon" or "page"
  // config_change: kind; action: id; scan: from; alert_button: button.
  std::int32_t number = 0;
  std::uint64_t subscriber_token = 0;
  // switch: value; tap and action: payload (when has_value).
  bool has_value = false;
  nlohmann::json value;
};

// The steps of `text`; false with "line N: why" in *error at the first bad line.
bool ParseScenario(const std::string& text, std::vector<Step>* steps, std::string* error);

// True when `value` can travel as a Variant: null, bool, integer, text, or an
// object of such values.
bool IsVariantJson(const nlohmann::json& value);

}  // namespace qrlens_host
