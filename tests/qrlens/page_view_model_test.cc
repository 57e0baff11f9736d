// The scanning page: its actions and analytics, the verification round with
// its loading state, and what each verdict opens, warns about or refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/scan_qrcode_model.h"
#include "parlane_test/scoped_env.h"
#include "qrlens_test_support.h"
#include "scan_qrcode_module.h"
#include "service/qrcode_service.h"
#include "viewmodel/scan_qrcode_view_model.h"

namespace qrlens_test {
namespace {

using scan_qrcode::ScanQrcodeViewModel;
using scan_qrcode::VerifyQrcodeResultInfo;

// Drives the scanning page view model through the host. SetUp installs an application runtime
// whose model 502 records scheme hand-offs, sets localized strings, activates and starts the
// module, points the QR service at the kept scan model and opens the page. Scan sends the verify
// action against a listener that never answers and then cancels the request, so the page stays
// verifying; Answer then gives a verdict to the scan model with the page's token, and the model
// routes it back to the page. Recorded properties, host calls, navigations, web pages, alerts and
// log lines are compared afterwards, and Clear empties them so each check sees only one step.
constexpr int32_t kPropLoadingUI = 852369;
constexpr int32_t kPropVerifyFailed = 501348;
constexpr int32_t kPropScannedText = 1072039;
const char kOpenUrl[] = "scan_qrcode::ScanQrcodeViewModel::OpenUrl";
const char kSuccess[] = "scan_qrcode::ScanQrcodeViewModel::OnEventVerifySuccess";
const char kScanEvent[] = "mainpage_scanqrcodepage_null_scanqrcode_null_null_result";
const char kPhotoEvent[] = "mainpage_scanqrcodepage_null_photoscan_null_null_result";

// Turns a recorded host call into its name followed by each argument as text; a map argument is
// rendered whole with ToString, so a properties map compares as one string.
std::vector<std::string> Texts(const HostCall& call) {
  std::vector<std::string> out{call.name};
  for (const Variant& arg : call.args) out.push_back(arg.IsMap() ? arg.ToString() : arg.AsStr());
  return out;
}

class PageTest : public QrlensTest {
 protected:
  void SetUp() override {
    QrlensTest::SetUp();
    scheme_ = std::make_shared<AppModel>();
    // Model 502 receives the scheme hand-offs that scheme_ records; a test that installs an empty
    // runtime removes it.
    framework::host::InstallAppRuntime({{502, scheme_}});
    framework::host::SetAssetLocalizedString(0x6148188b, "Checking the code");
    framework::host::SetAssetLocalizedString(0x376e0746, "One moment");
    framework::host::SetLocalizedString(0x2d3fa9a8, "The code could not be checked");
    OnFramework([] { Activate("{}"); });
    // StartModule returns the runtime an earlier test already started, or makes it now.
    runtime_ = framework::host::StartModule("scan_qrcode");
    ASSERT_NE(runtime_, nullptr);
    // The kept model may have been built by an earlier test of this program
    // without an application runtime, and so without taking the service.
    OnFramework([] {
      scan_qrcode::QrcodeService::GetInstance()->SetDelegate(
          static_cast<scan_qrcode::ScanQrcodeModel*>(scan_qrcode::GetScanQrcodeModel().get()));
    });
    Open();
  }
  void TearDown() override {
    // CloseViewModel releases vm_ through its address, so a test that closed the page itself
    // leaves vm_ empty and this step is skipped.
    if (vm_) framework::host::CloseViewModel(&vm_);
    QrlensTest::TearDown();
  }

  void Open() {
    vm_ = framework::host::OpenViewModel(runtime_, 0x389cdeb7, nullptr);
    ASSERT_NE(vm_, nullptr);
    page_ = static_cast<ScanQrcodeViewModel*>(vm_.get());
    // The token tells the scan model which page a verdict belongs to; once the page is closed, a
    // verdict for this token reaches nothing.
    token_ = scan_qrcode::TokenOf(page_);
  }
  void Action(int32_t action, const Variant& payload) {
    OnFramework([&] { page_->OnViewModelHandleAction(action, &payload); });
  }
  // A scan whose request is sent and then abandoned, so that the test gives
  // the verdict itself.
  void Scan(const std::string& text, int32_t from) {
    Action(855157, MapOf({{"ScanQrcodeVerifyQrcodeFields_kStringText", Variant(text)},
                          {"ScanQrcodeVerifyQrcodeFields_kIntegerFrom", Variant(from)}}));
    // Cancelling keeps the page in its verifying state instead of delivering an answer, and
    // WaitIdle lets the cancel settle before the next step.
    parlanesdk::host::CancelRequests();
    WaitIdle();
  }
  // The scan model hands the verdict to the page.
  void Answer(const VerifyQrcodeResultInfo& info) {
    OnFramework([&] {
      auto model = std::static_pointer_cast<scan_qrcode::ScanQrcodeModel>(scan_qrcode::GetScanQrcodeModel());
      model->OnVerifyQrcodeResult(&info, token_);
    });
  }
  // Code and message keep their defaults, 0 and empty, which the page takes as success: the model
  // logs "info = 0 msg = " and the page goes on to the trust and open type.
  static VerifyQrcodeResultInfo Verdict(int32_t trust_type, int32_t open_type, const std::string& redirect = "") {
    VerifyQrcodeResultInfo info;
    info.trust_type = trust_type;
    info.open_type = open_type;
    info.redirect = redirect;
    return info;
  }
  void Clear() {
    recorder().Clear();
    log().Clear();
    scheme_->received.clear();
  }
  // Collects the values set for one property id, in the order they were recorded.
  std::vector<Variant> Props(int32_t id) {
    std::vector<Variant> out;
    for (const auto& [prop, value] : recorder().props) {
      if (prop == id) out.push_back(value);
    }
    return out;
  }

  // Scans stay pending until the test answers them.
  SilentListener silent_;
  // silent_ is declared before connect_to_ and members are built in declaration order, so the
  // listener exists when its address is read; the environment points requests at it for the whole
  // test, unless a test overrides it with its own ScopedEnv.
  parlane_test::ScopedEnv connect_to_{"PARLANE_NET_CONNECT_TO", silent_.ConnectTo()};
  std::shared_ptr<AppModel> scheme_;
  framework::module::IModuleRuntime* runtime_ = nullptr;
  std::shared_ptr<framework::StatefulViewModel> vm_;
  ScanQrcodeViewModel* page_ = nullptr;
  uint64_t token_ = 0;
};

TEST_F(PageTest, ScanResultTextFollowsTrustOpenTypeAndUrl) {
  struct Case {
    int32_t trust_type;
    int32_t open_type;
    std::string url;
    std::string result;
  };
  const Case cases[] = {
      {2, 0, "https://a.example/p?q=1", "4"},
      {2, 1, "", "4"},
      {2, 9, "x", "4"},
      {0, 1, "https://a.example/", "1"},
      {1, 1, "https://a.example/", "1"},
      {0, 2, "https://a.example/", "2"},
      {1, 2, "https://a.example/", "3"},
      {5, 2, "https://a.example/", "2"},
      {0, 3, "https://a.example/", "5"},
      {1, -1, "https://a.example/", "5"},
      {0, 0, "parlane://join.example/meeting/123?pwd=9&x=1", "/join.example/meeting/123"},
      {1, 0, "https://host.example/path", "/host.example/path"},
      {0, 0, "s://h?", "/h"},
      {0, 0, "x://", "/"},
      {0, 0, "no scheme here", "unknown"},
      {0, 0, "", "unknown"},
      {0, 0, "a?b://c", "unknown"},
  };
  // Each source is scanned first so the page records it, then answered so the next Scan is not
  // refused as a duplicate; only source 1 (camera event) and 2 (album event) report, and 0 and 3
  // report nothing.
  for (int32_t from : {1, 2, 0, 3}) {
    Scan("scanned", from);
    Answer(Verdict(0, 1));  // ends the pending verification
    for (const Case& c : cases) {
      SCOPED_TRACE("from " + std::to_string(from) + " trust " + std::to_string(c.trust_type) + " open " +
                   std::to_string(c.open_type) + " url " + c.url);
      Clear();
      OnFramework([&] { page_->ReportScanResult(c.trust_type, c.open_type, c.url); });
      if (from == 1 || from == 2) {
        ASSERT_EQ(recorder().calls.size(), 1u);
        EXPECT_EQ(Texts(recorder().calls[0]),
                  (std::vector<std::string>{"analytics.utils.LogEventWithProperty",
                                            from == 1 ? kScanEvent : kPhotoEvent, "result", c.result}));
      } else {
        EXPECT_TRUE(recorder().calls.empty());
      }
    }
  }
}

// Each action reports its own event; integer payload values become texts such as "-3", a
// statistics_report_id is logged first as a plain event before the action's own event, and an
// unknown action without one reports nothing.
TEST_F(PageTest, ActionsReportTheirEvents) {
  struct Case {
    const char* name;
    int32_t action;
    Variant payload;
    std::vector<std::vector<std::string>> calls;
  };
  const std::vector<Case> cases = {
      {"enter page", 756496, MapOf({{"ScanQrcodeReportEnterPageFields_kIntegerIsAuthorize", Variant(1)}}),
       {{"analytics.utils.LogEventWithProperty", "mainpage_null_null_scanqrcode_null_null_click", "is_authorize",
         "1"}}},
      {"photo scan result", 111762, Variant(),
       {{"analytics.utils.LogEventWithProperty", "mainpage_scanqrcodepage_null_photoscan_null_null_result", "result",
         "0"}}},
      {"back", 718656, Variant(),
       {{"analytics.utils.LogEvent", "mainpage_scanqrcodepage_null_back_null_null_click"}}},
      {"flash click", 818601, Variant(-3),
       {{"analytics.utils.LogEventWithProperty", "mainpage_scanqrcodepage_null_flash_null_null_click", "result",
         "-3"}}},
      {"authorization popup", 872129,
       MapOf({{"ScanQrcodeReportMediaAccessibleFields_kIntegerPopupsType", Variant(2)},
              {"ScanQrcodeReportMediaAccessibleFields_kIntegerAuthorizedType", Variant(1)},
              {"ScanQrcodeReportMediaAccessibleFields_kIntegerOperateType", Variant(30)}}),
       {{"analytics.utils.LogEventWithProperties",
         "mainpage_scanqrcodepage_null_authorizationpopups_null_null_operate",
         MapOf({{"popups_type", Variant("2")}, {"authorized_type", Variant("1")}, {"operate_type", Variant("30")}})
             .ToString()}}},
      {"album click", 936325, MapOf({{"ScanQrcodeReportClickAlbumFields_kIntegerIsAuthorize", Variant(0)}}),
       {{"analytics.utils.LogEventWithProperty", "mainpage_scanqrcodepage_null_photoscan_null_null_click",
         "is_authorize", "0"}}},
      {"flash show", 1092206, Variant(),
       {{"analytics.utils.LogEvent", "mainpage_scanqrcodepage_null_flash_null_show_null"}}},
      {"statistics id on another action", 4242, MapOf({{"statistics_report_id", Variant("page_custom_id")}}),
       {{"analytics.utils.LogEvent", "page_custom_id"}}},
      {"statistics id first, then the action", 718656, MapOf({{"statistics_report_id", Variant("sid")}}),
       {{"analytics.utils.LogEvent", "sid"},
        {"analytics.utils.LogEvent", "mainpage_scanqrcodepage_null_back_null_null_click"}}},
      {"unknown action", 4242, MapOf({{"x", Variant(1)}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Action(c.action, c.payload);
    std::vector<std::vector<std::string>> calls;
    for (const HostCall& call : recorder().calls) calls.push_back(Texts(call));
    EXPECT_EQ(calls, c.calls);
    // LogEventWithProperties gets its properties as a map of texts.
    for (const HostCall& call : recorder().calls) {
      if (call.name == "analytics.utils.LogEventWithProperties") {
        ASSERT_EQ(call.args.size(), 2u);
        ASSERT_TRUE(call.args[1].IsMap());
        for (const auto& [key, value] : *call.args[1].GetMap()) EXPECT_TRUE(value.IsString()) << key;
      }
    }
  }
}

TEST_F(PageTest, AttachSubscribesAndShowsDetachHidesAndStopsListening) {
  // Opening the page in SetUp attached it, which shows it.
  EXPECT_TRUE(vm_->IsVisible());
  Scan("https://a.example/", 1);
  framework::host::CloseViewModel(&vm_);
  // The closed page's token gets no more results; nothing is shown.
  Clear();
  OnFramework([&] {
    VerifyQrcodeResultInfo info = Verdict(0, 1);
    std::static_pointer_cast<scan_qrcode::ScanQrcodeModel>(scan_qrcode::GetScanQrcodeModel())
        ->OnVerifyQrcodeResult(&info, token_);
  });
  EXPECT_TRUE(recorder().props.empty());
  EXPECT_TRUE(recorder().navigations.empty());
}

// The first scan shows loading with the localized title and message, from-album false for source
// 1, and logs the request URL; a second scan while that one is pending logs "verify duplicate" at
// level 4, keeps the first text and source and sets no property; the answer then hides loading.
TEST_F(PageTest, AVerificationShowsLoadingAndRefusesADuplicateWhilePending) {
  Clear();
  Scan("https://a.example/x", 1);
  EXPECT_TRUE(page_->is_verifying());
  EXPECT_TRUE(log().Has({6, "scan_qrcode::VerifyQrcodeRequest::InitData",
                         "verify qrcode : qrcode=https://a.example/x, url=" + CheckDomainUrl()}));
  std::vector<Variant> loading = Props(kPropLoadingUI);
  ASSERT_EQ(loading.size(), 1u);
  EXPECT_EQ(loading[0].ToString(),
            MapOf({{"ScanQrcodeLoadingUIUpdateFields_kBooleanShow", Variant(true)},
                   {"ScanQrcodeLoadingUIUpdateFields_kStringTitle", Variant("Checking the code")},
                   {"ScanQrcodeLoadingUIUpdateFields_kStringMessage", Variant("One moment")},
                   {"ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum", Variant(false)}})
                .ToString());

  Clear();
  Scan("https://other.example/", 2);
  EXPECT_EQ(log().ModuleLines(),
            std::vector<LogLine>({{4, "scan_qrcode::ScanQrcodeViewModel::HandleVerifyQrcode", "verify duplicate"}}));
  EXPECT_EQ(page_->scanned(), "https://a.example/x");
  EXPECT_EQ(page_->scanned_from(), 1);
  EXPECT_TRUE(recorder().props.empty());

  Answer(Verdict(0, 1));
  EXPECT_FALSE(page_->is_verifying());
  loading = Props(kPropLoadingUI);
  ASSERT_EQ(loading.size(), 1u);
  EXPECT_FALSE(loading[0]["ScanQrcodeLoadingUIUpdateFields_kBooleanShow"].AsBoolean());
}

TEST_F(PageTest, AnAlbumScanSetsTheFromAlbumFlagAndReportsPhotoscan) {
  Clear();
  Scan("https://a.example/", 2);
  std::vector<Variant> loading = Props(kPropLoadingUI);
  ASSERT_EQ(loading.size(), 1u);
  EXPECT_TRUE(loading[0]["ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum"].AsBoolean());
  Answer(Verdict(0, 1));
  const std::vector<HostCall> analytics = recorder().Analytics();
  ASSERT_EQ(analytics.size(), 1u);
  EXPECT_EQ(Texts(analytics[0]),
            (std::vector<std::string>{"analytics.utils.LogEventWithProperty", kPhotoEvent, "result", "1"}));
}

// With connections refused the request fails for real rather than being cancelled; the page ends
// idle with code -1 as a 32-bit integer and some message, after waiting at most 60 seconds for the
// request.
TEST_F(PageTest, ARefusedRequestEndsInTheFailureProperty) {
  parlane_test::ScopedEnv refused("PARLANE_NET_CONNECT_TO", RefusedConnectTo());
  Clear();
  Action(855157, MapOf({{"ScanQrcodeVerifyQrcodeFields_kStringText", Variant("https://a.example/")},
                        {"ScanQrcodeVerifyQrcodeFields_kIntegerFrom", Variant(1)}}));
  ASSERT_TRUE(parlanesdk::host::WaitForRequests(std::chrono::seconds(60)));
  WaitIdle();
  EXPECT_FALSE(page_->is_verifying());
  const std::vector<Variant> failed = Props(kPropVerifyFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode"].GetType(), Variant::kTypeInt32);
  EXPECT_EQ(failed[0]["ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode"].AsInt32(), -1);
  EXPECT_FALSE(failed[0]["ScanQrcodeVerifyQrcodeFailedFields_kStringMessage"].AsStr().empty());
}

// A non-zero code is a failure: loading is hidden once, the failure property carries the code as a
// 32-bit integer and the verdict's message, or the localized fallback when that message is empty,
// and nothing opens or reports.
TEST_F(PageTest, FailuresSetTheFailurePropertyWithTheFallbackMessage) {
  struct Case {
    const char* name;
    int64_t code;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"with message", 4001, "link blocked", "link blocked"},
      {"without message", 500, "", "The code could not be checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scan("https://a.example/", 1);
    Clear();
    VerifyQrcodeResultInfo info = Verdict(0, 1);
    info.code = c.code;
    info.message = c.message;
    Answer(info);
    EXPECT_FALSE(page_->is_verifying());
    EXPECT_EQ(Props(kPropLoadingUI).size(), 1u);
    const std::vector<Variant> failed = Props(kPropVerifyFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].ToString(),
              MapOf({{"ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode", Variant(static_cast<int32_t>(c.code))},
                     {"ScanQrcodeVerifyQrcodeFailedFields_kStringMessage", Variant(c.shown)}})
                  .ToString());
    EXPECT_TRUE(recorder().navigations.empty());
    EXPECT_TRUE(recorder().Analytics().empty());
  }
}

// Trust 0 opens the redirect when there is one, else the scanned URL; trust 2 opens only the
// redirect, so an empty one logs "url is empty!" and opens nothing; trust 3 opens nothing yet
// still reports. Open type 0 hands the URL to the scheme model, 1 opens the web view with the URL
// as a parameter, 2 goes home and then opens the web page in the app.
TEST_F(PageTest, TrustedLinksOpenByTheirOpenType) {
  const std::string scanned = "parlane://join.example/m/1?pwd=2";
  struct Case {
    const char* name;
    int32_t trust_type;
    int32_t open_type;
    std::string redirect;
    std::string opened;  // the url opened, "" when nothing opens
    std::string result;
  };
  const Case cases[] = {
      {"scheme", 0, 0, "", scanned, "/join.example/m/1"},
      {"web view", 0, 1, "", scanned, "1"},
      {"web page from home", 0, 2, "", scanned, "2"},
      {"trusted with redirect", 0, 1, "https://r.example/", "https://r.example/", "1"},
      {"redirect verdict", 2, 1, "https://r.example/", "https://r.example/", "4"},
      {"redirect verdict, empty redirect", 2, 1, "", "", "4"},
      {"unknown open type", 0, 7, "", "", "5"},
      {"unknown trust type", 3, 1, "", "", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scan(scanned, 1);
    Clear();
    Answer(Verdict(c.trust_type, c.open_type, c.redirect));
    std::vector<LogLine> expected = {
        {6, "scan_qrcode::ScanQrcodeModel::OnVerifyQrcodeResult", "OnVerifyQrcodeResult info = 0 msg = "},
        {6, kSuccess,
         "trust_type = " + std::to_string(c.trust_type) + "  open_type = " + std::to_string(c.open_type)}};
    // This mirrors the page: only trust 0 and 2 reach OpenUrl; for open type 7 OpenUrl logs the
    // URL but no branch opens it.
    const bool opens_something = c.trust_type == 0 || c.trust_type == 2;
    if (opens_something) {
      const std::string url = c.trust_type == 2 ? c.redirect : (c.redirect.empty() ? scanned : c.redirect);
      expected.push_back(
          {6, kOpenUrl, "open scanned qrcode web url: " + url + ", openType: " + std::to_string(c.open_type)});
      if (url.empty()) expected.push_back({3, kOpenUrl, "url is empty!"});
    }
    EXPECT_EQ(log().ModuleLines(), expected);

    const auto& navs = recorder().navigations;
    if (c.opened.empty()) {
      EXPECT_TRUE(navs.empty());
      EXPECT_TRUE(scheme_->received.empty());
      EXPECT_TRUE(recorder().web_pages.empty());
    } else if (c.open_type == 0) {
      ASSERT_EQ(navs.size(), 1u);
      EXPECT_EQ(navs[0].route, "parlane://page/scan_qrcode");
      EXPECT_EQ(navs[0].navigation, "navgitaion_none");
      EXPECT_EQ(navs[0].flags, 32);
      EXPECT_FALSE(navs[0].has_params);
      ASSERT_EQ(scheme_->received.size(), 1u);
      EXPECT_EQ(scheme_->received[0].id, 1);
      EXPECT_FALSE(scheme_->received[0].has_out);
      const Variant& hand_off = scheme_->received[0].param;
      EXPECT_EQ(hand_off.ToString(),
                MapOf({{"event_id", Variant(80)}, {"scheme_url", Variant(c.opened)}}).ToString());
      // The hand-off's event id must be a 32-bit integer, not only equal to 80.
      EXPECT_EQ(hand_off["event_id"].GetType(), Variant::kTypeInt32);
    } else if (c.open_type == 1) {
      ASSERT_EQ(navs.size(), 1u);
      EXPECT_EQ(navs[0].route, "parlane://page/webview");
      EXPECT_EQ(navs[0].navigation, "navgitaion_none");
      EXPECT_EQ(navs[0].flags, 3);
      ASSERT_TRUE(navs[0].has_params);
      EXPECT_EQ(navs[0].params.ToString(), MapOf({{"url", Variant(c.opened)}}).ToString());
    } else {
      ASSERT_EQ(navs.size(), 1u);
      EXPECT_EQ(navs[0].route, "parlane://page/home");
      EXPECT_EQ(navs[0].navigation, "navgitaion_home");
      EXPECT_EQ(navs[0].flags, 4);
      EXPECT_FALSE(navs[0].has_params);
      ASSERT_EQ(recorder().web_pages.size(), 1u);
      const WebPage& page = recorder().web_pages[0];
      EXPECT_EQ(page.url, c.opened);
      // The web page's context resolves back to this page's view model.
      EXPECT_EQ(framework::host::ViewModelOfContext(page.context), vm_.get());
      EXPECT_FALSE(page.flag);
      EXPECT_FALSE(page.has_params);
      EXPECT_TRUE(page.navigate_params.in_app);
      EXPECT_EQ(page.navigate_params.source, 0);
      EXPECT_EQ(page.navigate_params.title, "");
    }
    // Every navigation uses animation type and style 1 and is issued from this page.
    for (const Navigation& n : navs) {
      EXPECT_EQ(n.animation_type, 1);
      EXPECT_EQ(n.animation_style, 1);
      EXPECT_EQ(n.view_model, vm_.get());
    }
    const std::vector<HostCall> analytics = recorder().Analytics();
    ASSERT_EQ(analytics.size(), 1u);
    EXPECT_EQ(Texts(analytics[0]),
              (std::vector<std::string>{"analytics.utils.LogEventWithProperty", kScanEvent, "result", c.result}));
  }
}

// With no model 502 the scheme URL is logged as not opened and nothing navigates, while the
// analytics still report the path.
TEST_F(PageTest, WithoutTheSchemeModelASchemeLinkIsLoggedAndNotOpened) {
  framework::host::InstallAppRuntime({});
  Scan("parlane://join.example/m/1", 1);
  Clear();
  Answer(Verdict(0, 0));
  EXPECT_TRUE(log().Has({3, kOpenUrl, "scheme model not found, url not opened"}));
  EXPECT_TRUE(recorder().navigations.empty());
  const std::vector<HostCall> analytics = recorder().Analytics();
  ASSERT_EQ(analytics.size(), 1u);
  EXPECT_EQ(Texts(analytics[0]).back(), "/join.example/m/1");
}

// Trust 1 shows the verdict's warning texts in a non-modal, top-most alert and reports the explore
// event and result "3", opening nothing yet. Button 2 opens the URL as a web page from home and
// reports operate "1"; button 0 reports "0" and puts the scanned text back as a string property;
// button 1 and an unknown button 7 only report "0".
TEST_F(PageTest, AnUntrustedLinkIsWarnedAboutAndTheButtonDecides) {
  struct Case {
    int32_t button;
    std::string operate_type;
    bool opens;
    bool puts_text_back;
  };
  const Case cases[] = {{2, "1", true, false}, {0, "0", false, true}, {1, "0", false, false}, {7, "0", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Scan("https://warn.example/a?b=c", 1);
    Clear();
    VerifyQrcodeResultInfo info = Verdict(1, 2);
    info.warning_title = "Careful";
    info.warning_msg = "This link is not known";
    info.warning_confirm = "Open";
    info.warning_cancel = "Back";
    Answer(info);
    ASSERT_EQ(recorder().alerts.size(), 1u);
    const framework::host::AlertInfo& alert = recorder().alerts[0];
    EXPECT_EQ(alert.title, "Careful");
    EXPECT_EQ(alert.content, "This link is not known");
    EXPECT_EQ(alert.positive_text, "Open");
    EXPECT_EQ(alert.negative_text, "Back");
    EXPECT_FALSE(alert.modal);
    EXPECT_TRUE(alert.top_most);
    EXPECT_TRUE(recorder().navigations.empty());
    std::vector<std::vector<std::string>> analytics;
    for (const HostCall& call : recorder().Analytics()) analytics.push_back(Texts(call));
    EXPECT_EQ(analytics, (std::vector<std::vector<std::string>>{
                             {"analytics.utils.LogEvent", "mainpage_scanqrcodepage_null_safepopups_null_null_explore"},
                             {"analytics.utils.LogEventWithProperty", kScanEvent, "result", "3"}}));

    Clear();
    // The last alert is the one just shown; WaitIdle lets the page's handler for the press run
    // before the checks.
    ASSERT_TRUE(framework::host::PressAlertButton(framework::host::LastAlertId(), c.button));
    WaitIdle();
    ASSERT_FALSE(recorder().Analytics().empty());
    EXPECT_EQ(Texts(recorder().Analytics()[0]),
              (std::vector<std::string>{"analytics.utils.LogEventWithProperty",
                                        "mainpage_scanqrcodepage_null_safepopups_null_null_operate", "operate_type",
                                        c.operate_type}));
    EXPECT_EQ(recorder().Analytics().size(), 1u);
    if (c.opens) {
      ASSERT_EQ(recorder().navigations.size(), 1u);
      EXPECT_EQ(recorder().navigations[0].route, "parlane://page/home");
      ASSERT_EQ(recorder().web_pages.size(), 1u);
      EXPECT_EQ(recorder().web_pages[0].url, "https://warn.example/a?b=c");
    } else {
      EXPECT_TRUE(recorder().navigations.empty());
      EXPECT_TRUE(recorder().web_pages.empty());
    }
    const std::vector<Variant> text = Props(kPropScannedText);
    if (c.puts_text_back) {
      ASSERT_EQ(text.size(), 1u);
      EXPECT_EQ(text[0].GetType(), Variant::kTypeString);
      EXPECT_EQ(text[0].AsStr(), "https://warn.example/a?b=c");
    } else {
      EXPECT_TRUE(text.empty());
    }
  }
}

// The alert outlives the page: the view model has expired when the button is pressed, so the press
// holds no strong reference to it and produces no call, navigation or log line.
TEST_F(PageTest, APressAfterThePageIsGoneDoesNothing) {
  Scan("https://warn.example/", 1);
  VerifyQrcodeResultInfo info = Verdict(1, 1);
  Answer(info);
  const int64_t alert = framework::host::LastAlertId();
  ASSERT_NE(alert, 0);
  std::weak_ptr<framework::StatefulViewModel> weak = vm_;
  framework::host::CloseViewModel(&vm_);
  ASSERT_TRUE(weak.expired());
  Clear();
  ASSERT_TRUE(framework::host::PressAlertButton(alert, 2));
  WaitIdle();
  EXPECT_TRUE(recorder().calls.empty());
  EXPECT_TRUE(recorder().navigations.empty());
  EXPECT_TRUE(log().ModuleLines().empty());
}

}  // namespace
}  // namespace qrlens_test
