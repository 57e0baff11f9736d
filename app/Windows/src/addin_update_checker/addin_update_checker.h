// Asks the update web service whether an installer of the Outlook add-in is
// offered and hands the answer to a delegate as one result code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/json/json_value.h"
#include "base/net/http_client.h"

// What the caller asks for. The new-install form sends only nonce, channel,
// platform and the decorators; the update form sends every field.
struct CheckRequestParams {
  std::string nonce;     // one per request; must not be empty
  std::string channel;   // must not be empty
  std::string platform;  // must not be empty
  std::string app_uid;
  std::string app_id;
  std::string plugin_uid;
  std::string target_version;
  std::string arch;
  std::string plugin_version;
  bool new_install = false;    // true: "/web-service/query-download-info"
  bool international = false;  // true: the decorators hold "intl"
};

// The offered installer. Fields are only ever overwritten by later answers.
struct UpdateInfo {
  std::string url;
  std::string md5;
  int32_t upgrade_types = 0;
  std::string version;
};

// Results handed to UpdateCheckerDelegate::OnCheckResult. A status other than
// 200 is reported as the connection-failure code when one was hinted, else as
// the HTTP status itself.
enum CheckResult : int {
  kCheckResultUpdateAvailable = 0,
  kCheckResultUpToDate = 1,
  kCheckResultInvalidRequest = 2,  // nonce, channel or platform empty; nothing sent
  kCheckResultServiceError = 4,    // "code" missing, not an integer, or not 0
  kCheckResultInvalidJson = 5,     // a status-200 body that is not JSON
  // Endings the client closes itself so that its caller always hears back.
  kCheckResultRequestNotSent = -1,     // the HTTP client refused the request
  kCheckResultNoAnswer = -2,           // failed without a status or a failure code
  kCheckResultUnsafePackageName = -3,  // the offered md5 text cannot name a file
};

// Percent-encodes every byte outside the RFC 3986 unreserved set, with
// upper-case hexadecimal digits; a blank becomes %20.
std::string UrlEncode(const std::string& text);

// The package is saved as md5 + ".exe" in the update folder. True when that
// name stays a plain file name there: no path separator, no "..", no drive or
// stream mark, no character a file name cannot hold, no device name, and not
// longer than a file name may be.
bool IsPlainPackageName(const std::string& md5);

class AddinUpdateChecker {
 public:
  class UpdateCheckerDelegate {
   public:
    // `info` is null for failures; the pointers and references are valid
    // during the call only.
    virtual void OnCheckResult(int result, const UpdateInfo* info, const std::string& request_url,
                               const std::string& response_body) = 0;

   protected:
    ~UpdateCheckerDelegate() = default;
  };

  class Core : public base::net::HttpClient::Delegate {
   public:
    Core();
    ~Core() override;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void SetDelegate(UpdateCheckerDelegate* delegate);
    // Validates the request, then sends it; the result arrives later on the
    // HTTP client's looper, or at once for an invalid request.
    void Start(const CheckRequestParams& params);
    std::unique_ptr<base::net::HttpRequest> BuildRequest(const CheckRequestParams& params);
    std::string GetServiceHost();
    void SetNewInstallUrlParamater(const CheckRequestParams& params);
    void SetUpdateUrlParamater(const CheckRequestParams& params);

    void OnComplete(base::net::HttpClient* client, base::net::HttpResponse* response) override;
    void OnBadConnectionHint(base::net::HttpClient* client, const base::net::HttpRequest* request,
                             int32_t code, const std::string& detail) override;

    void ParseResponseBody(const base::json::JsonValue& root);
    void ParseVersionInfo(const base::json::JsonValue& entry);

    const std::string& request_url() const { return request_url_; }
    const std::string& response_body() const { return response_body_; }
    const UpdateInfo& update_info() const { return update_info_; }
    int32_t bad_connection_code() const { return bad_connection_code_; }
    bool has_http_client() const { return http_client_ != nullptr; }

   private:
    void Deliver(int result, const UpdateInfo* info);

    std::string request_url_;
    std::string response_body_;
    UpdateInfo update_info_;
    UpdateCheckerDelegate* delegate_ = nullptr;
    int32_t bad_connection_code_ = 0;
    std::unique_ptr<base::net::HttpClient> http_client_;
  };

  AddinUpdateChecker();
  ~AddinUpdateChecker();

  // Process-wide settings read while a request is built: set them before
  // Start. An empty override host means none.
  static void SetHostOverride(const std::string& host);
  static void SetTestEnvironment(bool test_environment);

  void SetDelegate(UpdateCheckerDelegate* delegate);
  void Start(const CheckRequestParams& params);

  Core* core() const { return core_.get(); }

 private:
  std::shared_ptr<Core> core_;
};
