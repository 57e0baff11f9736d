// The scan model: configuration at start and on change, the kinds and keys it
// follows, its value and method ids, and the relay of verification results to
// the subscriber and to the application model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/scan_qrcode_model.h"
#include "qrlens_test_support.h"
#include "service/qrcode_service.h"

namespace qrlens_test {
namespace {

using scan_qrcode::ScanQrcodeModel;

// These are the ids of the model's show-entrance property, its verify method and its three events,
// as the tests below pass them to GetValue, Call and Subscribe.
constexpr int32_t kPropShowEntrance = 0x09d59c63;
constexpr int32_t kMethodVerifyQrcode = 0x01287775;
constexpr int32_t kEventShowEntranceChanged = 0x469b1d35;
constexpr int32_t kEventVerifySuccess = 0x043bc9d3;
constexpr int32_t kEventVerifyFailed = 0x2af701ec;
const char kUpdateConfig[] = "scan_qrcode::ScanQrcodeModel::UpdateConfig";

class ScanModelTest : public QrlensTest {
 protected:
  // The fake installed as application model 1000027 receives the verification results the model
  // relays and is the source of request events.
  void SetUp() override {
    QrlensTest::SetUp();
    relay_ = std::make_shared<AppModel>();
    framework::host::InstallAppRuntime({{1000027, relay_}});
  }
  void TearDown() override {
    // The model is built on the framework thread, so teardown releases it there too, before
    // QrlensTest::TearDown runs.
    OnFramework([this] { model_.reset(); });
    QrlensTest::TearDown();
  }

  // Builds the model on the framework thread and follows its entrance event.
  void MakeModel() {
    OnFramework([this] {
      model_ = std::make_shared<ScanQrcodeModel>();
      // Token 77 identifies this subscription. Each entrance event must carry a boolean, which is
      // appended to events_ for the steps to compare.
      model_->Subscribe(kEventShowEntranceChanged, 77, [this](const Variant* value) {
        ASSERT_NE(value, nullptr);
        ASSERT_TRUE(value->IsBool());
        events_.push_back(value->AsBoolean());
      });
    });
  }
  bool ShowEntrance() {
    Variant out;
    bool answered = false;
    // GetValue returns whether it knows the id; this property takes no parameter, hence the null.
    OnFramework([&] { answered = model_->GetValue(kPropShowEntrance, nullptr, &out); });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(out.IsBool());
    return out.AsBoolean();
  }

  std::shared_ptr<AppModel> relay_;
  std::shared_ptr<ScanQrcodeModel> model_;
  std::vector<bool> events_;
};

TEST_F(ScanModelTest, ConfigurationReadAtConstruction) {
  struct Case {
    const char* name;
    const char* stored;  // null: nothing under the key
    bool show;
    std::vector<LogLine> log;
  };
  // With no stored value the entrance is shown and nothing is logged. An object without a boolean
  // show_entrance also shows it, and text that does not parse logs at level 3 with the raw text.
  const Case cases[] = {
      {"none", nullptr, true, {}},
      {"false", R"({"show_entrance":false})", false, {{6, kUpdateConfig, "Using config: show_entrance=0"}}},
      {"true", R"({"show_entrance":true})", true, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"empty object", "{}", true, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"string member", R"({"show_entrance":"false"})", true, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"unparsable", "show_entrance=false", true, {{3, kUpdateConfig, "Decode config failed: show_entrance=false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the model first makes each case construct a new one, which reads the stored value
    // at construction.
    OnFramework([this] { model_.reset(); });
    if (c.stored) {
      parlanesdk::host::SetConfigureValue("scan_qrcode", c.stored);
    } else {
      parlanesdk::host::ClearConfigureValue("scan_qrcode");
    }
    log().Clear();
    MakeModel();
    EXPECT_EQ(ShowEntrance(), c.show);
    EXPECT_EQ(log().ModuleLines(), c.log);
  }
}

TEST_F(ScanModelTest, UpdateConfigFiresOnlyOnAChangedBoolean) {
  MakeModel();
  struct Step {
    const char* name;
    std::string text;  // "<null>": a null text
    std::vector<bool> events;
    std::vector<LogLine> log;
  };
  // An event fires only when the applied boolean differs from the current one. After "true", an
  // empty object, a string or number member, or a non-object all apply true silently. Text that
  // fails to parse, including empty or null text, changes nothing.
  const std::vector<Step> steps = {
      {"false", R"({"show_entrance":false})", {false}, {{6, kUpdateConfig, "Using config: show_entrance=0"}}},
      {"false again", R"({"show_entrance":false,"x":1})", {}, {{6, kUpdateConfig, "Using config: show_entrance=0"}}},
      {"true", R"({"show_entrance":true})", {true}, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"empty object", "{}", {}, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"string member", R"({"show_entrance":"false"})", {}, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"number member", R"({"show_entrance":0})", {}, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"not an object", "false", {}, {{6, kUpdateConfig, "Using config: show_entrance=1"}}},
      {"unparsable", "{show_entrance:false}", {}, {{3, kUpdateConfig, "Decode config failed: {show_entrance:false}"}}},
      {"empty text", "", {}, {{3, kUpdateConfig, "Decode config failed: "}}},
      {"null text", "<null>", {}, {{3, kUpdateConfig, "Decode config failed: nullptr"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    events_.clear();
    log().Clear();
    OnFramework([&] {
      if (s.text == "<null>") {
        // A null pointer with length 5 must not be read, and the failure log prints "nullptr"
        // instead.
        model_->UpdateConfig(nullptr, 5);
      } else {
        model_->UpdateConfig(s.text.data(), static_cast<uint32_t>(s.text.size()));
      }
    });
    EXPECT_EQ(events_, s.events);
    EXPECT_EQ(log().ModuleLines(), s.log);
  }
}

TEST_F(ScanModelTest, UpdateConfigReadsOnlyTheGivenLength) {
  MakeModel();
  // Neither text ends where its length ends; nothing past it may be read.
  const char applied[] = R"({"show_entrance":false}trailing)";
  const char broken[] = R"({"show_entrance":fa)";
  OnFramework([&] {
    // The given length, 23, covers {"show_entrance":false} and stops before "trailing", so the
    // text parses and false is applied.
    model_->UpdateConfig(applied, static_cast<uint32_t>(std::strlen(R"({"show_entrance":false})")));
    // Length 5 covers only {"sho, which is exactly what the failure log then shows.
    model_->UpdateConfig(broken, 5);
  });
  EXPECT_EQ(events_, std::vector<bool>{false});
  EXPECT_TRUE(log().Has({3, kUpdateConfig, R"(Decode config failed: {"sho)"}));
}

TEST_F(ScanModelTest, OnlyAddedOrUpdatedChangesOfItsOwnKeyApply) {
  struct Case {
    const char* key;
    int32_t kind;
    bool applies;
  };
  // Of kinds 0 to 5, only 2 and 4 apply, and only for the exact key "scan_qrcode". A prefix, a
  // longer key, other letter case and an empty key are all ignored.
  const Case cases[] = {
      {"scan_qrcode", 2, true},   {"scan_qrcode", 4, true},   {"scan_qrcode", 0, false},
      {"scan_qrcode", 1, false},  {"scan_qrcode", 3, false},  {"scan_qrcode", 5, false},
      {"scan_qrcod", 2, false},   {"scan_qrcode_", 4, false}, {"SCAN_QRCODE", 2, false},
      {"", 4, false},
  };
  MakeModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " kind " + std::to_string(c.kind));
    // Resetting to true before each case means an applied false both fires an event and reads back
    // as false.
    OnFramework([this] { model_->UpdateConfig("{\"show_entrance\":true}", 22); });
    events_.clear();
    log().Clear();
    parlanesdk::host::FireConfigureChange(c.key, R"({"show_entrance":false})", c.kind);
    WaitIdle();
    EXPECT_EQ(events_, c.applies ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(ShowEntrance(), !c.applies);
  }
  // A change without a kind or a key is ignored.
  events_.clear();
  OnFramework([this] {
    const int32_t added = 2;
    // 23 is the length of the text; the first call lacks a kind pointer and the second lacks a
    // key.
    model_->OnConfigureValueChanged("scan_qrcode", R"({"show_entrance":false})", 23, nullptr);
    model_->OnConfigureValueChanged(nullptr, R"({"show_entrance":false})", 23, &added);
  });
  EXPECT_TRUE(events_.empty());
}

TEST_F(ScanModelTest, ValuesAndMethodsOtherThanItsOwnAnswerFalse) {
  MakeModel();
  OnFramework([this] {
    // The neighbouring ids and the method id tried here are not values, so GetValue answers false
    // and leaves out untouched.
    for (int32_t id : {0, 1, kPropShowEntrance - 1, kPropShowEntrance + 1, kMethodVerifyQrcode}) {
      SCOPED_TRACE(id);
      Variant out("untouched");
      EXPECT_FALSE(model_->GetValue(id, nullptr, &out));
      EXPECT_EQ(out.AsStr(), "untouched");
    }
    const Variant text("https://a.example/");
    // For these ids, including the property id, Call answers false and starts no request.
    for (int32_t method : {0, kPropShowEntrance, kMethodVerifyQrcode + 1}) {
      SCOPED_TRACE(method);
      EXPECT_FALSE(model_->Call(method, 5, &text, nullptr));
    }
  });
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
  EXPECT_TRUE(log().ModuleLines().empty());
}

TEST_F(ScanModelTest, ResultsGoToTheirSubscriberAndToTheApplicationModel) {
  MakeModel();
  std::vector<std::pair<std::string, Variant>> seen;  // "event/token", payload
  OnFramework([&] {
    // Both tokens subscribe to both events, so the four callbacks show that each result reaches
    // only the token it names.
    for (uint64_t token : {101u, 202u}) {
      for (int32_t event : {kEventVerifySuccess, kEventVerifyFailed}) {
        model_->Subscribe(event, token, [&seen, event, token](const Variant* value) {
          seen.emplace_back(std::to_string(event) + "/" + std::to_string(token), value ? *value : Variant());
        });
      }
    }
    scan_qrcode::VerifyQrcodeResultInfo success;
    success.url = "https://a.example/";
    success.code = 0;
    success.trust_type = 1;
    success.open_type = 0;
    success.warning_title = "t";
    success.warning_msg = "m";
    success.warning_confirm = "c";
    success.warning_cancel = "x";
    model_->OnVerifyQrcodeResult(&success, 202);
    scan_qrcode::VerifyQrcodeResultInfo failure;
    failure.url = "https://b.example/";
    // 5000000000 is outside the int32 range, so this checks that err_code is carried as int64
    // without truncation.
    failure.code = 5000000000;
    failure.message = "refused";
    failure.trust_type = 0;
    model_->OnVerifyQrcodeResult(&failure, 101);
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, std::to_string(kEventVerifySuccess) + "/202");
  const Variant& ok = seen[0].second;
  ASSERT_TRUE(ok.IsMap());
  // The success map has nine entries, including an empty "redirect" string that was never set and
  // the subscriber token as uint64.
  EXPECT_EQ(ok.GetMap()->size(), 9u);
  EXPECT_EQ(ok["trust_type"].GetType(), Variant::kTypeInt32);
  EXPECT_EQ(ok["trust_type"].AsInt32(), 1);
  EXPECT_EQ(ok["open_type"].GetType(), Variant::kTypeInt32);
  EXPECT_EQ(ok["open_type"].AsInt32(), 0);
  EXPECT_EQ(ok["redirect"].GetType(), Variant::kTypeString);
  EXPECT_EQ(ok["redirect"].AsStr(), "");
  EXPECT_EQ(ok["warning_title"].AsStr(), "t");
  EXPECT_EQ(ok["warning_msg"].AsStr(), "m");
  EXPECT_EQ(ok["warning_confirm"].AsStr(), "c");
  EXPECT_EQ(ok["warning_cancel"].AsStr(), "x");
  EXPECT_EQ(ok["url"].AsStr(), "https://a.example/");
  EXPECT_EQ(ok["subscriber_token"].GetType(), Variant::kTypeUint64);
  EXPECT_EQ(ok["subscriber_token"].AsUint64(), 202u);

  EXPECT_EQ(seen[1].first, std::to_string(kEventVerifyFailed) + "/101");
  const Variant& failed = seen[1].second;
  ASSERT_TRUE(failed.IsMap());
  // A failure carries only err_code, err_msg and the token.
  EXPECT_EQ(failed.GetMap()->size(), 3u);
  EXPECT_EQ(failed["err_code"].GetType(), Variant::kTypeInt64);
  EXPECT_EQ(failed["err_code"].AsInt64(), 5000000000);
  EXPECT_EQ(failed["err_msg"].AsStr(), "refused");
  EXPECT_EQ(failed["subscriber_token"].AsUint64(), 101u);

  // The relay receives each result once, with the same map the subscriber saw: id 1 for success
  // and id 2 for failure, with no out value.
  ASSERT_EQ(relay_->received.size(), 2u);
  EXPECT_EQ(relay_->received[0].id, 1);
  EXPECT_EQ(relay_->received[0].param.ToString(), ok.ToString());
  EXPECT_FALSE(relay_->received[0].has_out);
  EXPECT_EQ(relay_->received[1].id, 2);
  EXPECT_EQ(relay_->received[1].param.ToString(), failed.ToString());

  const std::vector<LogLine> expected = {
      {6, "scan_qrcode::ScanQrcodeModel::OnVerifyQrcodeResult", "OnVerifyQrcodeResult info = 0 msg = "},
      {6, "scan_qrcode::ScanQrcodeModel::OnVerifyQrcodeResult", "OnVerifyQrcodeResult info = 5000000000 msg = refused"},
  };
  EXPECT_EQ(log().ModuleLines(), expected);
}

TEST_F(ScanModelTest, ARequestFromTheApplicationModelIsAnsweredBackToIt) {
  MakeModel();
  OnFramework([this] {
    // Event 0 from the application model asks for a verification, and the token travels with the
    // request and comes back in the answer.
    relay_->FireEvent(0, MapOf({{"url", Variant("https://c.example/q")}, {"subscriber_token", Variant(uint64_t{9})}}));
  });
  // Waits up to 60 seconds for the request to end, then lets its answer reach the relay before
  // checking.
  ASSERT_TRUE(parlanesdk::host::WaitForRequests(std::chrono::seconds(60)));
  WaitIdle();
  EXPECT_TRUE(log().Has({6, "scan_qrcode::VerifyQrcodeRequest::InitData",
                         "verify qrcode : qrcode=https://c.example/q, url=" + CheckDomainUrl()}));
  ASSERT_EQ(relay_->received.size(), 1u);
  EXPECT_EQ(relay_->received[0].id, 2);
  EXPECT_EQ(relay_->received[0].param.GetUint64("subscriber_token"), 9u);
  // The answer returns to the relay as a failure, id 2, carrying the request's token 9 and
  // err_code -1.
  EXPECT_EQ(relay_->received[0].param["err_code"].AsInt64(), -1);
}

TEST_F(ScanModelTest, DestructionUndoesRegistrationsAndKeepsAnotherModelAsDelegate) {
  // Each constructed model registers one configure delegate, and destroying it removes that
  // registration again.
  const int delegates_before = parlanesdk::host::ConfigureDelegateCount();
  MakeModel();
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), delegates_before + 1);
  std::shared_ptr<ScanQrcodeModel> second;
  OnFramework([&] {
    EXPECT_EQ(scan_qrcode::QrcodeService::GetInstance()->GetDelegate(), model_.get());
    // The newest model becomes the service's delegate. Destroying the older one leaves it in
    // place, and destroying the last clears it to null.
    second = std::make_shared<ScanQrcodeModel>();
    model_.reset();
    // The model that took the service over keeps it.
    EXPECT_EQ(scan_qrcode::QrcodeService::GetInstance()->GetDelegate(), second.get());
    second.reset();
    EXPECT_EQ(scan_qrcode::QrcodeService::GetInstance()->GetDelegate(), nullptr);
  });
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), delegates_before);
  // No longer subscribed: a request event reaches nobody.
  OnFramework([this] { relay_->FireEvent(0, MapOf({{"url", Variant("https://d.example/")}})); });
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
}

TEST_F(ScanModelTest, WithoutApplicationRuntimeItReadsNoConfigurationButStillRelaysResults) {
  // With no application runtime, no configure delegate is registered, so the stored false is never
  // read and the entrance stays shown.
  framework::host::RemoveAppRuntime();
  parlanesdk::host::SetConfigureValue("scan_qrcode", R"({"show_entrance":false})");
  const int delegates_before = parlanesdk::host::ConfigureDelegateCount();
  MakeModel();
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), delegates_before);
  EXPECT_TRUE(ShowEntrance());
  // A verification it sends comes back to whoever asked (here a refused
  // port: a transport failure), not dropped for want of a delegate.
  std::vector<Variant> failures;
  OnFramework([&] {
    EXPECT_EQ(scan_qrcode::QrcodeService::GetInstance()->GetDelegate(), model_.get());
    model_->Subscribe(kEventVerifyFailed, 55, [&failures](const Variant* value) {
      failures.push_back(value ? *value : Variant());
    });
    const Variant text("https://refused.example/");
    // Call returns true for the verify method, with subscriber token 55 passed as its second
    // argument.
    EXPECT_TRUE(model_->Call(kMethodVerifyQrcode, 55, &text, nullptr));
  });
  ASSERT_TRUE(parlanesdk::host::WaitForRequests(std::chrono::seconds(60)));
  WaitIdle();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["err_code"].AsInt64(), -1);
  EXPECT_EQ(failures[0]["subscriber_token"].AsUint64(), 55u);
  // The model is still the service delegate, so the service never logs that a delegate is missing.
  EXPECT_FALSE(log().Has({1, "scan_qrcode::QrcodeService::VerifyQrcode::<lambda_8682708df75b145af62ff656032a45ce>::operator ()",
                          "Please set delegate!"}));

  OnFramework([this] { model_.reset(); });
  framework::host::InstallAppRuntime({{1000027, relay_}});
  // With the configure service unavailable the result is the same: no configure delegate, the
  // default true, and the model still serves as the service delegate.
  parlanesdk::host::SetConfigureServiceAvailable(false);
  MakeModel();
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), delegates_before);
  EXPECT_TRUE(ShowEntrance());
  OnFramework([this] { EXPECT_EQ(scan_qrcode::QrcodeService::GetInstance()->GetDelegate(), model_.get()); });
}

}  // namespace
}  // namespace qrlens_test
