/*
 * Runs the scanning page and reports its analytics. Page actions arrive at
 * OnViewModelHandleAction. A verify action stores the scanned text and its source, calls the scan
 * model's verify method under this object's token, and shows loading. The model's success or
 * failure event, subscribed on attach, hides loading and then opens the link, opens the redirect,
 * shows a warning alert or publishes a failure property. While a verify is pending, the verifying
 * flag set by UpdateLoadingUI turns away a second one. scanned_text and from are kept for the
 * later event and the result report.
 */
#include "viewmodel/scan_qrcode_view_model.h"

#include <iomanip>
#include <memory>
#include <sstream>

#include "framework/module.h"
#include "logwriter/logwriter.h"
#include "model/scan_qrcode_model.h"
#include "parlane_common/utils.h"
#include "scan_qrcode_module.h"

namespace scan_qrcode {
namespace {

using framework::Variant;

// Localized texts of the page.
constexpr uint32_t kTextLoadingTitle = 0x6148188b;
constexpr uint32_t kTextLoadingMessage = 0x376e0746;
constexpr uint32_t kTextVerifyFailed = 0x2d3fa9a8;

// Lets handlers read fields from a null payload through one static empty Variant instead of
// dereferencing null.
const Variant& OrEmpty(const Variant* value) {
  static const Variant empty;
  return value ? *value : empty;
}

}  // namespace

void ReportEvent(const std::string& event) {
  const Variant args[] = {Variant(event)};
  // Only the event name is passed, with no properties.
  parlane_common::utils::Call("analytics.utils.LogEvent", args, 1, nullptr);
}

void ReportEventWithProperty(const std::string& event, const std::string& key, const std::string& value) {
  const Variant args[] = {Variant(event), Variant(key), Variant(value)};
  parlane_common::utils::Call("analytics.utils.LogEventWithProperty", args, 3, nullptr);
}

void ReportEventWithProperty(const std::string& event, const std::string& key, const char* value) {
  std::ostringstream text;
  // A null value is reported as an empty string.
  if (value) text << value;
  ReportEventWithProperty(event, key, text.str());
}

void ReportEventWithProperties(const std::string& event, const std::map<std::string, std::string>& properties) {
  Variant map(Variant::kTypeMap);
  // std::map keeps the keys sorted and unique, so each property appears once.
  for (const auto& [key, value] : properties) map.Set(key, Variant(value));
  const Variant args[] = {Variant(event), map};
  parlane_common::utils::Call("analytics.utils.LogEventWithProperties", args, 2, nullptr);
}

// A width of 0 prints the plain number. Otherwise it pads with zeros after any sign, so
// IntToString(-5, 4) gives "-005". Every caller here passes 0.
std::string IntToString(int32_t value, int32_t width) {
  std::ostringstream text;
  if (width != 0) text << std::setw(width) << std::setfill('0') << std::internal;
  text << value;
  return text.str();
}

void ReportStatisticsId(const Variant* payload) {
  // Only a map payload with this key is reported, and the id's string becomes the event name.
  if (payload && payload->IsMap() && payload->Has("statistics_report_id")) {
    ReportEvent(payload->GetCStr("statistics_report_id"));
  }
}

ScanQrcodeViewModel::ScanQrcodeViewModel() : parlane::AuthorizeViewModelT<framework::StatefulViewModel>(12) {}

ScanQrcodeViewModel::~ScanQrcodeViewModel() = default;

void ScanQrcodeViewModel::OnViewAttached(const Variant* params) {
  parlane::AuthorizeViewModelT<framework::StatefulViewModel>::OnViewAttached(params);
  // Before the runtime exists nothing is subscribed, and the page is not made visible.
  if (!ScanQrcodeModuleRuntime::GetInstance()) return;
  if (std::shared_ptr<framework::Model> model = GetScanQrcodeModel()) {
    RecordSubscribe(model, TokenOf(this));
    // Both handlers capture this; the Unsubscribe by this token in OnViewDetached removes them.
    model->Subscribe(kEventVerifySuccess, TokenOf(this), [this](const Variant* value) { OnEventVerifySuccess(value); });
    model->Subscribe(kEventVerifyFailed, TokenOf(this), [this](const Variant* value) { HandleVerifyFailed(value); });
  }
  // The page turns visible only after the subscriptions are in place, and detach turns it
  // invisible before unsubscribing.
  SetVisible(true);
}

void ScanQrcodeViewModel::OnViewDetached() {
  SetVisible(false);
  if (std::shared_ptr<framework::Model> model = GetScanQrcodeModel()) model->Unsubscribe(TokenOf(this));
  parlane::AuthorizeViewModelT<framework::StatefulViewModel>::OnViewDetached();
}

void ScanQrcodeViewModel::OnViewModelHandleAction(int32_t action, const Variant* payload) {
  ReportStatisticsId(payload);
  switch (action) {
    case kActionVerifyQrcode:
      HandleVerifyQrcode(payload);
      break;
    case kActionEnterPage:
      ReportEnterPage(payload);
      break;
    case kActionPhotoScanResult:
      // This action always reports result 0, whatever its payload.
      ReportEventWithProperty("mainpage_scanqrcodepage_null_photoscan_null_null_result", "result", "0");
      break;
    case kActionBackClick:
      ReportEvent("mainpage_scanqrcodepage_null_back_null_null_click");
      break;
    case kActionFlashClick:
      ReportFlashClick(payload);
      break;
    case kActionAuthorizationPopup:
      ReportMediaAccessible(payload);
      break;
    case kActionAlbumClick:
      ReportClickAlbum(payload);
      break;
    case kActionFlashShow:
      ReportEvent("mainpage_scanqrcodepage_null_flash_null_show_null");
      break;
    default:
      break;
  }
}

void ScanQrcodeViewModel::ReportEnterPage(const Variant* payload) {
  ReportEventWithProperty(
      "mainpage_null_null_scanqrcode_null_null_click", "is_authorize",
      IntToString(OrEmpty(payload).GetInt32("ScanQrcodeReportEnterPageFields_kIntegerIsAuthorize"), 0));
}

void ScanQrcodeViewModel::ReportClickAlbum(const Variant* payload) {
  ReportEventWithProperty(
      "mainpage_scanqrcodepage_null_photoscan_null_null_click", "is_authorize",
      IntToString(OrEmpty(payload).GetInt32("ScanQrcodeReportClickAlbumFields_kIntegerIsAuthorize"), 0));
}

void ScanQrcodeViewModel::ReportFlashClick(const Variant* payload) {
  // The flash payload is itself the number, not a map of fields.
  ReportEventWithProperty("mainpage_scanqrcodepage_null_flash_null_null_click", "result",
                          IntToString(OrEmpty(payload).AsInt32(), 0));
}

void ScanQrcodeViewModel::ReportMediaAccessible(const Variant* payload) {
  const Variant& fields = OrEmpty(payload);
  ReportEventWithProperties(
      "mainpage_scanqrcodepage_null_authorizationpopups_null_null_operate",
      {{"popups_type", IntToString(fields.GetInt32("ScanQrcodeReportMediaAccessibleFields_kIntegerPopupsType"), 0)},
       {"authorized_type",
        IntToString(fields.GetInt32("ScanQrcodeReportMediaAccessibleFields_kIntegerAuthorizedType"), 0)},
       {"operate_type",
        IntToString(fields.GetInt32("ScanQrcodeReportMediaAccessibleFields_kIntegerOperateType"), 0)}});
}

void ScanQrcodeViewModel::HandleVerifyQrcode(const Variant* payload) {
  // Repeated verify actions while loading are dropped. verifying is cleared only by
  // UpdateLoadingUI(false), which the success path and the failure path both call.
  if (verifying) {
    PLOG_FN(4, "scan_qrcode::ScanQrcodeViewModel::HandleVerifyQrcode") << "verify duplicate";
    return;
  }
  const Variant& fields = OrEmpty(payload);
  // Stored before the call because the success event arrives later and falls back to this text,
  // and ReportScanResult reads from.
  scanned_text = fields.GetString("ScanQrcodeVerifyQrcodeFields_kStringText");
  from = fields.GetInt32("ScanQrcodeVerifyQrcodeFields_kIntegerFrom");

  // Without the scan model the verification cannot be asked for, which ends
  // like a request that could not be sent.
  const std::shared_ptr<framework::Model> model = GetScanQrcodeModel();
  const Variant text(scanned_text);
  // A false return from Call means no request is pending, so loading is never shown for it.
  if (model && model->Call(kMethodVerifyQrcode, TokenOf(this), &text, nullptr)) {
    UpdateLoadingUI(true);
    return;
  }
  PLOG_FN(3, "scan_qrcode::ScanQrcodeViewModel::HandleVerifyQrcode") << "request failed";
  const Variant empty;
  // The empty payload makes the failure use code 0 and the localized fallback message.
  HandleVerifyFailed(&empty);
}

void ScanQrcodeViewModel::UpdateLoadingUI(bool show) {
  verifying = show;
  Variant loading(Variant::kTypeMap);
  loading.Set("ScanQrcodeLoadingUIUpdateFields_kBooleanShow", Variant(show));
  loading.Set("ScanQrcodeLoadingUIUpdateFields_kStringTitle", Variant(GetAssetLocalizedString(kTextLoadingTitle)));
  loading.Set("ScanQrcodeLoadingUIUpdateFields_kStringMessage",
              Variant(GetAssetLocalizedString(kTextLoadingMessage)));
  // True only when from is 2, the same value that ReportScanResult reports under the photo-scan
  // event.
  loading.Set("ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum", Variant(from == 2));
  SetPropValue(kPropLoadingUI, loading);
}

void ScanQrcodeViewModel::HandleVerifyFailed(const Variant* payload) {
  UpdateLoadingUI(false);
  const Variant& fields = OrEmpty(payload);
  const int32_t code = fields.GetInt32("err_code", 0);
  std::string message = fields.GetString("err_msg", std::string());
  // An empty or missing message falls back to the localized failure text.
  if (message.empty()) message = GetLocalizedString(kTextVerifyFailed);
  Variant failed(Variant::kTypeMap);
  failed.Set("ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode", Variant(code));
  failed.Set("ScanQrcodeVerifyQrcodeFailedFields_kStringMessage", Variant(message));
  SetPropValue(kPropVerifyFailed, failed);
}

void ScanQrcodeViewModel::OnEventVerifySuccess(const Variant* payload) {
  UpdateLoadingUI(false);
  const Variant& result = OrEmpty(payload);
  const int32_t trust_type = result.GetInt32("trust_type");
  const int32_t open_type = result.GetInt32("open_type");
  PLOG_FN(6, "scan_qrcode::ScanQrcodeViewModel::OnEventVerifySuccess")
      << "trust_type = " << trust_type << "  open_type = " << open_type;
  const std::string redirect = result.GetString("redirect");
  // url is the redirect when there is one, else the scanned text. Trust type 2 still passes the
  // raw redirect, so an empty redirect there ends at OpenUrl's empty check.
  const std::string url = redirect.empty() ? scanned_text : redirect;

  // Any trust type other than 0, 1 and 2 opens nothing but is still reported.
  if (trust_type == 0) {
    OpenUrl(url, open_type);
  } else if (trust_type == 2) {
    OpenUrl(redirect, open_type);
  } else if (trust_type == 1) {
    // The alert may outlive the page: a press after the page is gone does
    // nothing.
    std::weak_ptr<framework::ViewModel> weak_self = weak_from_this();
    AlertBuilder(this)
        .SetTitle(result.GetString("warning_title"))
        .SetContent(result.GetString("warning_msg"))
        .SetPositiveText(result.GetString("warning_confirm"))
        .SetNegativeText(result.GetString("warning_cancel"))
        .SetModal(false)
        .SetTopMost(true)
        .SetInteractiveFunc([weak_self, url, open_type](int64_t alert_id, int32_t button, Variant* data) {
          if (std::shared_ptr<framework::ViewModel> self = weak_self.lock()) {
            static_cast<ScanQrcodeViewModel*>(self.get())->OnSafePopupOperate(alert_id, button, data, url, open_type);
          }
        })
        .Show();
    ReportEvent("mainpage_scanqrcodepage_null_safepopups_null_null_explore");
  }
  // Every trust type is reported, and for type 1 the report goes out before the user answers the
  // alert.
  ReportScanResult(trust_type, open_type, url);
}

void ScanQrcodeViewModel::OnSafePopupOperate(int64_t /*alert_id*/, int32_t button, Variant* /*data*/,
                                             const std::string& url, int32_t open_type) {
  // Buttons other than the positive one are reported as 0.
  ReportEventWithProperty("mainpage_scanqrcodepage_null_safepopups_null_null_operate", "operate_type",
                          button == kAlertButtonPositive ? "1" : "0");
  if (button == kAlertButtonPositive) {
    OpenUrl(url, open_type);
  } else if (button == kAlertButtonNegative) {
    // Cancel puts the scanned text back on the page as a property; any other button does nothing
    // more.
    SetPropValue(kPropScannedText, Variant(scanned_text));
  }
}

void ScanQrcodeViewModel::OpenUrl(const std::string& url, int32_t open_type) {
  PLOG_FN(6, "scan_qrcode::ScanQrcodeViewModel::OpenUrl")
      << "open scanned qrcode web url: " << url << ", openType: " << open_type;
  // An empty url opens nothing and leaves the page as it is.
  if (url.empty()) {
    PLOG_FN(3, "scan_qrcode::ScanQrcodeViewModel::OpenUrl") << "url is empty!";
    return;
  }
  // Open type 0 navigates first and then hands the URL to the application's scheme model; if that
  // model is missing, nothing happens at all. Open types other than 0, 1 and 2 do nothing beyond
  // the log line.
  if (open_type == 0) {
    const std::shared_ptr<framework::Model> scheme = framework::module::GetAppModuleModel(kAppModelScheme);
    if (!scheme) {
      PLOG_FN(3, "scan_qrcode::ScanQrcodeViewModel::OpenUrl") << "scheme model not found, url not opened";
      return;
    }
    Navigate("parlane://page/scan_qrcode", "navgitaion_none", 32, nullptr, 1, 1);
    Variant hand_off(Variant::kTypeMap);
    hand_off.Set("event_id", Variant(int32_t{80}));
    hand_off.Set("scheme_url", Variant(url));
    scheme->GetValue(1, &hand_off, nullptr);
  } else if (open_type == 1) {
    Variant params(Variant::kTypeMap);
    params.Set("url", Variant(url));
    // The url goes to the webview page as its "url" parameter.
    Navigate("parlane://page/webview", "navgitaion_none", 3, &params, 1, 1);
  } else if (open_type == 2) {
    Navigate("parlane://page/home", "navgitaion_home", 4, nullptr, 1, 1);
    parlane::NavigateParams navigate_params;
    navigate_params.in_app = true;
    // Goes home first, then opens the link as an in-app web page.
    parlane::NavigateToWebPage(url, context(), false, nullptr, navigate_params);
  }
}

void ScanQrcodeViewModel::ReportScanResult(int32_t trust_type, int32_t open_type, const std::string& url) {
  std::string result;
  // The branch order decides the result: trust type 2 gives "4" whatever the open type. Otherwise
  // open type 1 gives "1", open type 2 gives "3" for trust type 1 and "2" for others, and any
  // other nonzero open type gives "5".
  if (trust_type == 2) {
    result = "4";
  } else if (open_type == 1) {
    result = "1";
  } else if (open_type == 2) {
    result = trust_type == 1 ? "3" : "2";
  } else if (open_type != 0) {
    result = "5";
  } else {
    const std::size_t b = url.find("://");
    const std::size_t query = url.find('?');
    const std::size_t q = query == std::string::npos ? url.size() : query;
    if (b == std::string::npos || q < b + 2) {
      result = "unknown";
    } else {
      result = url.substr(b + 2, q - (b + 2));
    }
  }
  // Any from value other than 1 and 2 sends no report.
  if (from == 1) {
    ReportEventWithProperty("mainpage_scanqrcodepage_null_scanqrcode_null_null_result", "result", result);
  } else if (from == 2) {
    ReportEventWithProperty("mainpage_scanqrcodepage_null_photoscan_null_null_result", "result", result);
  }
}

}  // namespace scan_qrcode
