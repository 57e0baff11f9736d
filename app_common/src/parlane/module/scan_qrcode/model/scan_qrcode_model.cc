/*
 * Implements the scan-QR-code model. It passes verification requests, from callers of Call and
 * from the application's relay model, to the QrcodeService singleton. Each result goes back as a
 * point-to-point event to the requesting token and, if the relay exists, as a value to it. It also
 * keeps show_entrance in step with the "scan_qrcode" configure value, at construction and on each
 * change, and fires an event when the value flips. The constructor registers the model as service
 * delegate, relay subscriber and configure delegate; the destructor undoes each.
 */
#include "model/scan_qrcode_model.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/json/json_value.h"
#include "framework/module.h"
#include "logwriter/logwriter.h"
#include "scan_qrcode_module.h"

namespace scan_qrcode {

const char kConfigureKey[] = "scan_qrcode";

ScanQrcodeModel::ScanQrcodeModel() {
  // The service's answers need this model whether or not the application
  // has models of its own: without it every answer would be dropped and the
  // page that asked would wait for good.
  QrcodeService::GetInstance()->SetDelegate(this);

  framework::ModelProvider* app_models = AppModelProvider();
  if (!app_models) return;

  // Event 0 of the relay carries a request map whose "url" and "subscriber_token" are read in
  // OnVerifyRequestEvent.
  if (std::shared_ptr<framework::Model> relay = app_models->ModelOf(kAppModelScanRelay)) {
    relay->Subscribe(0, TokenOf(this), [this](const framework::Variant* payload) { OnVerifyRequestEvent(payload); });
  }

  if (parlanesdk::utils::service::IConfigureService* configure = parlanesdk::utils::service::GetConfigureService()) {
    configure->AddConfigureValueDelegate(kConfigureKey, this);
    std::string text;
    // Only a zero return is taken as a value; any other leaves show_entrance at its default of
    // true.
    if (configure->GetConfigureValue(kConfigureKey, &text) == 0) {
      UpdateConfig(text.data(), static_cast<uint32_t>(text.size()));
    }
  }
}

ScanQrcodeModel::~ScanQrcodeModel() {
  if (parlanesdk::utils::service::IConfigureService* configure = parlanesdk::utils::service::GetConfigureService()) {
    configure->RemoveConfigureValueDelegate(kConfigureKey, this);
  }
  // Another model may have taken the service over since; its results must
  // keep reaching it.
  QrcodeService* service = QrcodeService::GetInstance();
  if (service->GetDelegate() == this) service->SetDelegate(nullptr);
  if (framework::ModelProvider* app_models = AppModelProvider()) {
    if (std::shared_ptr<framework::Model> relay = app_models->ModelOf(kAppModelScanRelay)) {
      relay->Unsubscribe(TokenOf(this));
    }
  }
}

bool ScanQrcodeModel::GetValue(int32_t id, const framework::Variant* /*param*/, framework::Variant* out) {
  if (id != kPropShowEntrance) return false;
  // A null out still reports the property as known.
  if (out) *out = framework::Variant(show_entrance);
  return true;
}

bool ScanQrcodeModel::Call(int32_t method, uint64_t subscriber_token, const framework::Variant* param,
                           void* /*reserved*/) {
  if (method != kMethodVerifyQrcode) return false;
  const std::string text = param ? param->AsStr() : std::string();
  // The caller's own token goes with the request, so the result later reaches it as a
  // point-to-point event.
  return QrcodeService::GetInstance()->VerifyQrcode(text, subscriber_token);
}

void ScanQrcodeModel::UpdateConfig(const char* text, uint32_t length) {
  base::json::JsonValue config;
  if (config.ParseFromJson(text, length, base::json::kJsonParseStrict, true) != base::json::kJsonParseOk) {
    // The text need not end in a NUL: only its `length` bytes are shown.
    PLOG_FN(3, "scan_qrcode::ScanQrcodeModel::UpdateConfig")
        << "Decode config failed: " << (text ? std::string(text, length) : std::string("nullptr"));
    return;
  }
  const base::json::JsonValue show = config["show_entrance"];
  // A missing or non-boolean show_entrance leaves the value as it was. The event fires only on a
  // real change, so repeated identical configs fire nothing; the log line below is written either
  // way.
  if (show.IsBoolean() && show.AsBoolean() != show_entrance) {
    show_entrance = show.AsBoolean();
    FireEvent(kEventShowEntranceChanged, framework::Variant(show_entrance));
  }
  PLOG_FN(6, "scan_qrcode::ScanQrcodeModel::UpdateConfig")
      << "Using config: " << "show_entrance" << "=" << (show_entrance ? "1" : "0");
}

void ScanQrcodeModel::OnConfigureValueChanged(const char* key, const char* text, uint32_t length,
                                              const int32_t* change_kind) {
  if (!change_kind || !key) return;
  // Removals and other change kinds are ignored, so deleting the key keeps the last value.
  if (*change_kind != parlanesdk::kConfigureChangeAdded && *change_kind != parlanesdk::kConfigureChangeUpdated) {
    return;
  }
  if (std::strcmp(key, kConfigureKey) != 0) return;
  UpdateConfig(text, length);
}

void ScanQrcodeModel::OnVerifyRequestEvent(const framework::Variant* payload) {
  const framework::Variant empty;
  // A null payload is read as an empty Variant, so the lookups below never dereference null.
  const framework::Variant& request = payload ? *payload : empty;
  QrcodeService::GetInstance()->VerifyQrcode(request.GetString("url"), request.GetUint64("subscriber_token"));
}

void ScanQrcodeModel::OnVerifyQrcodeResult(const VerifyQrcodeResultInfo* info, uint64_t subscriber_token) {
  if (!info) return;
  std::shared_ptr<framework::Model> relay = framework::module::GetAppModuleModel(kAppModelScanRelay);
  PLOG_FN(6, "scan_qrcode::ScanQrcodeModel::OnVerifyQrcodeResult")
      << "OnVerifyQrcodeResult info = " << info->code << " msg = " << info->message;

  framework::Variant payload(framework::Variant::kTypeMap);
  int32_t event = 0;
  int32_t relay_value = 0;
  // Code 0 is success: the map carries the verdict fields and url, and any other code carries only
  // err_code and err_msg. Both carry the token. The relay gets the same map at value 1 for success
  // and 2 for failure, with its output ignored.
  if (info->code == 0) {
    payload.Set("trust_type", framework::Variant(info->trust_type));
    payload.Set("open_type", framework::Variant(info->open_type));
    payload.Set("redirect", framework::Variant(info->redirect));
    payload.Set("warning_title", framework::Variant(info->warning_title));
    payload.Set("warning_msg", framework::Variant(info->warning_msg));
    payload.Set("warning_confirm", framework::Variant(info->warning_confirm));
    payload.Set("warning_cancel", framework::Variant(info->warning_cancel));
    payload.Set("url", framework::Variant(info->url));
    event = kEventVerifySuccess;
    relay_value = 1;
  } else {
    payload.Set("err_code", framework::Variant(info->code));
    payload.Set("err_msg", framework::Variant(info->message));
    event = kEventVerifyFailed;
    relay_value = 2;
  }
  payload.Set("subscriber_token", framework::Variant(subscriber_token));
  FireP2PEvent(event, subscriber_token, payload);
  if (relay) relay->GetValue(relay_value, &payload, nullptr);
}

}  // namespace scan_qrcode
