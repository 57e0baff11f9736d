// The check-domain request: one per scanned text, signed by the meeting SDK;
// its answer becomes a VerifyQrcodeResultInfo.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/json_value.h"
#include "parlanesdk/signal_request.h"

namespace scan_qrcode {

struct VerifyQrcodeResultInfo {
  std::string url;
  int64_t code = 0;
  std::string message;
  // 0 open the link, 1 warn first, 2 open the redirect.
  int32_t trust_type = 2;
  int32_t open_type = 1;
  std::string redirect;
  std::string warning_title;
  std::string warning_msg;
  std::string warning_confirm;
  std::string warning_cancel;
};

// What the completion callback receives: the SDK's record with the verdict
// right after it. The callback gets it as a pointer to its Result base, and
// only this request calls that callback, so the cast back is sound.
struct VerifyQrcodeResult : parlanesdk::plugin::Result {
  explicit VerifyQrcodeResult(const PARLANE_CGI::Result& result) : parlanesdk::plugin::Result(result) {}
  VerifyQrcodeResultInfo info;
};

class VerifyQrcodeRequest : public parlanesdk::plugin::ParlaneSignalRequest {
 public:
  VerifyQrcodeRequest();
  ~VerifyQrcodeRequest() override;

  VerifyQrcodeRequest* InitData(const std::string& text);
  void HandleBizResponse(bool suc, const PARLANE_CGI::Result& result, const base::json::JsonValue& body) override;
  // Reads the answer's "data" member into record->info.
  void ParseData(VerifyQrcodeResult* record, const base::json::JsonValue& body);

 private:
  std::string qrcode;
};

}  // namespace scan_qrcode
