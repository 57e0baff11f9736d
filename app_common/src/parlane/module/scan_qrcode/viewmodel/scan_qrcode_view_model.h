// The camera scanning page: reports the page's actions, verifies a scanned
// text through the scan model, and opens, warns about or refuses the link.
// Also the module's analytics reporting.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/view_model.h"
#include "parlane/module_extension.h"

namespace scan_qrcode {

// Actions of the page's view.
constexpr int32_t kActionVerifyQrcode = 855157;
constexpr int32_t kActionEnterPage = 756496;
constexpr int32_t kActionPhotoScanResult = 111762;
constexpr int32_t kActionBackClick = 718656;
constexpr int32_t kActionFlashClick = 818601;
constexpr int32_t kActionAuthorizationPopup = 872129;
constexpr int32_t kActionAlbumClick = 936325;
constexpr int32_t kActionFlashShow = 1092206;

// Properties published to the page's view.
constexpr int32_t kPropLoadingUI = 852369;
constexpr int32_t kPropVerifyFailed = 501348;
constexpr int32_t kPropScannedText = 1072039;

// Application model that takes scheme URLs (value 1, event 80).
constexpr int32_t kAppModelScheme = 502;

// Analytics, through the application's functions.
void ReportEvent(const std::string& event);
void ReportEventWithProperty(const std::string& event, const std::string& key, const std::string& value);
void ReportEventWithProperty(const std::string& event, const std::string& key, const char* value);
void ReportEventWithProperties(const std::string& event, const std::map<std::string, std::string>& properties);
std::string IntToString(int32_t value, int32_t width);
// Reports a payload's "statistics_report_id", if it is a map that has one.
void ReportStatisticsId(const framework::Variant* payload);

class ScanQrcodeViewModel : public parlane::AuthorizeViewModelT<framework::StatefulViewModel> {
 public:
  ScanQrcodeViewModel();
  ~ScanQrcodeViewModel() override;

  void OnViewAttached(const framework::Variant* params) override;
  void OnViewDetached() override;
  void OnViewModelHandleAction(int32_t action, const framework::Variant* payload) override;

  void HandleVerifyQrcode(const framework::Variant* payload);
  void UpdateLoadingUI(bool show);
  void HandleVerifyFailed(const framework::Variant* payload);
  void OnEventVerifySuccess(const framework::Variant* payload);
  void OnSafePopupOperate(int64_t alert_id, int32_t button, framework::Variant* data, const std::string& url,
                          int32_t open_type);
  void OpenUrl(const std::string& url, int32_t open_type);
  void ReportScanResult(int32_t trust_type, int32_t open_type, const std::string& url);
  void ReportEnterPage(const framework::Variant* payload);
  void ReportClickAlbum(const framework::Variant* payload);
  void ReportFlashClick(const framework::Variant* payload);
  void ReportMediaAccessible(const framework::Variant* payload);

  bool is_verifying() const { return verifying; }
  const std::string& scanned() const { return scanned_text; }
  int32_t scanned_from() const { return from; }

 private:
  std::string scanned_text;
  bool verifying = false;
  // 1 camera scan, 2 album picture.
  int32_t from = 0;
};

}  // namespace scan_qrcode
