/*
 * Shared fixtures for the module's tests: a process-wide log capture fed by an interceptor, and a
 * process-wide Recorder that the view and module API observers report into. Alongside them are an
 * AppModel that answers GetValue from a map, a loopback listener that accepts but never replies,
 * and helpers that run work on the framework thread and wait for it to drain. A global environment
 * runs once before any test. It points outgoing requests at a refused loopback port, installs the
 * interceptor and observers, and starts the framework thread. Each QrlensTest then resets
 * framework state and clears the Recorder and log before its body, and cancels requests
 * afterwards.
 */
#include "qrlens_test_support.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/log/log.h"
#include "parlane_test/loopback.h"

namespace qrlens_test {

// gtest calls this to show a LogLine in failure messages, as {6, "f", "t"}.
void PrintTo(const LogLine& line, std::ostream* os) {
  *os << "{" << line.level << ", \"" << line.function << "\", \"" << line.text << "\"}";
}

LogCapture& LogCapture::Get() {
  // Built once on first call and never deleted, so the pointer the interceptor captures stays
  // valid for the whole program; registering inside the initializer installs exactly one
  // interceptor however often Get is called.
  static LogCapture* capture = [] {
    auto* c = new LogCapture();
    base::log::AddLogProcessInterceptorFunction([c](const base::log::LogInfo& info, std::string& text) {
      // The lock lets records logged on any thread append while a test reads through Lines.
      std::lock_guard<std::mutex> lock(c->mu_);
      c->lines_.push_back(LogLine{info.level, info.function, text});
      return true;
    });
    return c;
  }();
  return *capture;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock, so callers iterate without holding mu_ while new records
  // arrive.
  return lines_;
}

std::vector<LogLine> LogCapture::ModuleLines() {
  std::vector<LogLine> out;
  for (const LogLine& line : Lines()) {
    // rfind with position 0 only tests the prefix, so "scan_qrcode::X::Y" matches but "a
    // scan_qrcode::" does not; the two export names must match exactly.
    if (line.function.rfind("scan_qrcode::", 0) == 0 || line.function == "Activate" ||
        line.function == "ActivateByName") {
      out.push_back(line);
    }
  }
  return out;
}

bool LogCapture::Has(const LogLine& line) {
  for (const LogLine& l : Lines()) {
    // All three fields must be equal; order and count of records are ignored.
    if (l == line) return true;
  }
  return false;
}

void Recorder::Clear() {
  // Reset to true so a test that refused the camera does not pass that on to the next.
  grant_camera = true;
  props.clear();
  navigations.clear();
  toasts.clear();
  alerts.clear();
  item_status.clear();
  web_pages.clear();
  camera_requests.clear();
  calls.clear();
}

void Recorder::OnSetPropValue(framework::ViewModel*, int32_t id, const Variant& value) { props.emplace_back(id, value); }

void Recorder::OnNavigate(framework::ViewModel* view_model, const std::string& route, const std::string& navigation,
                          int32_t flags, const Variant* params, int32_t animation_type, int32_t animation_style) {
  Navigation n;
  n.view_model = view_model;
  n.route = route;
  n.navigation = navigation;
  n.flags = flags;
  // Tells a null params pointer apart from a present but empty Variant; params stays default when
  // null.
  n.has_params = params != nullptr;
  if (params) n.params = *params;
  n.animation_type = animation_type;
  n.animation_style = animation_style;
  navigations.push_back(n);
}

void Recorder::OnShowToast(framework::ViewModel*, int32_t type, const std::string& text, int32_t duration_ms,
                           int32_t position, const std::string& icon, const std::string& extra) {
  toasts.push_back(Toast{type, text, duration_ms, position, icon, extra});
}

void Recorder::OnShowAlert(framework::ViewModel*, const framework::host::AlertInfo& alert) { alerts.push_back(alert); }

void Recorder::OnUpdateItemStatus(framework::IExtensionInterface*, bool visible) { item_status.push_back(visible); }

bool Recorder::OnNavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                                   const framework::Variant* params, const parlane::NavigateParams& navigate_params) {
  web_pages.push_back(WebPage{url, context, flag, params != nullptr, navigate_params});
  // Every web page navigation is reported back to the module as accepted.
  return true;
}

bool Recorder::OnAccessCamera(const std::string& source) {
  // Recorded whether granted or not; the answer is grant_camera as it stands at the call.
  camera_requests.push_back(source);
  return grant_camera;
}

void Recorder::OnCall(const std::string& name, const framework::Variant* args, int32_t count) {
  HostCall call{name, {}};
  // A null args records no arguments whatever count says; otherwise exactly count elements are
  // copied.
  for (int32_t i = 0; args && i < count; ++i) call.args.push_back(args[i]);
  calls.push_back(call);
}

std::vector<HostCall> Recorder::Analytics() const {
  std::vector<HostCall> out;
  for (const HostCall& call : calls) {
    if (call.name.rfind("analytics.", 0) == 0) out.push_back(call);
  }
  return out;
}

Recorder& TheRecorder() {
  // Never freed, like LogCapture, so the observer pointers set in the environment stay valid until
  // its TearDown clears them.
  static Recorder* recorder = new Recorder();
  return *recorder;
}

bool AppModel::GetValue(int32_t id, const Variant* param, Variant* out) {
  // Every call is recorded, including ids with no answer; the param is copied so a test can read
  // it after the caller's Variant is gone.
  received.push_back(Received{id, param != nullptr, param ? *param : Variant(), out != nullptr});
  const auto it = answers.find(id);
  // True only for ids listed with true; out is never written.
  return it != answers.end() && it->second;
}

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below; the backlog lets
  // connections complete without accept, so clients connect and then wait.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // ADD_FAILURE marks the test failed without leaving the constructor by exception; port_ stays
    // 0 and the destructor still closes any open fd_.
    ADD_FAILURE() << "cannot listen on loopback";
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

std::string SilentListener::ConnectTo() const {
  return std::string(QRLENS_API_HOST) + ":443:127.0.0.1:" + std::to_string(port_);
}

std::string RefusedConnectTo() {
  // Computed once, so every caller names the same port.
  static const std::string entry =
      std::string(QRLENS_API_HOST) + ":443:127.0.0.1:" + std::to_string(parlane_test::UnusedLoopbackPort());
  return entry;
}

// An ASSERT here returns only from this helper, so on a 20-second timeout the test is marked
// failed but its caller keeps running.
void WaitIdle() { ASSERT_TRUE(framework::host::WaitUntilIdle(std::chrono::seconds(20))); }

void OnFramework(const std::function<void()>& task) {
  ASSERT_TRUE(framework::host::RunOnFrameworkThread(task));
  WaitIdle();
}

Variant MapOf(std::initializer_list<std::pair<const std::string, Variant>> members) {
  Variant map(Variant::kTypeMap);
  for (const auto& [key, value] : members) map.Set(key, value);
  return map;
}

std::string CheckDomainUrl() { return std::string("https://") + QRLENS_API_HOST + "/v2/common/scan/check-domain"; }

void QrlensTest::SetUp() {
  framework::host::ResetFramework();
  parlane::host::ClearHostFunctions();
  parlane::host::ClearModuleConfigs();
  parlanesdk::host::ClearConfigureValues();
  parlanesdk::host::SetConfigureServiceAvailable(true);
  // The application always has its runtime; a test that starts the module
  // without one would leave the kept scan model without configuration for
  // the tests after it in the same program.
  framework::host::InstallAppRuntime({});
  // Idle before clearing, so anything the reset or runtime install queued lands before the
  // Recorder and log are emptied.
  WaitIdle();
  recorder().Clear();
  log().Clear();
}

void QrlensTest::TearDown() {
  // Cancelling and then idling lets failure callbacks run within this test rather than reaching
  // the next test's cleared Recorder or delegate.
  parlanesdk::host::CancelRequests();
  WaitIdle();
}

namespace {

// The framework thread for the whole program; the meeting service's host
// leads to a loopback port where nothing listens, so a request that goes out
// fails fast, as a refused connection.
class FrameworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before any test and before the framework thread starts, replacing any inherited value
    // (last argument 1).
    setenv("PARLANE_NET_CONNECT_TO", RefusedConnectTo().c_str(), 1);
    // Calling Get installs the log interceptor before the framework starts, so its first records
    // are captured.
    LogCapture::Get();
    framework::host::SetViewObserver(&TheRecorder());
    parlane::host::SetModuleApiObserver(&TheRecorder());
    ASSERT_TRUE(framework::host::StartFrameworkThread());
  }
  void TearDown() override {
    // Requests are cancelled and the framework reset while its thread still runs; observers are
    // detached only after the thread stops.
    parlanesdk::host::CancelRequests();
    framework::host::ResetFramework();
    framework::host::StopFrameworkThread();
    framework::host::SetViewObserver(nullptr);
    parlane::host::SetModuleApiObserver(nullptr);
  }
};

// The namespace-scope initializer registers the environment before main; gtest owns it and calls
// SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment());

}  // namespace
}  // namespace qrlens_test
