/*
 * Turns scenario text into Steps, one per line that is neither blank nor a comment, and stops at
 * the first bad line. Each line is checked in a fixed order: a depth test with the base JSON
 * parser, a parse with nlohmann, a lookup of "do" in Ops, a test that every other key is listed by
 * KeysOf for that Op, and then a Reader that pulls the typed members that Op needs into the Step.
 * IsVariantJson walks nested values so that only null, bool, integer, text and objects of these
 * pass.
 */
#include "scenario.h"

#include <map>
#include <set>
#include <sstream>

#include "base/json/json_value.h"

namespace qrlens_host {

namespace {

// Maps each accepted "do" text to its Op; a text not in this table makes ParseLine refuse the
// line.
const std::map<std::string, Op>& Ops() {
  static const std::map<std::string, Op> ops = {
      {"set", Op::kSet},
      {"activate", Op::kActivate},
      {"activate_by_name", Op::kActivateByName},
      {"config_change", Op::kConfigChange},
      {"switch", Op::kSwitch},
      {"tap", Op::kTap},
      {"action", Op::kAction},
      {"open_page", Op::kOpenPage},
      {"close_page", Op::kClosePage},
      {"scan", Op::kScan},
      {"host_verify", Op::kHostVerify},
      {"wait", Op::kWait},
      {"alert_button", Op::kAlertButton},
      {"deactivate", Op::kDeactivate},
  };
  return ops;
}

// The keys each step may carry besides "do".
const std::set<std::string>& KeysOf(Op op) {
  // Every Op has an entry here, so keys.at never meets an Op it lacks; an empty set means the step
  // takes nothing besides "do".
  static const std::map<Op, std::set<std::string>> keys = {
      {Op::kSet,
       {"in_meeting", "in_call", "camera", "config", "app_name", "uid", "token", "sign_key", "client_version"}},
      {Op::kActivate, {"params"}},
      {Op::kActivateByName, {"name"}},
      {Op::kConfigChange, {"key", "kind", "text"}},
      {Op::kSwitch, {"value"}},
      {Op::kTap, {"payload"}},
      {Op::kAction, {"vm", "id", "payload"}},
      {Op::kOpenPage, {}},
      {Op::kClosePage, {}},
      {Op::kScan, {"text", "from"}},
      {Op::kHostVerify, {"url", "subscriber_token"}},
      {Op::kWait, {}},
      {Op::kAlertButton, {"button"}},
      {Op::kDeactivate, {}},
  };
  return keys.at(op);
}

// Reads the members of one line; the first fault is kept in `error`.
class Reader {
 public:
  // Holds a reference, so the object must outlive the Reader. On a fault each getter records it
  // and returns a default (empty text, 0, nullopt or false), so ParseLine can read every member
  // and still report only the first fault.
  explicit Reader(const nlohmann::json& object) : object_(object) {}
  const std::string& error() const { return error_; }
  bool Has(const char* key) const { return object_.contains(key); }

  std::string Text(const char* key) {
    if (!Need(key)) return std::string();
    const nlohmann::json& v = object_[key];
    // A present member of another type, such as a number where a text is wanted, is a fault; the
    // empty string returned then goes nowhere, because the error makes the line fail.
    if (!v.is_string()) return Fail(std::string("\"") + key + "\" must be a text"), std::string();
    return v.get<std::string>();
  }
  std::optional<std::string> OptionalText(const char* key) {
    if (!Has(key)) return std::nullopt;
    return Text(key);
  }
  std::optional<bool> OptionalBool(const char* key) {
    if (!Has(key)) return std::nullopt;
    const nlohmann::json& v = object_[key];
    if (!v.is_boolean()) return Fail(std::string("\"") + key + "\" must be true or false"), std::nullopt;
    return v.get<bool>();
  }
  std::int32_t Int32(const char* key) {
    if (!Need(key)) return 0;
    const nlohmann::json& v = object_[key];
    // nlohmann stores non-negative integers as unsigned and negatives as signed, so each kind gets
    // its own range test: 3000000000 fails the unsigned test, -5 passes the signed one, and 1.5
    // fails is_number_integer.
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) ||
        (!v.is_number_unsigned() && (v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX))) {
      Fail(std::string("\"") + key + "\" must be a 32-bit integer");
      return 0;
    }
    return static_cast<std::int32_t>(v.get<std::int64_t>());
  }
  std::uint64_t Uint64(const char* key) {
    if (!Need(key)) return 0;
    const nlohmann::json& v = object_[key];
    // Only a negative signed value is refused, since any unsigned value fits: 18446744073709551615
    // passes and -1 fails.
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) {
      Fail(std::string("\"") + key + "\" must be an unsigned integer");
      return 0;
    }
    return v.get<std::uint64_t>();
  }
  // A member that travels as a Variant.
  bool Value(const char* key, bool required, nlohmann::json* out) {
    // An absent member is a fault only when required, as for switch's "value"; for tap and action
    // it just leaves has_value false.
    if (!Has(key)) {
      if (required) Need(key);
      return false;
    }
    if (!IsVariantJson(object_[key])) {
      Fail(std::string("\"") + key + "\" must be null, true/false, an integer, a text or an object of these");
      return false;
    }
    *out = object_[key];
    return true;
  }
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

 private:
  bool Need(const char* key) {
    if (Has(key)) return true;
    Fail(std::string("\"") + key + "\" is missing");
    return false;
  }

  const nlohmann::json& object_;
  std::string error_;
};

// The step of one line, or the reason it is bad.
std::string ParseLine(const std::string& line, Step* step) {
  // Values of a step are copied and walked recursively (IsVariantJson,
  // ToVariant): a line nested past the base library's bound is refused first.
  if (base::json::JsonValue().ParseFromJson(line.data(), line.size(), base::json::kJsonParseStrict, true) ==
      base::json::kJsonParseTooDeep) {
    // Reported before any other check, so such a line never reaches nlohmann or the recursive
    // walks.
    return "nested deeper than " + std::to_string(base::json::kJsonMaxDepth) + " levels";
  }
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded()) return "not JSON";
  if (!object.is_object()) return "not a JSON object";
  if (!object.contains("do") || !object["do"].is_string()) return "\"do\" must be a text";
  step->name = object["do"].get<std::string>();
  const auto op = Ops().find(step->name);
  if (op == Ops().end()) return "unknown \"do\": " + step->name;
  step->op = op->second;
  // Every key is checked against the Op's list before any value is read, so a misspelt key is
  // reported even when its value would be valid.
  for (const auto& member : object.items()) {
    if (member.key() != "do" && KeysOf(step->op).count(member.key()) == 0) {
      return "unknown key \"" + member.key() + "\" for \"" + step->name + "\"";
    }
  }
  Reader r(object);
  switch (step->op) {
    case Op::kSet: {
      SetFields& s = step->set;
      s.in_meeting = r.OptionalBool("in_meeting");
      s.in_call = r.OptionalBool("in_call");
      if (r.Has("camera")) {
        const std::string camera = r.Text("camera");
        // Only "grant" and "deny" are allowed; "grant" makes camera_grant true and "deny" makes it
        // false.
        if (r.error().empty() && camera != "grant" && camera != "deny") r.Fail("\"camera\" must be \"grant\" or \"deny\"");
        s.camera_grant = camera == "grant";
      }
      if (r.Has("config")) {
        // config_given records that the key was present, so a null config, which leaves config
        // unset, is told apart from no config key at all.
        s.config_given = true;
        if (!object["config"].is_null()) s.config = r.Text("config");
      }
      s.app_name = r.OptionalText("app_name");
      s.uid = r.OptionalText("uid");
      s.token = r.OptionalText("token");
      s.sign_key = r.OptionalText("sign_key");
      s.client_version = r.OptionalText("client_version");
      break;
    }
    case Op::kActivate:
      step->text = r.Text("params");
      break;
    case Op::kActivateByName:
      step->text = r.Text("name");
      break;
    case Op::kConfigChange:
      step->text = r.Text("key");
      step->number = r.Int32("kind");
      step->config_text = r.Text("text");
      break;
    case Op::kSwitch:
      step->has_value = r.Value("value", true, &step->value);
      break;
    case Op::kTap:
      step->has_value = r.Value("payload", false, &step->value);
      break;
    case Op::kAction:
      step->vm = r.Text("vm");
      // Tested only when vm was read as text without a fault; anything but "icon" or "page" is
      // refused.
      if (r.error().empty() && step->vm != "icon" && step->vm != "page") r.Fail("\"vm\" must be \"icon\" or \"page\"");
      step->number = r.Int32("id");
      step->has_value = r.Value("payload", false, &step->value);
      break;
    case Op::kScan:
      step->text = r.Text("text");
      step->number = r.Int32("from");
      break;
    case Op::kHostVerify:
      step->text = r.Text("url");
      step->subscriber_token = r.Uint64("subscriber_token");
      break;
    case Op::kAlertButton:
      step->number = r.Int32("button");
      break;
    case Op::kOpenPage:
    case Op::kClosePage:
    case Op::kWait:
    case Op::kDeactivate:
      break;
  }
  // An empty string means every member was read and the Step is complete.
  return r.error();
}

}  // namespace

// Recursive: a float or an array at any depth fails the whole value, so {"a":{"b":1.5}} is false,
// while an empty object is true.
bool IsVariantJson(const nlohmann::json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number_integer() || value.is_string()) return true;
  if (!value.is_object()) return false;
  for (const auto& member : value.items()) {
    if (!IsVariantJson(member.value())) return false;
  }
  return true;
}

bool ParseScenario(const std::string& text, std::vector<Step>* steps, std::string* error) {
  // Cleared first, so on failure the vector holds just the steps of the lines before the bad one.
  steps->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted for every physical line, skipped ones included, so the number in an error and in
    // Step::line matches the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    // A line of only spaces or tabs is skipped, and so is one whose first other character is '#',
    // such as "  # note".
    if (first == std::string::npos || line[first] == '#') continue;
    Step step;
    step.line = number;
    const std::string why = ParseLine(line, &step);
    if (!why.empty()) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

}  // namespace qrlens_host
