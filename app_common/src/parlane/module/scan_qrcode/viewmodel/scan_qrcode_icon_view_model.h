// The home-screen scan icon: shown or hidden by the configuration and the
// application's switch; a tap opens the scanning page after the call,
// meeting and camera checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/view_model.h"
#include "parlane/module_extension.h"

namespace scan_qrcode {

constexpr int32_t kActionIconClick = 108621;
constexpr int32_t kPropPermissionGuide = 773132;
constexpr int32_t kAppModelMeetingState = 514;
constexpr int32_t kAppModelCallState = 683;
constexpr int32_t kAppModelEntranceSwitch = 539;

class ScanQrcodeIconViewModel : public parlane::ExtensionViewModel {
 public:
  ScanQrcodeIconViewModel();
  ~ScanQrcodeIconViewModel() override;

  void OnViewCreated(const framework::Variant* params) override;
  void OnViewAttached(const framework::Variant* params) override;
  void OnViewDetached() override;
  void OnViewModelHandleAction(int32_t action, const framework::Variant* payload) override;

  void HandleActionClick(const framework::Variant* payload);
  void ShowScanQRCodeEntranceIfNeed();
  void UpdateItemStatus(bool show);
  void OnEntranceStatusEvent(const framework::Variant* value);
  void BuildCameraPermissionGuide();
  std::string GetAppName();

 private:
  std::weak_ptr<parlane::ModuleExtension> extension;
};

}  // namespace scan_qrcode
