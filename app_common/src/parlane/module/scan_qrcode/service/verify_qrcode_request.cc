/*
 * Builds and answers the check-domain request for one scanned text. InitData must run before the
 * request is sent: it stores the text and sets up a signed POST to the check-domain path with the
 * text as the qrcode parameter. HandleBizResponse turns the SDK's result into a VerifyQrcodeResult
 * and passes it to the request's callback. It always fills the code and message, but fills the
 * verdict fields from the body's data only on success. Fields the body lacks keep the defaults in
 * VerifyQrcodeResultInfo.
 */
#include "service/verify_qrcode_request.h"

#include <cstdint>

#include "logwriter/logwriter.h"

namespace scan_qrcode {

VerifyQrcodeRequest::VerifyQrcodeRequest() = default;
VerifyQrcodeRequest::~VerifyQrcodeRequest() = default;

VerifyQrcodeRequest* VerifyQrcodeRequest::InitData(const std::string& text) {
  qrcode = text;
  const std::string url = parlanesdk::utils::cgi::MakeCgiCommonUrlPath("/v2/common/scan/check-domain");
  PLOG_FN(6, "scan_qrcode::VerifyQrcodeRequest::InitData") << "verify qrcode : qrcode=" << text << ", url=" << url;
  SetUrl(url);
  SetMethod(parlanesdk::kCGIRequestMethodPost);
  WithAppUid(true);
  WithCommonParams(true);
  WithToken(true);
  WithSign(true);
  AddParams("qrcode", text);
  // Returns this so that the caller can chain Run onto the set-up request.
  return this;
}

void VerifyQrcodeRequest::HandleBizResponse(bool suc, const PARLANE_CGI::Result& result,
                                            const base::json::JsonValue& body) {
  VerifyQrcodeResult record(result);
  // info.url holds the scanned text itself, not a link taken from the answer.
  record.info.url = qrcode;
  record.info.code = result.biz_code;
  record.info.message = result.message;

  PLOG_FN(6, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse")
      << "verify qrcode : qrcode=" << qrcode << ", suc=" << (suc ? "1" : "0")
      << ", status_code=" << result.status_code << ", biz_code=" << result.biz_code << ", msg=" << result.message;

  // On failure the verdict fields keep their defaults, so trust_type stays 2 and the redirect
  // stays empty.
  if (suc) ParseData(&record, body);

  // The callback runs on failure too, so the caller learns of it through the code and message.
  if (callback()) {
    callback()(&record);
  } else {
    PLOG_FN(1, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse") << "verify qrcode callback has not set";
  }
}

void VerifyQrcodeRequest::ParseData(VerifyQrcodeResult* record, const base::json::JsonValue& body) {
  const base::json::JsonValue data = body["data"];
  // Any data value that is not an object leaves every verdict field at its default.
  if (!data.IsObject()) {
    PLOG_FN(3, "scan_qrcode::VerifyQrcodeRequest::ParseData") << "verify qrcode data is not a object!";
    return;
  }
  VerifyQrcodeResultInfo& info = record->info;
  // A number that does not fit is ignored like one of the wrong type: cut to
  // 32 bits, 4294967296 would read as 0, "trusted".
  const auto read_int32 = [&data](const char* key, int32_t* field) {
    const base::json::JsonValue member = data[key];
    if (!member.IsInteger()) return;
    const int64_t value = member.AsInteger();
    if (value >= INT32_MIN && value <= INT32_MAX) *field = static_cast<int32_t>(value);
  };
  const auto read_string = [&data](const char* key, std::string* field) {
    const base::json::JsonValue member = data[key];
    // A member of another type is skipped, and the field keeps its earlier value.
    if (member.IsString()) *field = member.AsString();
  };
  read_int32("trust_type", &info.trust_type);
  read_int32("open_type", &info.open_type);
  read_string("redirect", &info.redirect);
  // trust_type has already been read from the body at this point, so the warning texts are read
  // only when the answer itself says 1; a missing trust_type keeps 2, and the texts stay empty.
  if (info.trust_type == 1) {
    read_string("warning_title", &info.warning_title);
    read_string("warning_msg", &info.warning_msg);
    read_string("warning_confirm", &info.warning_confirm);
    read_string("warning_cancel", &info.warning_cancel);
  }
}

}  // namespace scan_qrcode
