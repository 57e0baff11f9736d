#include "service/qrcode_service.h"

#include "logwriter/logwriter.h"

namespace scan_qrcode {
namespace {

const char kCompletionFunction[] =
    "scan_qrcode::QrcodeService::VerifyQrcode::<lambda_8682708df75b145af62ff656032a45ce>::operator ()";

}  // namespace

QrcodeService* QrcodeService::GetInstance() {
  static const std::shared_ptr<QrcodeService> instance = std::make_shared<QrcodeService>();
  return instance.get();
}

void QrcodeService::SetDelegate(IQrcodeServiceDelegate* new_delegate) { delegate = new_delegate; }

bool QrcodeService::VerifyQrcode(const std::string& text, uint64_t subscriber_token) {
  std::weak_ptr<QrcodeService> weak_service = weak_from_this();
  std::shared_ptr<VerifyQrcodeRequest> request = std::make_shared<VerifyQrcodeRequest>();
  request->InitData(text);
  // The request rides in its own callback so that it lives as long as the SDK
  // keeps the callback; the SDK drops the callback once the answer is
  // handled, which ends the cycle.
  return request->Run([weak_service, request, subscriber_token](const parlanesdk::plugin::Result* result) {
    std::shared_ptr<QrcodeService> service = weak_service.lock();
    if (!service) {
      PLOG_FN(4, kCompletionFunction) << "service has released";
      return;
    }
    if (!service->delegate) {
      PLOG_FN(1, kCompletionFunction) << "Please set delegate!";
      return;
    }
    const auto* record = static_cast<const VerifyQrcodeResult*>(result);
    service->delegate->OnVerifyQrcodeResult(&record->info, subscriber_token);
  });
}

}  // namespace scan_qrcode
