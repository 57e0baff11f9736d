// The home-screen icon: its visibility by the scan model and the
// application's switch, and a tap in a call, in a meeting, or with the camera
// granted or refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/scan_qrcode_model.h"
#include "qrlens_test_support.h"
#include "scan_qrcode_module.h"
#include "viewmodel/scan_qrcode_icon_view_model.h"

namespace qrlens_test {
namespace {

using scan_qrcode::ScanQrcodeIconViewModel;

// Module log lines name the function that wrote them, and kClick and kShow are compared against
// that field of each LogLine.
constexpr int32_t kPropPermissionGuide = 773132;
const char kClick[] = "scan_qrcode::ScanQrcodeIconViewModel::HandleActionClick";
const char kShow[] = "scan_qrcode::ScanQrcodeIconViewModel::ShowScanQRCodeEntranceIfNeed";

class IconTest : public QrlensTest {
 protected:
  // The three fake application models are installed under ids 514, 683 and 539 before the module
  // starts. The localized strings that the toasts and the camera guide read are seeded first so
  // the icon finds them.
  void SetUp() override {
    QrlensTest::SetUp();
    meeting_ = std::make_shared<AppModel>();
    call_ = std::make_shared<AppModel>();
    switch_ = std::make_shared<AppModel>();
    framework::host::InstallAppRuntime({{514, meeting_}, {683, call_}, {539, switch_}});
    framework::host::SetAssetLocalizedString(0x4bd8bd4c, "You are in a call");
    framework::host::SetAssetLocalizedString(0x76f0ad92, "You are in a meeting");
    framework::host::SetLocalizedString(0x983744c2, "first guide title");
    framework::host::SetLocalizedString(0xa1ac3535, "guide text");
    framework::host::SetLocalizedString(0xc253e1a4, "Camera access");
    framework::host::SetLocalizedString(0x26c9cfc3, "Settings");
    framework::host::SetLocalizedString(0x891aa327, "Not now");
    framework::host::SetLocalizedString(0xa702f8d9, "{app_name} needs the camera to scan codes");
    OnFramework([] { Activate("{}"); });
    ASSERT_NE(framework::host::StartModule("scan_qrcode"), nullptr);
    // Whatever an earlier test of this program left in the kept model.
    OnFramework([] {
      // The length 22 is exactly that of {"show_entrance":true}, which puts the kept model back to
      // showing the entrance.
      std::static_pointer_cast<scan_qrcode::ScanQrcodeModel>(scan_qrcode::GetScanQrcodeModel())
          ->UpdateConfig("{\"show_entrance\":true}", 22);
    });
    log().Clear();
    Mount();
  }
  void TearDown() override {
    // Unmounts only while the record still holds an extension or a view model;
    // ACameraAnswerAfterTheIconIsGoneOnlyLogs resets both itself.
    if (mounted_.extension || mounted_.view_model) parlane::host::UnmountExtension(&mounted_);
    QrlensTest::TearDown();
  }

  void Mount() {
    // Mounts the icon into the home top container. The cast relies on the mounted view model being
    // a ScanQrcodeIconViewModel, and icon_ is valid only while mounted_ holds it.
    mounted_ = parlane::host::MountExtension(framework::ExtensionInfo("extension:scan_qrcode.icon", "scan_qrcode"),
                                             "contributes:home.top_container", nullptr);
    ASSERT_NE(mounted_.extension, nullptr);
    ASSERT_NE(mounted_.view_model, nullptr);
    icon_ = static_cast<ScanQrcodeIconViewModel*>(mounted_.view_model.get());
  }
  void Tap(const Variant* payload) {
    OnFramework([&] { icon_->OnViewModelHandleAction(108621, payload); });
  }
  void Clear() {
    recorder().Clear();
    log().Clear();
  }

  std::shared_ptr<AppModel> meeting_, call_, switch_;
  parlane::host::MountedExtension mounted_;
  ScanQrcodeIconViewModel* icon_ = nullptr;
};

// Mount has already reported the icon as shown once and written one "show = true" line.
TEST_F(IconTest, VisibilityFollowsTheModelAndTheApplicationSwitch) {
  EXPECT_EQ(recorder().item_status, std::vector<bool>{true});
  EXPECT_EQ(log().ModuleLines(), std::vector<LogLine>({{6, kShow, "show = true"}}));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<bool> status;
  };
  // Each step lists the statuses it should push. A configuration equal to the current one reports
  // nothing, and switch event 2 or a switch value that is a number or text is ignored.
  const std::vector<Step> steps = {
      {"configuration hides", [] { parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":false})", 4); },
       {false}},
      {"equal configuration", [] { parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":false})", 2); },
       {}},
      {"switch shows", [this] { OnFramework([this] { switch_->FireEvent(1, Variant(true)); }); }, {true}},
      {"switch hides", [this] { OnFramework([this] { switch_->FireEvent(1, Variant(false)); }); }, {false}},
      {"switch with a number", [this] { OnFramework([this] { switch_->FireEvent(1, Variant(1)); }); }, {}},
      {"switch with text", [this] { OnFramework([this] { switch_->FireEvent(1, Variant("true")); }); }, {}},
      {"another switch event", [this] { OnFramework([this] { switch_->FireEvent(2, Variant(true)); }); }, {}},
      {"configuration shows", [] { parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":true})", 2); },
       {true}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    recorder().Clear();
    s.act();
    // WaitIdle lets any queued delivery reach the icon before its statuses are read.
    WaitIdle();
    EXPECT_EQ(recorder().item_status, s.status);
  }

  // Detached: neither source reaches the icon any more.
  parlane::host::UnmountExtension(&mounted_);
  recorder().Clear();
  // Both changes would alter the last status, true, so any report here would mean the icon was
  // still listening.
  parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":false})", 4);
  OnFramework([this] { switch_->FireEvent(1, Variant(true)); });
  EXPECT_TRUE(recorder().item_status.empty());
}

// The configuration changes while the icon is unmounted, so the status pushed at attach comes from
// the model's current value rather than from an event.
TEST_F(IconTest, HiddenByConfigurationAtAttach) {
  parlane::host::UnmountExtension(&mounted_);
  parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":false})", 4);
  Clear();
  Mount();
  EXPECT_EQ(recorder().item_status, std::vector<bool>{false});
  EXPECT_EQ(log().ModuleLines(), std::vector<LogLine>({{6, kShow, "show = false"}}));
}

TEST_F(IconTest, ATapChecksCallMeetingAndCamera) {
  struct Case {
    const char* name;
    bool in_meeting;
    bool in_call;
    bool grant;
    const char* toast;  // null: none
    const char* camera_log;  // null: camera not asked
  };
  // When in both a call and a meeting, the call toast wins. Any toast means the camera is never
  // asked, so only a free user reaches the camera.
  const Case cases[] = {
      {"in a call", false, true, true, "You are in a call", nullptr},
      {"in a meeting", true, false, true, "You are in a meeting", nullptr},
      {"in both", true, true, true, "You are in a call", nullptr},
      {"free, camera granted", false, false, true, nullptr, "camera access success"},
      {"free, camera refused", false, false, false, nullptr, "camera access fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fake answers by the method id the icon calls on it: 0 on the meeting model and 2 on the
    // call model.
    meeting_->answers = {{0, c.in_meeting}};
    call_->answers = {{2, c.in_call}};
    meeting_->received.clear();
    call_->received.clear();
    Clear();
    recorder().grant_camera = c.grant;
    Tap(nullptr);

    // Both models are asked exactly once per tap, even when one answer alone decides the case.
    // Only the meeting query carries an out value.
    ASSERT_EQ(meeting_->received.size(), 1u);
    EXPECT_EQ(meeting_->received[0].id, 0);
    EXPECT_FALSE(meeting_->received[0].has_param);
    EXPECT_TRUE(meeting_->received[0].has_out);
    ASSERT_EQ(call_->received.size(), 1u);
    EXPECT_EQ(call_->received[0].id, 2);
    EXPECT_FALSE(call_->received[0].has_param);
    EXPECT_FALSE(call_->received[0].has_out);

    // The first click line always reports both flags as 1 or 0, with this exact spacing. A camera
    // outcome line follows only when the camera was asked.
    std::vector<LogLine> expected = {{6, kClick,
                                      std::string("is_inmeeting: ") + (c.in_meeting ? "1" : "0") +
                                          "  is_calling = " + (c.in_call ? "1" : "0")}};
    if (c.camera_log) expected.push_back({6, kClick, c.camera_log});
    EXPECT_EQ(log().ModuleLines(), expected);

    if (c.toast) {
      ASSERT_EQ(recorder().toasts.size(), 1u);
      const Toast& t = recorder().toasts[0];
      EXPECT_EQ(t.type, 0);
      EXPECT_EQ(t.text, c.toast);
      EXPECT_EQ(t.duration_ms, 2000);
      EXPECT_EQ(t.position, 0);
      EXPECT_EQ(t.icon, "");
      EXPECT_EQ(t.extra, "");
      EXPECT_TRUE(recorder().camera_requests.empty());
    } else {
      EXPECT_TRUE(recorder().toasts.empty());
      EXPECT_EQ(recorder().camera_requests, std::vector<std::string>{"scan_qrcode_icon"});
    }
    // Only a granted camera opens the scan page, and it passes the mounted view model as the one
    // that navigates.
    if (c.camera_log && c.grant) {
      ASSERT_EQ(recorder().navigations.size(), 1u);
      const Navigation& n = recorder().navigations[0];
      EXPECT_EQ(n.route, "parlane://page/scan_qrcode");
      EXPECT_EQ(n.navigation, "navgitaion_none");
      EXPECT_EQ(n.flags, 1);
      EXPECT_FALSE(n.has_params);
      EXPECT_EQ(n.animation_type, 1);
      EXPECT_EQ(n.animation_style, 1);
      EXPECT_EQ(n.view_model, mounted_.view_model.get());
    } else {
      EXPECT_TRUE(recorder().navigations.empty());
    }
    // A refused camera sets exactly one property, the permission guide, and a null payload
    // produces no analytics event.
    EXPECT_EQ(recorder().props.size(), c.camera_log && !c.grant ? 1u : 0u);
    EXPECT_TRUE(recorder().Analytics().empty());
  }
}

TEST_F(IconTest, MissingStateModelsCountAsNotInAMeetingOrCall) {
  // Reinstalling the runtime with only the switch model removes the meeting and call models. Both
  // flags then read as 0, and the tap goes on to the camera.
  framework::host::InstallAppRuntime({{539, switch_}});
  Clear();
  Tap(nullptr);
  EXPECT_TRUE(log().Has({6, kClick, "is_inmeeting: 0  is_calling = 0"}));
  EXPECT_EQ(recorder().camera_requests, std::vector<std::string>{"scan_qrcode_icon"});
  EXPECT_TRUE(recorder().toasts.empty());
}

TEST_F(IconTest, RefusedCameraFillsTheGuideKeepingOtherKeys) {
  parlane::host::RegisterHostFunction("context.utils.GetAppName",
                                      [](const Variant*, int32_t, const int32_t*) { return Variant("Parlane"); });
  OnFramework([this] {
    // Seeds the guide with a stale title and an unrelated key. This shows that the refusal
    // rewrites the guide's own keys and leaves "extra" in place.
    icon_->SetPropValue(kPropPermissionGuide, MapOf({{"guide_title", Variant("old")}, {"extra", Variant("kept")}}));
  });
  Clear();
  recorder().grant_camera = false;
  Tap(nullptr);
  const Variant* guide = nullptr;
  OnFramework([&] { guide = icon_->PickPropValue(kPropPermissionGuide); });
  ASSERT_NE(guide, nullptr);
  ASSERT_TRUE(guide->IsMap());
  // "{app_name}" in the rationale is replaced by what the host's GetAppName returns, and "action"
  // holds the tap's action id.
  const Variant expected = MapOf({
      {"extra", Variant("kept")},
      {"guide_title", Variant("Camera access")},
      {"guide_text", Variant("guide text")},
      {"rationale_text", Variant("Parlane needs the camera to scan codes")},
      {"permission", Variant("android.permission.CAMERA")},
      {"confirm_button_text", Variant("Settings")},
      {"cancel_button_text", Variant("Not now")},
      {"action", Variant(108621)},
  });
  // Comparing the printed forms checks all contents at once. The type check below pins "action" to
  // int32, which the text alone may not show.
  EXPECT_EQ(guide->ToString(), expected.ToString());
  EXPECT_EQ((*guide)["action"].GetType(), Variant::kTypeInt32);
  std::vector<std::string> names;
  // Building the guide makes exactly one host call, the app-name lookup.
  for (const HostCall& call : recorder().calls) names.push_back(call.name);
  EXPECT_EQ(names, std::vector<std::string>{"context.utils.GetAppName"});
  ASSERT_EQ(recorder().props.size(), 1u);
  EXPECT_EQ(recorder().props[0].first, kPropPermissionGuide);
}

TEST_F(IconTest, WithoutAnAppNameTheRationaleGetsAnEmptyOne) {
  // No GetAppName handler is registered here, so the placeholder becomes empty and the rationale
  // starts with a space. The map has 7 keys because nothing was seeded.
  recorder().grant_camera = false;
  Tap(nullptr);
  const Variant* guide = nullptr;
  OnFramework([&] { guide = icon_->PickPropValue(kPropPermissionGuide); });
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ((*guide)["rationale_text"].AsStr(), " needs the camera to scan codes");
  EXPECT_EQ(guide->GetMap()->size(), 7u);
}

TEST_F(IconTest, StatisticsIdsOfMapPayloadsAreReported) {
  struct Case {
    const char* name;
    int32_t action;
    Variant payload;
    std::vector<std::string> events;
    bool taps;
  };
  // Only a map payload with a "statistics_report_id" member sends an event, and it does so for
  // action 5 as well as the tap. Only the tap action 108621 asks for the camera.
  const std::vector<Case> cases = {
      {"tap with an id", 108621, MapOf({{"statistics_report_id", Variant("home_scan_icon")}}), {"home_scan_icon"},
       true},
      {"tap without an id", 108621, MapOf({{"other", Variant("x")}}), {}, true},
      {"tap with a text payload", 108621, Variant("statistics_report_id"), {}, true},
      {"tap without payload", 108621, Variant(), {}, true},
      {"another action with an id", 5, MapOf({{"statistics_report_id", Variant("icon_shown")}}), {"icon_shown"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    OnFramework([&] { icon_->OnViewModelHandleAction(c.action, &c.payload); });
    std::vector<std::string> events;
    for (const HostCall& call : recorder().Analytics()) {
      EXPECT_EQ(call.name, "analytics.utils.LogEvent");
      ASSERT_EQ(call.args.size(), 1u);
      events.push_back(call.args[0].AsStr());
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(recorder().camera_requests.size(), c.taps ? 1u : 0u);
  }
}

TEST_F(IconTest, ACameraAnswerAfterTheIconIsGoneOnlyLogs) {
  // The weak pointer lets the test confirm below that nothing else keeps the view model alive once
  // the mount record drops it.
  std::weak_ptr<framework::StatefulViewModel> weak = mounted_.view_model;
  Clear();
  // The answer comes after the task that asked; the icon goes within it.
  OnFramework([this] {
    // The tap and the teardown run in one framework task, so the camera answer, delivered later,
    // finds the icon gone. Success is still logged, but no navigation follows.
    icon_->OnViewModelHandleAction(108621, nullptr);
    mounted_.view_model->OnViewDetached();
    mounted_.view_model.reset();
    mounted_.extension.reset();
  });
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log().Has({6, kClick, "camera access success"}));
  EXPECT_TRUE(recorder().navigations.empty());
}

}  // namespace
}  // namespace qrlens_test
