// What the module's unit tests share: the framework thread, a record of what
// the module showed and called, the captured log, and the application's
// models.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/variant/variant.h"
#include "framework/host.h"
#include "parlane/host.h"
#include "parlanesdk/host.h"

namespace qrlens_test {

using Variant = base::variant::Variant;

struct LogLine {
  int level = 0;
  std::string function;
  std::string text;
  bool operator==(const LogLine& other) const {
    return level == other.level && function == other.function && text == other.text;
  }
};
void PrintTo(const LogLine& line, std::ostream* os);

// Every log record of the test program, kept instead of written.
class LogCapture {
 public:
  static LogCapture& Get();
  void Clear();
  std::vector<LogLine> Lines();
  // Records whose function starts with "scan_qrcode::" or is an export.
  std::vector<LogLine> ModuleLines();
  bool Has(const LogLine& line);

 private:
  std::mutex mu_;
  std::vector<LogLine> lines_;
};

struct Navigation {
  framework::ViewModel* view_model = nullptr;
  std::string route;
  std::string navigation;
  int32_t flags = 0;
  bool has_params = false;
  Variant params;
  int32_t animation_type = 0;
  int32_t animation_style = 0;
};

struct Toast {
  int32_t type = 0;
  std::string text;
  int32_t duration_ms = 0;
  int32_t position = 0;
  std::string icon;
  std::string extra;
};

struct HostCall {
  std::string name;
  std::vector<Variant> args;
};

struct WebPage {
  std::string url;
  framework::ViewContext* context = nullptr;
  bool flag = false;
  bool has_params = false;
  parlane::NavigateParams navigate_params;
};

// What the views and the application were told; everything arrives on the
// framework thread and is read by the test after the thread is idle.
class Recorder : public framework::host::ViewObserver, public parlane::host::ModuleApiObserver {
 public:
  void Clear();

  void OnSetPropValue(framework::ViewModel* view_model, int32_t id, const Variant& value) override;
  void OnNavigate(framework::ViewModel* view_model, const std::string& route, const std::string& navigation,
                  int32_t flags, const Variant* params, int32_t animation_type, int32_t animation_style) override;
  void OnShowToast(framework::ViewModel* view_model, int32_t type, const std::string& text, int32_t duration_ms,
                   int32_t position, const std::string& icon, const std::string& extra) override;
  void OnShowAlert(framework::ViewModel* view_model, const framework::host::AlertInfo& alert) override;
  void OnUpdateItemStatus(framework::IExtensionInterface* extension, bool visible) override;
  bool OnNavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                           const framework::Variant* params, const parlane::NavigateParams& navigate_params) override;
  bool OnAccessCamera(const std::string& source) override;
  void OnCall(const std::string& name, const framework::Variant* args, int32_t count) override;

  // Host calls whose name starts with "analytics.".
  std::vector<HostCall> Analytics() const;

  bool grant_camera = true;
  std::vector<std::pair<int32_t, Variant>> props;
  std::vector<Navigation> navigations;
  std::vector<Toast> toasts;
  std::vector<framework::host::AlertInfo> alerts;
  std::vector<bool> item_status;
  std::vector<WebPage> web_pages;
  std::vector<std::string> camera_requests;
  std::vector<HostCall> calls;
};

Recorder& TheRecorder();

// An application model that records what the module hands it through
// GetValue and answers fixed values.
class AppModel : public framework::host::HostModel {
 public:
  bool GetValue(int32_t id, const Variant* param, Variant* out) override;
  // GetValue's answer per id (false for ids not listed).
  std::map<int32_t, bool> answers;
  struct Received {
    int32_t id;
    bool has_param;
    Variant param;
    bool has_out;
  };
  std::vector<Received> received;
};

// A loopback port that takes connections and never answers, so that a
// request sent there stays in flight until it is cancelled (or stalls).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }
  // The PARLANE_NET_CONNECT_TO entry that leads the meeting service's host here.
  std::string ConnectTo() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The PARLANE_NET_CONNECT_TO entry that leads the meeting service's host to a
// refused loopback port (the program's default).
std::string RefusedConnectTo();

// Runs `task` on the framework thread, then waits until the thread is idle
// (so that what the task queued, a camera answer say, has run too).
void OnFramework(const std::function<void()>& task);
void WaitIdle();

// A map Variant from pairs.
Variant MapOf(std::initializer_list<std::pair<const std::string, Variant>> members);

// The host of the meeting service's web interface as the build set it.
std::string CheckDomainUrl();

// Per test: a fresh framework (registrations, strings, alerts, configure
// store), an application runtime without models, the recorder and log
// cleared.
class QrlensTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Recorder& recorder() { return TheRecorder(); }
  LogCapture& log() { return LogCapture::Get(); }
};

}  // namespace qrlens_test
