/*
 * Turns CheckRequestParams into a URL on the update service, sends it through an HTTP client owned
 * by Core, and reduces the reply to one CheckResult code for the delegate, together with the
 * parsed UpdateInfo. AddinUpdateChecker only forwards to a shared Core. Core::Start validates the
 * request, creates the client on the IO looper the first time and calls BuildRequest, which
 * rebuilds request_url_ from the host GetServiceHost picks and one of two query layouts. The
 * client later calls OnBadConnectionHint and OnComplete; a hinted code is kept in
 * bad_connection_code_ and replaces the status of a failed reply. A status-200 body goes through
 * ParseResponseBody, which merges offers into update_info_ and refuses a package name that could
 * leave the update folder; the host override and test flag are file-level state shared by every
 * checker.
 */
#include "addin_update_checker.h"

#include <utility>

#include "base/threading/looper.h"
#include "logwriter/logwriter.h"

#ifndef FERRULE_UPDATE_HOST
#error "FERRULE_UPDATE_HOST must be defined by the build"
#endif
#ifndef FERRULE_UPDATE_TEST_HOST
#error "FERRULE_UPDATE_TEST_HOST must be defined by the build"
#endif

namespace {

constexpr char kServiceHost[] = FERRULE_UPDATE_HOST;
constexpr char kTestServiceHost[] = FERRULE_UPDATE_TEST_HOST;
constexpr char kNewInstallPath[] = "/web-service/query-download-info";
constexpr char kUpdatePath[] = "/web-service/query-app-plugin-update-info";

// Both set before the first request is built and only read afterwards.
std::string g_override_host;
// Default false: the production host is used unless SetTestEnvironment(true) or a non-empty
// override says otherwise.
bool g_test_environment = false;

// The decorators list: an array holding "intl" for the international
// service, otherwise a value that received nothing.
base::json::JsonValue Decorators(const CheckRequestParams& params) {
  base::json::JsonValue decorators;
  if (params.international) decorators.AddaJsonObject(base::json::JsonValue("intl"));
  return decorators;
}

// Takes the stem by value because it trims and upper-cases its own copy. Example: "com7 " becomes
// "COM7" and is reserved; "COM0" and "COM10" are not, since only a single digit from 1 to 9
// counts.
bool IsReservedDeviceName(std::string stem) {
  // Windows resolves these names to devices whatever extension follows.
  while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

// Works byte by byte on the UTF-8 text, so a multi-byte character becomes several escapes.
// Example: "a b/" gives "a%20b%2F", because 0x20 splits into the nibbles 2 and 0 and 0x2F into 2
// and F.
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Three characters per byte is the most any input can need, so the loop never reallocates.
  encoded.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

// Rejects by length first, then on any "..", control or DEL byte or character Windows forbids in
// names, and last on a device stem; bytes at or above 0x80 pass.
bool IsPlainPackageName(const std::string& md5) {
  // md5 + ".exe" must fit one file name component of 255 characters.
  if (md5.size() > 255 - 4) return false;
  if (md5.find("..") != std::string::npos) return false;
  for (unsigned char c : md5) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // The stem is the text before the first dot, or the whole text when there is none, so "nul.tar"
  // and "NUL" are both refused while "null" passes.
  return !IsReservedDeviceName(md5.substr(0, md5.find('.')));
}

// ---------------------------------------------------------------------------
// AddinUpdateChecker

AddinUpdateChecker::AddinUpdateChecker() : core_(std::make_shared<Core>()) {}

AddinUpdateChecker::~AddinUpdateChecker() = default;

void AddinUpdateChecker::SetHostOverride(const std::string& host) {
  // The address check keeps a call that passes g_override_host itself from assigning the string
  // onto itself.
  if (&host != &g_override_host) g_override_host = host;
}

void AddinUpdateChecker::SetTestEnvironment(bool test_environment) { g_test_environment = test_environment; }

void AddinUpdateChecker::SetDelegate(UpdateCheckerDelegate* delegate) { core_->SetDelegate(delegate); }

void AddinUpdateChecker::Start(const CheckRequestParams& params) { core_->Start(params); }

// ---------------------------------------------------------------------------
// AddinUpdateChecker::Core

AddinUpdateChecker::Core::Core() = default;

// With delegate_ cleared first, Deliver does nothing for any callback that still arrives while the
// client is being torn down.
AddinUpdateChecker::Core::~Core() {
  delegate_ = nullptr;
  // The client goes first so that no callback reaches a half-destroyed Core.
  http_client_.reset();
}

void AddinUpdateChecker::Core::SetDelegate(UpdateCheckerDelegate* delegate) { delegate_ = delegate; }

// Every result leaves through here, so a null delegate drops it; the URL and body handed along are
// the last ones built and received and may be empty.
void AddinUpdateChecker::Core::Deliver(int result, const UpdateInfo* info) {
  if (delegate_) delegate_->OnCheckResult(result, info, request_url_, response_body_);
}

void AddinUpdateChecker::Core::Start(const CheckRequestParams& params) {
  PLOG_FN(6, "AddinUpdateChecker::Core::Start") << "assemble the cgi request and send to the web interface.";
  // Both URL layouts need these three; when any is empty nothing is sent and no client is created.
  if (params.nonce.empty() || params.channel.empty() || params.platform.empty()) {
    PLOG_FN(3, "AddinUpdateChecker::Core::Start")
        << "invalid arguments, nonce: " << params.nonce << " , channel: " << params.channel
        << " , platform: " << params.platform;
    Deliver(kCheckResultInvalidRequest, nullptr);
    bad_connection_code_ = 0;
    return;
  }
  // Created once and reused by later Starts; `this` is the client's delegate, so the destructor
  // resets the client before Core goes away.
  if (!http_client_) {
    http_client_ = base::net::CreateHttpClient(base::threading::LooperThread::IOLooper(), this,
                                               std::shared_ptr<base::net::DnsResolver>());
  }
  std::unique_ptr<base::net::HttpRequest> request = BuildRequest(params);
  // Execute takes the request; a false return, or a client that could not be created, ends the
  // check at once.
  if (!http_client_ || !http_client_->Execute(std::move(request))) {
    PLOG_FN(4, "AddinUpdateChecker::Core::Start") << "Error in http client execute when check update.";
    // Without a result the caller would wait for ever: a request that cannot
    // be sent is a failed check.
    Deliver(kCheckResultRequestNotSent, nullptr);
  }
}

std::string AddinUpdateChecker::Core::GetServiceHost() {
  // Precedence: a non-empty override, then the test host, then the production host.
  if (!g_override_host.empty()) return g_override_host;
  return g_test_environment ? kTestServiceHost : kServiceHost;
}

std::unique_ptr<base::net::HttpRequest> AddinUpdateChecker::Core::BuildRequest(const CheckRequestParams& params) {
  // Assigned, not appended, so each request starts from a fresh URL; the setters below then append
  // path and query.
  request_url_ = "https://" + GetServiceHost();
  if (params.new_install) {
    SetNewInstallUrlParamater(params);
  } else {
    SetUpdateUrlParamater(params);
  }
  return base::net::CreateHttpRequest(request_url_, static_cast<base::net::HttpMethod>(1), true);
}

// The new-install query is a JSON array holding one object, serialized and percent-encoded as the
// single q parameter; the path keeps a slash before '?'.
void AddinUpdateChecker::Core::SetNewInstallUrlParamater(const CheckRequestParams& params) {
  base::json::JsonValue entry;
  entry.SetJsonObject("package-type", base::json::JsonValue("outlook"));
  entry.SetJsonObject("channel", base::json::JsonValue(params.channel));
  entry.SetJsonObject("platform", base::json::JsonValue(params.platform));
  entry.SetJsonObject("decorators", Decorators(params));
  base::json::JsonValue query;
  query.AddaJsonObject(entry);

  request_url_ += kNewInstallPath;
  request_url_ += "/";
  request_url_ += "?nonce=";
  request_url_ += params.nonce;
  request_url_ += "&q=";
  request_url_ += UrlEncode(query.ToStyledString());
  PLOG_FN(6, "AddinUpdateChecker::Core::SetNewInstallUrlParamater")
      << "start to request plugin info for new install: " << request_url_;
}

// Each field is its own query parameter in a fixed order, and only the decorators value passes
// through UrlEncode; an empty field still appears, as in "&arch=".
void AddinUpdateChecker::Core::SetUpdateUrlParamater(const CheckRequestParams& params) {
  request_url_ += kUpdatePath;
  request_url_ += "/";
  request_url_ += "?nonce=" + params.nonce;
  request_url_ += "&channel=" + params.channel;
  request_url_ += "&platform=" + params.platform;
  request_url_ += "&appuid=" + params.app_uid;
  request_url_ += "&appid=" + params.app_id;
  request_url_ += "&pluginuid=" + params.plugin_uid;
  request_url_ += "&target-ver=" + params.target_version;
  request_url_ += "&arch=" + params.arch;
  request_url_ += "&plugin-ver=" + params.plugin_version;
  request_url_ += "&";
  request_url_ += "decorators";
  request_url_ += "=";
  request_url_ += UrlEncode(Decorators(params).ToStyledString());
  PLOG_FN(6, "AddinUpdateChecker::Core::SetUpdateUrlParamater") << "start to check update plugin: " << request_url_;
}

// A null response counts as status 0; any status other than 200, 0 included, goes through the
// failure mapping below, and only 200 reaches the body parser.
void AddinUpdateChecker::Core::OnComplete(base::net::HttpClient* /*client*/, base::net::HttpResponse* response) {
  PLOG_FN(6, "AddinUpdateChecker::Core::OnComplete") << "receive http response data from remote server.";
  const int status = response ? response->GetStatusCode() : 0;
  if (status == 200) {
    response_body_ = response->GetBody();
    base::json::JsonValue root;
    // A body that does not parse ends with kCheckResultInvalidJson; the body is still kept so the
    // delegate can report it.
    if (root.ParseFromJson(response_body_.data(), response_body_.size(), 2, true) == 0) {
      ParseResponseBody(root);
    } else if (delegate_) {
      PLOG_FN(4, "AddinUpdateChecker::Core::OnComplete") << "Error in parse server response. data:" << response_body_;
      Deliver(kCheckResultInvalidJson, nullptr);
    }
    return;
  }
  if (!delegate_) return;
  PLOG_FN(4, "AddinUpdateChecker::Core::OnComplete") << "Bad request to check update. Request status code:" << status;
  // Example: a hinted code 12 wins over status 0 and is reported as 12; with no hint a 503 is
  // reported as 503, and a missing response (0, no hint) becomes -2 below.
  int result = bad_connection_code_ != 0 ? bad_connection_code_ : status;
  // 0 and 1 mean "offered" and "up to date" to the caller; a failed request
  // must never read as either.
  if (result == kCheckResultUpdateAvailable || result == kCheckResultUpToDate) result = kCheckResultNoAnswer;
  Deliver(result, nullptr);
}

void AddinUpdateChecker::Core::OnBadConnectionHint(base::net::HttpClient* /*client*/,
                                                   const base::net::HttpRequest* /*request*/, int32_t code,
                                                   const std::string& /*detail*/) {
  // The comma is the full-width one, in its code page 936 bytes.
  PLOG_FN(4, "AddinUpdateChecker::Core::OnBadConnectionHint") << "OnBadConnectionHint\xA3\xAC" "code: " << code;
  // Recorded only while a delegate is set; OnComplete reads it afterwards in place of the status.
  if (delegate_) bad_connection_code_ = code;
}

// Needs "code" to be the integer 0. An answer with neither "target" nor object entries in
// "info-list" is up to date, and update_info_ is still passed along with it.
void AddinUpdateChecker::Core::ParseResponseBody(const base::json::JsonValue& root) {
  PLOG_FN(6, "AddinUpdateChecker::Core::ParseResponseBody") << "parse and get response cgi body.";
  const bool good = root.Contain("code") && root["code"].IsInteger() && root["code"].AsInteger() == 0;
  if (!good) {
    PLOG_FN(3, "AddinUpdateChecker::Core::ParseResponseBody") << "Server response error, data:" << root.ToStyledString();
    Deliver(kCheckResultServiceError, nullptr);
    return;
  }
  int result = kCheckResultUpToDate;
  if (root.Contain("target")) {
    const base::json::JsonValue target = root["target"];
    if (!target.IsNull() && target.IsObject()) {
      result = kCheckResultUpdateAvailable;
      ParseVersionInfo(target);
      // upgrade-types is read from target only, never from info-list entries.
      if (target.Contain("upgrade-types") && target["upgrade-types"].IsInteger()) {
        update_info_.upgrade_types = static_cast<int32_t>(target["upgrade-types"].AsInteger());
      }
    }
  }
  if (root.Contain("info-list")) {
    const base::json::JsonValue list = root["info-list"];
    if (!list.IsNull() && list.IsArray()) {
      // Each object entry overwrites the fields it carries, so the last object in the list wins
      // field by field; non-object entries are skipped and do not turn the answer into an offer.
      for (std::size_t i = 0; i < list.Size(); ++i) {
        const base::json::JsonValue entry = list[i];
        if (!entry.IsObject()) continue;
        result = kCheckResultUpdateAvailable;
        ParseVersionInfo(entry);
      }
    }
  }
  // The md5 tested is the merged value, so whichever entry last set md5 decides whether the whole
  // answer is refused.
  if (result == kCheckResultUpdateAvailable && !IsPlainPackageName(update_info_.md5)) {
    // The md5 text names the package file in the update folder; a text that
    // could lead out of that folder must never become a path.
    PLOG_FN(3, "AddinUpdateChecker::Core::ParseResponseBody")
        << "Server response offers a package whose md5 is not a plain file name: " << update_info_.md5;
    Deliver(kCheckResultUnsafePackageName, nullptr);
    return;
  }
  Deliver(result, &update_info_);
}

// A missing or non-string field keeps the earlier value, so update_info_ can mix fields from
// target, list entries and earlier checks.
void AddinUpdateChecker::Core::ParseVersionInfo(const base::json::JsonValue& entry) {
  if (entry.Contain("version") && entry["version"].IsString()) update_info_.version = entry["version"].AsString();
  if (entry.Contain("url") && entry["url"].IsString()) update_info_.url = entry["url"].AsString();
  if (entry.Contain("md5") && entry["md5"].IsString()) update_info_.md5 = entry["md5"].AsString();
}
