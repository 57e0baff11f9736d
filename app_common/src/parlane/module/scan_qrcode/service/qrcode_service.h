// The process-wide entry point for verifying scanned texts with the meeting
// service; results go to one delegate (the scan model).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/verify_qrcode_request.h"

namespace scan_qrcode {

class IQrcodeServiceDelegate {
 public:
  virtual void OnVerifyQrcodeResult(const VerifyQrcodeResultInfo* info, uint64_t subscriber_token) = 0;

 protected:
  ~IQrcodeServiceDelegate() = default;
};

class QrcodeService : public std::enable_shared_from_this<QrcodeService> {
 public:
  static QrcodeService* GetInstance();

  // Not owned; null clears it.
  void SetDelegate(IQrcodeServiceDelegate* new_delegate);
  IQrcodeServiceDelegate* GetDelegate() const { return delegate; }
  // True when the request was handed to the SDK; its answer then reaches
  // the delegate with `subscriber_token`.
  bool VerifyQrcode(const std::string& text, uint64_t subscriber_token);

 private:
  IQrcodeServiceDelegate* delegate = nullptr;
};

}  // namespace scan_qrcode
