// The host's scenario reader: what each step carries, and the line number and
// reason of the first bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "variant_json.h"

namespace {

using qrlens_host::Op;
using qrlens_host::Step;

TEST(QrlensScenario, ReadsEveryStepAndSkipsBlankAndCommentLines) {
  const std::string text =
      "# a comment\n"
      "\n"
      "   \n"
      R"({"do":"set","in_meeting":true,"in_call":false,"camera":"deny","config":"{\"show_entrance\":false}","app_name":"A","uid":"u","token":"t","sign_key":"k","client_version":"1.2"})"
      "\n"
      R"({"do":"set","config":null})" "\n"
      R"({"do":"activate","params":"{}"})" "\n"
      R"({"do":"activate_by_name","name":"scan_qrcode"})" "\n"
      R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{}"})" "\n"
      R"({"do":"switch","value":"yes"})" "\n"
      R"({"do":"tap"})" "\n"
      R"({"do":"tap","payload":{"statistics_report_id":"x","n":5000000000}})" "\n"
      R"({"do":"action","vm":"page","id":756496,"payload":7})" "\r\n"
      R"({"do":"open_page"})" "\n"
      R"({"do":"close_page"})" "\n"
      R"({"do":"scan","text":"https://a.example","from":2})" "\n"
      R"({"do":"host_verify","url":"u","subscriber_token":18446744073709551615})" "\n"
      R"({"do":"wait"})" "\n"
      R"({"do":"alert_button","button":2})" "\n"
      R"({"do":"deactivate"})";
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(qrlens_host::ParseScenario(text, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 16u);

  EXPECT_EQ(steps[0].line, 4);
  EXPECT_EQ(steps[0].op, Op::kSet);
  EXPECT_EQ(steps[0].set.in_meeting, true);
  EXPECT_EQ(steps[0].set.in_call, false);
  // A camera value of "deny" is read as camera_grant being false.
  EXPECT_EQ(steps[0].set.camera_grant, false);
  EXPECT_TRUE(steps[0].set.config_given);
  // The config arrives as a JSON text holding JSON, and it is kept as that raw text without being
  // parsed.
  EXPECT_EQ(steps[0].set.config, std::string(R"({"show_entrance":false})"));
  EXPECT_EQ(steps[0].set.app_name, std::string("A"));
  EXPECT_EQ(steps[0].set.uid, std::string("u"));
  EXPECT_EQ(steps[0].set.token, std::string("t"));
  EXPECT_EQ(steps[0].set.sign_key, std::string("k"));
  EXPECT_EQ(steps[0].set.client_version, std::string("1.2"));

  // A config of null still counts as given but holds no value, which sets it apart from a config
  // that is left out. Keys left out, such as in_meeting here, stay empty.
  EXPECT_TRUE(steps[1].set.config_given);
  EXPECT_FALSE(steps[1].set.config.has_value());
  EXPECT_FALSE(steps[1].set.in_meeting.has_value());

  EXPECT_EQ(steps[2].op, Op::kActivate);
  // Activate's params, activate_by_name's name, config_change's key and scan's text all land in
  // the same text field. Kind, from, id and button land in number.
  EXPECT_EQ(steps[2].text, "{}");
  EXPECT_EQ(steps[3].op, Op::kActivateByName);
  EXPECT_EQ(steps[3].text, "scan_qrcode");
  EXPECT_EQ(steps[4].op, Op::kConfigChange);
  EXPECT_EQ(steps[4].text, "scan_qrcode");
  EXPECT_EQ(steps[4].number, 4);
  EXPECT_EQ(steps[4].config_text, "{}");
  EXPECT_EQ(steps[5].op, Op::kSwitch);
  EXPECT_TRUE(steps[5].has_value);
  EXPECT_EQ(steps[5].value, "yes");
  EXPECT_EQ(steps[6].op, Op::kTap);
  EXPECT_FALSE(steps[6].has_value);
  // This tap payload holds 5000000000, which is past the 32-bit range, and it is still accepted as
  // payload.
  EXPECT_TRUE(steps[7].has_value);
  EXPECT_EQ(steps[8].op, Op::kAction);
  EXPECT_EQ(steps[8].vm, "page");
  EXPECT_EQ(steps[8].number, 756496);
  // The action's payload lands in value, the same field a switch's value uses.
  EXPECT_EQ(steps[8].value, 7);
  EXPECT_EQ(steps[9].op, Op::kOpenPage);
  EXPECT_EQ(steps[10].op, Op::kClosePage);
  EXPECT_EQ(steps[11].op, Op::kScan);
  EXPECT_EQ(steps[11].text, "https://a.example");
  EXPECT_EQ(steps[11].number, 2);
  EXPECT_EQ(steps[12].op, Op::kHostVerify);
  // The largest 64-bit unsigned value, 2^64-1, must come back exactly.
  EXPECT_EQ(steps[12].subscriber_token, 18446744073709551615ull);
  EXPECT_EQ(steps[13].op, Op::kWait);
  EXPECT_EQ(steps[14].op, Op::kAlertButton);
  EXPECT_EQ(steps[14].number, 2);
  EXPECT_EQ(steps[15].op, Op::kDeactivate);
  EXPECT_EQ(steps[15].line, 19);
}

TEST(QrlensScenario, FirstBadLineIsNamedWithItsNumber) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"not json", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"go":"tap"})", "\"do\" must be a text"},
      {R"({"do":5})", "\"do\" must be a text"},
      {R"({"do":"dance"})", "unknown \"do\": dance"},
      {R"({"do":"tap","payloda":{}})", "unknown key \"payloda\" for \"tap\""},
      {R"({"do":"set","in_meeting":"yes"})", "\"in_meeting\" must be true or false"},
      {R"({"do":"set","camera":"maybe"})", "\"camera\" must be \"grant\" or \"deny\""},
      {R"({"do":"set","config":{}})", "\"config\" must be a text"},
      {R"({"do":"set","uid":7})", "\"uid\" must be a text"},
      {R"({"do":"activate"})", "\"params\" is missing"},
      {R"({"do":"activate","params":{}})", "\"params\" must be a text"},
      {R"({"do":"activate_by_name","name":null})", "\"name\" must be a text"},
      {R"({"do":"config_change","key":"scan_qrcode","kind":2.5,"text":"{}"})", "\"kind\" must be a 32-bit integer"},
      {R"({"do":"config_change","key":"scan_qrcode","kind":4294967296,"text":"{}"})",
       "\"kind\" must be a 32-bit integer"},
      {R"({"do":"config_change","key":"scan_qrcode","kind":4})", "\"text\" is missing"},
      {R"({"do":"switch"})", "\"value\" is missing"},
      {R"({"do":"switch","value":[true]})",
       "\"value\" must be null, true/false, an integer, a text or an object of these"},
      {R"({"do":"tap","payload":{"a":1.5}})",
       "\"payload\" must be null, true/false, an integer, a text or an object of these"},
      {R"({"do":"action","vm":"home","id":1})", "\"vm\" must be \"icon\" or \"page\""},
      {R"({"do":"action","vm":"page"})", "\"id\" is missing"},
      {R"({"do":"scan","text":"x","from":"1"})", "\"from\" must be a 32-bit integer"},
      {R"({"do":"host_verify","url":"x","subscriber_token":-1})", "\"subscriber_token\" must be an unsigned integer"},
      {R"({"do":"alert_button"})", "\"button\" is missing"},
      {R"({"do":"wait","for":1})", "unknown key \"for\" for \"wait\""},
  };
  for (const auto& c : cases) {
    std::vector<Step> steps;
    std::string error;
    const std::string text = std::string("# first\n{\"do\":\"wait\"}\n\n") + c.line + "\n{\"do\":\"dance\"}\n";
    EXPECT_FALSE(qrlens_host::ParseScenario(text, &steps, &error)) << c.line;
    EXPECT_EQ(error, std::string("line 4: ") + c.error) << c.line;
  }
}

TEST(QrlensScenario, ALineNestedTooDeepIsRefusedBeforeItIsWalked) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1";
  deep += std::string(100000, '}');
  const std::string text = "{\"do\":\"wait\"}\n{\"do\":\"tap\",\"payload\":" + deep + "}\n";
  std::vector<Step> steps;
  std::string error;
  EXPECT_FALSE(qrlens_host::ParseScenario(text, &steps, &error));
  EXPECT_EQ(error, "line 2: nested deeper than 256 levels");
}

// Each integer maps to the narrowest type that holds it: -5 fits in int32, 5000000000 needs int64,
// and 2^64-1 only fits in uint64.
TEST(QrlensScenario, JsonAndVariantsMapNaturally) {
  using base::variant::Variant;
  const auto json = nlohmann::json::parse(
      R"({"b":true,"i":-5,"big":5000000000,"huge":18446744073709551615,"s":"t","n":null,"m":{"k":1}})");
  const Variant v = qrlens_host::ToVariant(json);
  ASSERT_TRUE(v.IsMap());
  EXPECT_EQ(v["b"].GetType(), Variant::kTypeBool);
  EXPECT_EQ(v["i"].GetType(), Variant::kTypeInt32);
  EXPECT_EQ(v["big"].GetType(), Variant::kTypeInt64);
  EXPECT_EQ(v["huge"].GetType(), Variant::kTypeUint64);
  EXPECT_EQ(v["s"].GetType(), Variant::kTypeString);
  EXPECT_EQ(v["n"].GetType(), Variant::kTypeNull);
  EXPECT_TRUE(v["m"].IsMap());
  // The dump lists keys in sorted order because nlohmann::json keeps objects in sorted order by
  // default, so the order differs from the input.
  EXPECT_EQ(qrlens_host::ToJson(v).dump(),
            R"({"b":true,"big":5000000000,"huge":18446744073709551615,"i":-5,"m":{"k":1},"n":null,"s":"t"})");
  // A default-constructed Variant turns into JSON null.
  EXPECT_EQ(qrlens_host::ToJson(Variant()).dump(), "null");
}

}  // namespace
