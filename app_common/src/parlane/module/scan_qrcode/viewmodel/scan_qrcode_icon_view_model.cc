/*
 * Drives the home-screen scan icon. On attach it subscribes to the scan model's show-entrance
 * event and to the application's entrance-switch model, both under this object's token, then
 * pushes the current show value once. Each such value goes to the icon extension captured at view
 * creation. On a tap it checks the call state and the meeting state, then asks for camera access
 * and either opens the scan page or fills the permission-guide property. Detach removes both
 * subscriptions.
 */
#include "viewmodel/scan_qrcode_icon_view_model.h"

#include <vector>

#include "framework/module.h"
#include "logwriter/logwriter.h"
#include "model/scan_qrcode_model.h"
#include "parlane_common/utils.h"
#include "scan_qrcode_module.h"
#include "viewmodel/scan_qrcode_view_model.h"

namespace scan_qrcode {
namespace {

using framework::Variant;

// Keys for the localized-string lookups below.
constexpr uint32_t kTextInCallToast = 0x4bd8bd4c;
constexpr uint32_t kTextInMeetingToast = 0x76f0ad92;
constexpr uint32_t kTextGuideTitleFirst = 0x983744c2;
constexpr uint32_t kTextGuideText = 0xa1ac3535;
constexpr uint32_t kTextGuideTitle = 0xc253e1a4;
constexpr uint32_t kTextRationaleFormat = 0xa702f8d9;
constexpr uint32_t kTextConfirmButton = 0x26c9cfc3;
constexpr uint32_t kTextCancelButton = 0x891aa327;

// Null when the application has no model provider or no entrance-switch model.
std::shared_ptr<framework::Model> EntranceSwitchModel() {
  framework::ModelProvider* app_models = AppModelProvider();
  return app_models ? app_models->ModelOf(kAppModelEntranceSwitch) : nullptr;
}

}  // namespace

ScanQrcodeIconViewModel::ScanQrcodeIconViewModel() = default;
ScanQrcodeIconViewModel::~ScanQrcodeIconViewModel() = default;

void ScanQrcodeIconViewModel::OnViewCreated(const Variant* params) {
  parlane::ExtensionViewModel::OnViewCreated(params);
  // The extension is held weakly so that this view model never keeps it alive. A
  // non-ModuleExtension or an expired extension leaves it empty, and UpdateItemStatus then drops
  // updates.
  extension = std::dynamic_pointer_cast<parlane::ModuleExtension>(GetExtension().lock());
}

void ScanQrcodeIconViewModel::OnViewAttached(const Variant* params) {
  framework::StatefulViewModel::OnViewAttached(params);
  // Before the runtime exists there are no models to follow, so nothing is subscribed and no state
  // is pushed.
  if (!ScanQrcodeModuleRuntime::GetInstance()) return;
  // Both subscriptions use this handler and this token, so one Unsubscribe per model in
  // OnViewDetached removes them.
  const auto on_status = [this](const Variant* value) { OnEntranceStatusEvent(value); };
  if (std::shared_ptr<framework::Model> model = GetScanQrcodeModel()) {
    RecordSubscribe(model, TokenOf(this));
    model->Subscribe(kEventShowEntranceChanged, TokenOf(this), on_status);
  }
  if (std::shared_ptr<framework::Model> app_switch = EntranceSwitchModel()) {
    RecordSubscribe(app_switch, TokenOf(this));
    // Event 1 of the switch model goes to the same handler as the scan model's show-entrance
    // event.
    app_switch->Subscribe(1, TokenOf(this), on_status);
  }
  // Pushes the current value right away instead of waiting for the next event.
  ShowScanQRCodeEntranceIfNeed();
}

void ScanQrcodeIconViewModel::OnViewDetached() {
  // Uses the same token as the subscriptions in OnViewAttached; a model that has gone missing
  // since then is skipped.
  if (std::shared_ptr<framework::Model> model = GetScanQrcodeModel()) model->Unsubscribe(TokenOf(this));
  if (std::shared_ptr<framework::Model> app_switch = EntranceSwitchModel()) app_switch->Unsubscribe(TokenOf(this));
  framework::ViewModel::OnViewDetached();
}

void ScanQrcodeIconViewModel::ShowScanQRCodeEntranceIfNeed() {
  Variant out;
  // Without the scan model there is no answer, and the icon hides.
  if (std::shared_ptr<framework::Model> model = GetScanQrcodeModel()) model->GetValue(kPropShowEntrance, nullptr, &out);
  PLOG_FN(6, "scan_qrcode::ScanQrcodeIconViewModel::ShowScanQRCodeEntranceIfNeed") << "show = " << out.ToString();
  UpdateItemStatus(out.AsBoolean());
}

void ScanQrcodeIconViewModel::UpdateItemStatus(bool show) {
  if (std::shared_ptr<parlane::ModuleExtension> item = extension.lock()) item->UpdateItemStatus(show);
}

void ScanQrcodeIconViewModel::OnEntranceStatusEvent(const Variant* value) {
  // A null or non-boolean value is ignored, and the icon stays as it was.
  if (value && value->IsBool()) UpdateItemStatus(value->AsBoolean());
}

void ScanQrcodeIconViewModel::OnViewModelHandleAction(int32_t action, const Variant* payload) {
  ReportStatisticsId(payload);
  // Every action is first reported if its payload carries a statistics id; only the icon click is
  // handled further.
  if (action == kActionIconClick) HandleActionClick(payload);
}

void ScanQrcodeIconViewModel::HandleActionClick(const Variant* /*payload*/) {
  // A state model the application does not provide counts as "not in it".
  bool is_inmeeting = false;
  if (std::shared_ptr<framework::Model> meeting = framework::module::GetAppModuleModel(kAppModelMeetingState)) {
    Variant scratch;
    // Only the return value of GetValue counts; the scratch output is thrown away.
    is_inmeeting = meeting->GetValue(0, nullptr, &scratch);
  }
  bool is_calling = false;
  if (std::shared_ptr<framework::Model> call = framework::module::GetAppModuleModel(kAppModelCallState)) {
    is_calling = call->GetValue(2, nullptr, nullptr);
  }
  PLOG_FN(6, "scan_qrcode::ScanQrcodeIconViewModel::HandleActionClick")
      << "is_inmeeting: " << (is_inmeeting ? "1" : "0") << "  is_calling = " << (is_calling ? "1" : "0");

  // The call check comes first, so when both checks are true only the in-call toast shows and the
  // camera is never asked for.
  if (is_calling) {
    ShowToast(0, GetAssetLocalizedString(kTextInCallToast), 2000, 0, std::string(), std::string());
    return;
  }
  if (is_inmeeting) {
    ShowToast(0, GetAssetLocalizedString(kTextInMeetingToast), 2000, 0, std::string(), std::string());
    return;
  }

  // The camera callbacks may run after this view model is gone; the weak pointer makes them do
  // nothing then.
  std::weak_ptr<framework::ViewModel> weak_self = weak_from_this();
  parlane_common::utils::inmeeting::AccessCamera(
      [weak_self] {
        PLOG_FN(6, "scan_qrcode::ScanQrcodeIconViewModel::HandleActionClick") << "camera access success";
        if (std::shared_ptr<framework::ViewModel> self = weak_self.lock()) {
          // The cast is sound because weak_self was taken from this object.
          static_cast<ScanQrcodeIconViewModel*>(self.get())
              ->Navigate("parlane://page/scan_qrcode", "navgitaion_none", 1, nullptr, 1, 1);
        }
      },
      [weak_self] {
        PLOG_FN(6, "scan_qrcode::ScanQrcodeIconViewModel::HandleActionClick") << "camera access fail";
        if (std::shared_ptr<framework::ViewModel> self = weak_self.lock()) {
          static_cast<ScanQrcodeIconViewModel*>(self.get())->BuildCameraPermissionGuide();
        }
      },
      "scan_qrcode_icon");
}

void ScanQrcodeIconViewModel::BuildCameraPermissionGuide() {
  const Variant* current = PickPropValue(kPropPermissionGuide);
  // A value that is not a map could not take the keys: the guide starts anew.
  Variant guide = current && current->IsMap() ? *current : Variant(Variant::kTypeMap);
  guide.Set("guide_title", Variant(GetLocalizedString(kTextGuideTitleFirst)));
  guide.Set("guide_text", Variant(GetLocalizedString(kTextGuideText)));
  guide.Set("guide_title", Variant(GetLocalizedString(kTextGuideTitle)));
  const std::vector<framework::StringFormatter::Arg> args = {
      framework::StringFormatter::Arg("app_name", framework::StringFormatter::Str(GetAppName()))};
  // The app_name argument fills its placeholder in the format text; an empty name from GetAppName
  // is still substituted.
  guide.Set("rationale_text", Variant(FormatString(kTextRationaleFormat, args)));
  guide.Set("permission", Variant("android.permission.CAMERA"));
  guide.Set("confirm_button_text", Variant(GetLocalizedString(kTextConfirmButton)));
  guide.Set("cancel_button_text", Variant(GetLocalizedString(kTextCancelButton)));
  guide.Set("action", Variant(kActionIconClick));
  // The whole map is written back as one property value.
  SetPropValue(kPropPermissionGuide, guide);
}

std::string ScanQrcodeIconViewModel::GetAppName() {
  const Variant name = parlane_common::utils::Call("context.utils.GetAppName", nullptr, 0, nullptr);
  // A null result from the utility call gives an empty name rather than failing.
  return name.IsNull() ? std::string() : name.AsStr();
}

}  // namespace scan_qrcode
