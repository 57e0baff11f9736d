// Signed requests to the meeting service's web interface.
//
// A request is built with the setters, then Run: the exchange happens on
// the base library's HTTP client, and its completion comes back on the
// framework thread, where HandleBizResponse runs exactly once per Run that
// answered true.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json_value.h"

namespace parlanesdk {

enum CGIRequestMethod : int32_t {
  kCGIRequestMethodPost = 3,
};

// The transport's side of an exchange.
class ICGIResponseDelegate {
 public:
  virtual ~ICGIResponseDelegate() = default;
  virtual void OnResponseHeaders(int32_t status_code) = 0;
  virtual void OnResponse(int32_t status_code, const std::string& body) = 0;
  virtual void OnBadConnectionHint(int32_t code, const std::string& detail) = 0;
};

}  // namespace parlanesdk

namespace PARLANE_CGI {

// How an exchange ended.
//  - HTTP 200 with a JSON object whose "code" is an integer: status_code 200,
//    biz_code = "code", message = "msg" (when it is a string).
//  - No answer at all (no connection, a stall, past the time-out, a header
//    that cannot be sent): status_code -1, biz_code -1, message the
//    transport's error.
//  - Another HTTP status: status_code and biz_code that status, message "HTTP <status>".
//  - Anything else: status_code 200, biz_code -2, message "malformed answer".
struct Result {
  int32_t status_code = 0;
  std::string message;
  int64_t biz_code = 0;
  int64_t sub_code = 0;
  std::string sub_message;
};

class ParlaneSignalRequestBase : public parlanesdk::ICGIResponseDelegate,
                                 public std::enable_shared_from_this<ParlaneSignalRequestBase> {
 public:
  ParlaneSignalRequestBase();
  ~ParlaneSignalRequestBase() override;

  void OnResponseHeaders(int32_t status_code) override;
  void OnResponse(int32_t status_code, const std::string& body) override;
  void OnBadConnectionHint(int32_t code, const std::string& detail) override;

  virtual void SetUrl(const std::string& url);
  virtual void SetSubscribeToken(uint64_t token);
  virtual void SetMethod(int32_t method);
  // A form field, sent in the order added.
  virtual void AddParams(const std::string& name, const std::string& value);
  // A body of its own instead of the form fields.
  virtual void SetBody(const std::string& body);
  // Adds the "client_version" and "platform" fields after the request's own.
  virtual void WithCommonParams(bool with);
  virtual void AddHeader(const std::string& name, const std::string& value);
  // Signs the request with the application's signing key.
  virtual void WithSign(bool with);
  // Sends the signed-in user's token / uid.
  virtual void WithToken(bool with);
  virtual void WithAppUid(bool with);
  // The most the whole exchange may take, when shorter than the transport's
  // PARLANE_NET_TOTAL_TIMEOUT; 0 or less: that bound alone. Past it the
  // request completes as a transport failure.
  virtual void SetTimeout(int32_t timeout_ms);
  virtual void SetHighPriority(bool high);
  virtual void HandleResponseHeaders(int32_t status_code);
  // The end of the exchange: `suc` is true for an answer the service
  // understood (the first case of Result); `body` is the whole answer
  // object then, a null value otherwise.
  virtual void HandleBizResponse(bool suc, const Result& result, const base::json::JsonValue& body);
  virtual void PrintResponseData(const std::string& body);
  virtual void PrintRequestBody(const std::string& body);

 protected:
  // Sends the request; false when it cannot be sent (nothing will complete).
  bool Send();

 private:
  friend struct RequestAccess;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace PARLANE_CGI

namespace parlanesdk {
namespace plugin {

// The completion record handed to a request's callback.
struct Result {
  Result() = default;
  explicit Result(const PARLANE_CGI::Result& result)
      : status_code(result.status_code),
        message(result.message),
        biz_code(result.biz_code),
        sub_code(result.sub_code),
        sub_message(result.sub_message) {}
  int32_t status_code = 0;
  std::string message;
  int64_t biz_code = 0;
  int64_t sub_code = 0;
  std::string sub_message;
};

class ParlaneSignalRequest : public PARLANE_CGI::ParlaneSignalRequestBase {
 public:
  using Callback = std::function<void(const Result* result)>;

  ParlaneSignalRequest();
  ~ParlaneSignalRequest() override;

  // Sends the request and keeps `callback` until the request completes
  // (the request's HandleBizResponse calls it); true when sent. The SDK
  // keeps the request alive while it is in flight and drops the callback
  // once HandleBizResponse has returned, so a callback may hold the request.
  // The request must be owned by a std::shared_ptr. False: nothing is kept
  // and nothing will be called.
  bool Run(Callback callback);

 protected:
  // The callback given to Run (empty before Run).
  const Callback& callback() const { return callback_; }

 private:
  Callback callback_;
};

}  // namespace plugin

namespace utils {
namespace cgi {

// "https://" + the meeting service's web host + `path`.
std::string MakeCgiCommonUrlPath(const std::string& path);

}  // namespace cgi
}  // namespace utils
}  // namespace parlanesdk
