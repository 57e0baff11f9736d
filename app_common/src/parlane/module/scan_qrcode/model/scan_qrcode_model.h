// The module's model: its remote configuration ("show_entrance"), the entry
// point of verifications, and the relay of their results to whoever asked.
#pragma once

#include <cstdint>

#include "framework/model.h"
#include "parlanesdk/configure_service.h"
#include "service/qrcode_service.h"

namespace scan_qrcode {

constexpr int32_t kScanQrcodeModelType = 0x1d02b1c4;
// Value: whether the home-screen entrance shows (bool).
constexpr int32_t kPropShowEntrance = 0x09d59c63;
// Method: verify the text of the parameter for the caller's token.
constexpr int32_t kMethodVerifyQrcode = 0x01287775;
// Event: the new show_entrance (bool).
constexpr int32_t kEventShowEntranceChanged = 0x469b1d35;
// Point-to-point events to the token that asked for a verification.
constexpr int32_t kEventVerifySuccess = 0x043bc9d3;
constexpr int32_t kEventVerifyFailed = 0x2af701ec;
// Application model: its event 0 asks for a verification; its values 1 and 2
// receive the results.
constexpr int32_t kAppModelScanRelay = 1000027;

extern const char kConfigureKey[];  // "scan_qrcode"

// The token by which an object subscribes to models and asks for
// verifications: its address.
inline uint64_t TokenOf(const void* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }

class ScanQrcodeModel : public framework::ModelImpl,
                        public parlanesdk::IConfigureValueDelegate,
                        public IQrcodeServiceDelegate {
 public:
  ScanQrcodeModel();
  ~ScanQrcodeModel() override;

  bool GetValue(int32_t id, const framework::Variant* param, framework::Variant* out) override;
  bool Call(int32_t method, uint64_t subscriber_token, const framework::Variant* param, void* reserved) override;

  void UpdateConfig(const char* text, uint32_t length);
  void OnConfigureValueChanged(const char* key, const char* text, uint32_t length,
                               const int32_t* change_kind) override;
  void OnVerifyRequestEvent(const framework::Variant* payload);
  void OnVerifyQrcodeResult(const VerifyQrcodeResultInfo* info, uint64_t subscriber_token) override;

 private:
  bool show_entrance = true;
};

}  // namespace scan_qrcode
