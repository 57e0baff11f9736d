// qrlens_host: the meeting application's stand-in for the qrlens module.
//
//   qrlens_host SCENARIO [--module PATH] [--log-dir DIR]
//
// Loads the module (libqrlens.so beside the program by default), runs the
// framework thread with the application's models, functions and string table
// (strings.json beside the program), plays the scenario and writes what the
// views would show as one JSON object per line on standard output. The
// module's log goes into DIR (default: "log" in the current folder).
//
// Exit status: 0 when the scenario was played; 2 for a bad scenario line, a
// bad command line, or a module that cannot be loaded; 1 when a step could
// not be played (what it needs is not there, or requests did not end).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log/log.h"
#include "demo_login.h"
#include "framework/extension.h"
#include "framework/host.h"
#include "framework/module.h"
#include "parlane/host.h"
#include "parlane/module_extension.h"
#include "parlanesdk/host.h"
#include "scenario.h"
#include "variant_json.h"

namespace {

using base::variant::Variant;
using nlohmann::ordered_json;
using qrlens_host::Op;
using qrlens_host::Step;

// The module's id, the contribution point its icon is mounted under, and the route whose
// navigation makes the host open the scanning page.
constexpr char kModuleId[] = "scan_qrcode";
constexpr char kContributionPoint[] = "contributes:home.top_container";
constexpr char kScanPageRoute[] = "parlane://page/scan_qrcode";
constexpr char kHostVersion[] = "6.4.0";
// The view-model type asked of the module when opening the page, and the actions sent for a tap on
// the icon and for a scan.
constexpr std::int32_t kScanPageViewModelType = 0x389cdeb7;
constexpr std::int32_t kActionIconClick = 108621;
constexpr std::int32_t kActionVerifyQrcode = 855157;
// Limits for the wait step and for the idle wait after each step; the error texts quote them as 60
// s.
constexpr auto kRequestWait = std::chrono::seconds(60);
constexpr auto kIdleWait = std::chrono::seconds(60);

// Application models.
constexpr std::int32_t kAppModelScheme = 502;
// Model numbers as the module reads them: 514 answers the meeting state, 683 the call state, 539
// fires the entrance switch event, and 502 and 1000027 take the hand-offs.
constexpr std::int32_t kAppModelMeetingState = 514;
constexpr std::int32_t kAppModelEntranceSwitch = 539;
constexpr std::int32_t kAppModelCallState = 683;
constexpr std::int32_t kAppModelScanRelay = 1000027;

using ActivateFn = void (*)(const char*);
using DeactivateFn = void (*)();

// readlink does not add a terminating null, so the returned length builds the string; "." is used
// when the link cannot be read or holds no slash.
std::string ProgramDir() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// False only when the file cannot be opened; an empty file gives an empty text.
bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

// For example, 42 becomes "0x0000002a", the same form as the keys in strings.json.
std::string IdText(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", id);
  return text;
}

// One JSON object per line on standard output.
class Trace {
 public:
  // An indent of -1 keeps each event on one line, and invalid UTF-8 is replaced instead of
  // throwing. The mutex keeps lines from different threads from interleaving, and the flush makes
  // each line visible at once.
  void Emit(const ordered_json& event) {
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// What the scenario's "set" steps change. Read and written on the framework
// thread only.
struct HostState {
  // The defaults are outside a meeting, outside a call, camera granted.
  bool in_meeting = false;
  bool in_call = false;
  bool camera_grant = true;
  std::string app_name = "Parlane";
};

// An application model: answers its values through `answer` and traces
// every read that carries a parameter (the hand-offs the module makes).
class AppModel : public framework::host::HostModel {
 public:
  using Answer = std::function<bool(std::int32_t id, Variant* out)>;
  AppModel(std::int32_t number, Trace* trace, Answer answer)
      : number_(number), trace_(trace), answer_(std::move(answer)) {}

  // Only reads that carry a parameter are traced; a model built without an answer fails every
  // read.
  bool GetValue(std::int32_t id, const Variant* param, Variant* out) override {
    if (param) {
      trace_->Emit({{"ev", "app_model"}, {"model", number_}, {"id", id}, {"param", qrlens_host::ToJson(*param)}});
    }
    return answer_ ? answer_(id, out) : false;
  }

 private:
  std::int32_t number_;
  Trace* trace_;
  Answer answer_;
};

// A step that cannot be played.
struct PlayError {
  // Thrown out of Play and caught in main, which prints the reason with the step's line and name
  // and exits with status 1.
  std::string why;
};

// Stands in for the application: it implements the three observer interfaces, writes every
// callback to the trace, and keeps the mounted icon items and the scanning page alive between
// steps.
class Host : public framework::host::ViewObserver,
             public parlane::host::ModuleApiObserver,
             public parlanesdk::host::RequestObserver {
 public:
  bool LoadStrings(const std::string& path, std::string* error);
  bool LoadModule(const std::string& path, std::string* error);
  void Start();
  // Plays one step; throws PlayError.
  void Play(const Step& step);
  void Stop();

  // framework::host::ViewObserver
  void OnSetPropValue(framework::ViewModel* view_model, std::int32_t id, const Variant& value) override;
  void OnNavigate(framework::ViewModel* view_model, const std::string& route, const std::string& navigation,
                  std::int32_t flags, const Variant* params, std::int32_t animation_type,
                  std::int32_t animation_style) override;
  void OnShowToast(framework::ViewModel* view_model, std::int32_t type, const std::string& text,
                   std::int32_t duration_ms, std::int32_t position, const std::string& icon,
                   const std::string& extra) override;
  void OnShowAlert(framework::ViewModel* view_model, const framework::host::AlertInfo& alert) override;
  // parlane::host::ModuleApiObserver
  void OnUpdateItemStatus(framework::IExtensionInterface* extension, bool visible) override;
  bool OnNavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                           const framework::Variant* params, const parlane::NavigateParams& navigate_params) override;
  bool OnAccessCamera(const std::string& source) override;
  void OnCall(const std::string& name, const framework::Variant* args, std::int32_t count) override;
  // parlanesdk::host::RequestObserver
  void OnRequestComplete(const std::string& url, const PARLANE_CGI::Result& result) override;

 private:
  const char* NameOf(const framework::ViewModel* view_model) const;
  void OnFramework(const std::function<void()>& task);
  void WaitIdle();
  void ApplySet(const qrlens_host::SetFields& set);
  void StartModuleViews();
  void OpenPage();
  void ClosePage();
  framework::host::HostModel* Model(std::int32_t number) const;
  std::shared_ptr<framework::StatefulViewModel> ViewModelFor(const std::string& vm) const;

  Trace trace_;
  HostState state_;
  // Id to text, installed into the framework at Start; ids_by_text_ is the reverse map, used to
  // name the id of a shown toast.
  std::map<std::uint32_t, std::string> strings_;
  std::map<std::string, std::uint32_t> ids_by_text_;
  std::map<std::int32_t, std::shared_ptr<AppModel>> models_;
  // The module's exported entry points, set by LoadModule.
  ActivateFn activate_ = nullptr;
  ActivateFn activate_by_name_ = nullptr;
  DeactivateFn deactivate_ = nullptr;
  // Started lazily, by activation or by opening the page, then reused.
  framework::module::IModuleRuntime* runtime_ = nullptr;
  std::vector<parlane::host::MountedExtension> items_;
  std::shared_ptr<framework::StatefulViewModel> page_;
};

// Each key must begin with "0x", be fully hexadecimal and fit in 32 bits, and each value must be a
// string that no other key uses, so a toast text maps back to one id. For example, "0x0000002a":
// "Scan" stores id 42. Parsing without exceptions yields a non-object for malformed JSON.
bool Host::LoadStrings(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text)) {
    *error = "cannot read the string table " + path;
    return false;
  }
  const nlohmann::json table = nlohmann::json::parse(text, nullptr, false);
  if (!table.is_object()) {
    *error = path + " is not a JSON object";
    return false;
  }
  for (const auto& entry : table.items()) {
    char* end = nullptr;
    // strtoul in base 16 accepts the 0x prefix itself; the next check requires the prefix and that
    // nothing follows the digits.
    const unsigned long id = std::strtoul(entry.key().c_str(), &end, 16);
    if (entry.key().compare(0, 2, "0x") != 0 || *end != '\0' || id > 0xffffffffUL || !entry.value().is_string()) {
      *error = path + ": \"" + entry.key() + "\" is not an id with a text";
      return false;
    }
    const std::string value = entry.value().get<std::string>();
    if (!ids_by_text_.emplace(value, static_cast<std::uint32_t>(id)).second) {
      *error = path + ": the text of " + entry.key() + " is not distinct";
      return false;
    }
    strings_[static_cast<std::uint32_t>(id)] = value;
  }
  return true;
}

bool Host::LoadModule(const std::string& path, std::string* error) {
  // The handle is kept for the life of the process: the framework holds the
  // module's objects until the end.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = ::dlerror();
    return false;
  }
  // Each symbol is looked up only after the previous one was found, so dlerror reports the first
  // one missing; all three are required.
  void* activate = ::dlsym(handle, "Activate");
  void* activate_by_name = activate ? ::dlsym(handle, "ActivateByName") : nullptr;
  void* deactivate = activate_by_name ? ::dlsym(handle, "Deactivate") : nullptr;
  if (!deactivate) {
    *error = ::dlerror();
    return false;
  }
  activate_ = reinterpret_cast<ActivateFn>(activate);
  activate_by_name_ = reinterpret_cast<ActivateFn>(activate_by_name);
  deactivate_ = reinterpret_cast<DeactivateFn>(deactivate);
  return true;
}

// The strings, login state and module config are installed, then the models, host functions and
// observers, before the framework thread starts.
void Host::Start() {
  for (const auto& entry : strings_) {
    framework::host::SetLocalizedString(entry.first, entry.second);
    framework::host::SetAssetLocalizedString(entry.first, entry.second);
  }
  parlanesdk::host::SetLoginState({qrlens_demo::kUid, qrlens_demo::kToken, qrlens_demo::kSignKey, kHostVersion});

  auto config = std::make_shared<framework::module::ModuleConfig>();
  config->name = kModuleId;
  config->version = kHostVersion;
  parlane::host::SetModuleConfig(kModuleId, config);

  // The values the module reads: 514 id 0 (in a meeting), 683 id 2 (in a
  // call); 502 and 1000027 take the hand-offs.
  models_[kAppModelScheme] = std::make_shared<AppModel>(kAppModelScheme, &trace_, [](std::int32_t, Variant*) { return true; });
  // Only id 0 is answered; the flag is written and also returned, so outside a meeting the read
  // fails even though a value was written.
  models_[kAppModelMeetingState] =
      std::make_shared<AppModel>(kAppModelMeetingState, &trace_, [this](std::int32_t id, Variant* out) {
        if (id != 0) return false;
        if (out) *out = Variant(state_.in_meeting);
        return state_.in_meeting;
      });
  // As with the meeting model, but for id 2 and the call flag.
  models_[kAppModelCallState] = std::make_shared<AppModel>(kAppModelCallState, &trace_, [this](std::int32_t id, Variant* out) {
    if (id != 2) return false;
    if (out) *out = Variant(state_.in_call);
    return state_.in_call;
  });
  models_[kAppModelEntranceSwitch] = std::make_shared<AppModel>(kAppModelEntranceSwitch, &trace_, nullptr);
  // The relay model accepts ids 1 and 2 without writing a value; the scheme model accepts every
  // id.
  models_[kAppModelScanRelay] =
      std::make_shared<AppModel>(kAppModelScanRelay, &trace_, [](std::int32_t id, Variant*) { return id == 1 || id == 2; });
  // InstallAppRuntime takes base-class pointers, so the map is converted; models_ keeps the
  // AppModel type for Model().
  std::map<std::int32_t, std::shared_ptr<framework::Model>> models(models_.begin(), models_.end());
  framework::host::InstallAppRuntime(models);

  // GetAppName answers the current app_name, which set steps may change; the three analytics
  // functions only answer true.
  parlane::host::RegisterHostFunction("context.utils.GetAppName",
                                      [this](const Variant*, std::int32_t, const std::int32_t*) { return Variant(state_.app_name); });
  for (const char* name :
       {"analytics.utils.LogEvent", "analytics.utils.LogEventWithProperty", "analytics.utils.LogEventWithProperties"}) {
    parlane::host::RegisterHostFunction(name, [](const Variant*, std::int32_t, const std::int32_t*) { return Variant(true); });
  }

  // The observers are set before the framework thread starts, so its callbacks reach this host.
  framework::host::SetViewObserver(this);
  parlane::host::SetModuleApiObserver(this);
  parlanesdk::host::SetRequestObserver(this);
  framework::host::StartFrameworkThread();
}

void Host::Stop() {
  // Views go first, as the application closes them, then whatever is still
  // asked of the service.
  ClosePage();
  for (auto& item : items_) parlane::host::UnmountExtension(&item);
  items_.clear();
  parlanesdk::host::CancelRequests();
  framework::host::WaitUntilIdle(kIdleWait);
  framework::host::SetViewObserver(nullptr);
  parlane::host::SetModuleApiObserver(nullptr);
  parlanesdk::host::SetRequestObserver(nullptr);
  // The observers are cleared before the reset, so whatever the reset triggers is not traced; host
  // functions, configs and models are cleared after the thread stops.
  framework::host::ResetFramework();
  framework::host::StopFrameworkThread();
  parlane::host::ClearHostFunctions();
  parlane::host::ClearModuleConfigs();
  parlanesdk::host::ClearConfigureValues();
  models_.clear();
}

// Turns a task the framework thread cannot run into a PlayError, which ends the scenario with
// status 1.
void Host::OnFramework(const std::function<void()>& task) {
  if (!framework::host::RunOnFrameworkThread(task)) throw PlayError{"the framework thread does not run"};
}

void Host::WaitIdle() {
  if (!framework::host::WaitUntilIdle(kIdleWait)) throw PlayError{"the framework thread stayed busy for 60 s"};
}

// at() throws std::out_of_range for a number that Start did not install.
framework::host::HostModel* Host::Model(std::int32_t number) const { return models_.at(number).get(); }

// Any name other than "page" means the icon: the first mounted item that has a view model.
std::shared_ptr<framework::StatefulViewModel> Host::ViewModelFor(const std::string& vm) const {
  if (vm == "page") {
    if (!page_) throw PlayError{"the scanning page is not open"};
    return page_;
  }
  for (const auto& item : items_) {
    if (item.view_model) return item.view_model;
  }
  throw PlayError{"there is no icon (the module was not activated)"};
}

// Matches by pointer; a null view model or one that is neither the page nor an icon gives "other".
const char* Host::NameOf(const framework::ViewModel* view_model) const {
  if (view_model && view_model == static_cast<const framework::ViewModel*>(page_.get())) return "page";
  for (const auto& item : items_) {
    if (view_model && view_model == static_cast<const framework::ViewModel*>(item.view_model.get())) return "icon";
  }
  return "other";
}

// HostState is changed on the framework thread, as its comment requires; config and login are
// changed from this thread. Fields the step leaves unset keep their values.
void Host::ApplySet(const qrlens_host::SetFields& set) {
  OnFramework([this, &set] {
    if (set.in_meeting) state_.in_meeting = *set.in_meeting;
    if (set.in_call) state_.in_call = *set.in_call;
    if (set.camera_grant) state_.camera_grant = *set.camera_grant;
    if (set.app_name) state_.app_name = *set.app_name;
  });
  // A config given as empty clears the module's value instead of setting it.
  if (set.config_given) {
    if (set.config) {
      parlanesdk::host::SetConfigureValue(kModuleId, *set.config);
    } else {
      parlanesdk::host::ClearConfigureValue(kModuleId);
    }
  }
  // Read, modify, write: login parts the step leaves out keep their current values.
  parlanesdk::host::LoginState login = parlanesdk::host::GetLoginState();
  if (set.uid) login.uid = *set.uid;
  if (set.token) login.token = *set.token;
  if (set.sign_key) login.sign_key = *set.sign_key;
  if (set.client_version) login.client_version = *set.client_version;
  parlanesdk::host::SetLoginState(login);
}

// Each extension of the contribution point is mounted once, matched by extension id, so a second
// activation mounts only new ones; a mount that yields no extension is dropped.
void Host::StartModuleViews() {
  if (!runtime_) runtime_ = framework::host::StartModule(kModuleId);
  std::vector<framework::ExtensionInfo> infos;
  OnFramework([&infos] { infos = framework::extension::GetExtensionService()->GetExtensions(kContributionPoint); });
  for (const auto& info : infos) {
    bool mounted = false;
    for (const auto& item : items_) {
      mounted = mounted || (item.extension && item.extension->GetExtensionId() == info.extension_id);
    }
    if (mounted) continue;
    parlane::host::MountedExtension item = parlane::host::MountExtension(info, kContributionPoint, nullptr);
    if (item.extension) items_.push_back(std::move(item));
  }
}

// Does nothing when a page is already open; throws when the module cannot start or builds no page.
void Host::OpenPage() {
  if (page_) return;
  if (!runtime_) runtime_ = framework::host::StartModule(kModuleId);
  if (!runtime_) throw PlayError{"the module is not registered"};
  page_ = framework::host::OpenViewModel(runtime_, kScanPageViewModelType, nullptr);
  if (!page_) throw PlayError{"the module built no scanning page"};
}

// Does nothing when no page is open.
void Host::ClosePage() {
  if (page_) framework::host::CloseViewModel(&page_);
}

// Every step, whatever its kind, ends with an idle wait.
void Host::Play(const Step& step) {
  switch (step.op) {
    case Op::kSet:
      ApplySet(step.set);
      break;
    case Op::kActivate:
    case Op::kActivateByName: {
      // The two activation ops differ only in which export receives step.text.
      const ActivateFn fn = step.op == Op::kActivate ? activate_ : activate_by_name_;
      OnFramework([fn, &step] { fn(step.text.c_str()); });
      StartModuleViews();
      break;
    }
    case Op::kConfigChange:
      parlanesdk::host::FireConfigureChange(step.text, step.config_text, step.number);
      break;
    case Op::kSwitch: {
      // The switch step fires event 1 on the entrance switch model with the step's value.
      const Variant value = qrlens_host::ToVariant(step.value);
      OnFramework([this, &value] { Model(kAppModelEntranceSwitch)->FireEvent(1, value); });
      break;
    }
    case Op::kTap:
    case Op::kAction: {
      // A tap always goes to the icon with the icon-click action; an action step names its view
      // model and action number. Without a value the payload is an empty Variant.
      const auto view_model = ViewModelFor(step.op == Op::kTap ? "icon" : step.vm);
      const std::int32_t action = step.op == Op::kTap ? kActionIconClick : step.number;
      const Variant payload = step.has_value ? qrlens_host::ToVariant(step.value) : Variant();
      OnFramework([&view_model, action, &payload] { view_model->OnViewModelHandleAction(action, &payload); });
      break;
    }
    case Op::kOpenPage:
      OpenPage();
      break;
    case Op::kClosePage:
      ClosePage();
      break;
    case Op::kScan: {
      const auto view_model = ViewModelFor("page");
      // The scanned text and its source number are sent as the page's verify action, in a map
      // payload.
      Variant payload(Variant::kTypeMap);
      payload.Set("ScanQrcodeVerifyQrcodeFields_kStringText", Variant(step.text));
      payload.Set("ScanQrcodeVerifyQrcodeFields_kIntegerFrom", Variant(step.number));
      OnFramework([&view_model, &payload] { view_model->OnViewModelHandleAction(kActionVerifyQrcode, &payload); });
      break;
    }
    case Op::kHostVerify: {
      // The host-side verification fires event 0 on the relay model with the URL and the
      // subscriber token.
      Variant payload(Variant::kTypeMap);
      payload.Set("url", Variant(step.text));
      payload.Set("subscriber_token", Variant(step.subscriber_token));
      OnFramework([this, &payload] { Model(kAppModelScanRelay)->FireEvent(0, payload); });
      break;
    }
    case Op::kWait:
      // Waits up to 60 s for signed requests to end; the error reports how many are left.
      if (!parlanesdk::host::WaitForRequests(kRequestWait)) {
        throw PlayError{std::to_string(parlanesdk::host::RequestsInFlight()) +
                        " signed requests still in flight after 60 s"};
      }
      break;
    case Op::kAlertButton: {
      // A last alert id of 0 means no alert was shown; step.number picks the button.
      const std::int64_t id = framework::host::LastAlertId();
      if (id == 0) throw PlayError{"no alert was shown"};
      if (!framework::host::PressAlertButton(id, step.number)) throw PlayError{"the last alert is gone already"};
      break;
    }
    case Op::kDeactivate:
      // The module is deactivated on the framework thread; its mounted items and the page stay
      // until Stop.
      OnFramework([this] { deactivate_(); });
      break;
  }
  // Camera answers and pages opened by a navigation arrive before the next step.
  WaitIdle();
}

// Property changes are traced under the view model's name: page, icon or other.
void Host::OnSetPropValue(framework::ViewModel* view_model, std::int32_t id, const Variant& value) {
  trace_.Emit({{"ev", "prop"}, {"vm", NameOf(view_model)}, {"id", id}, {"value", qrlens_host::ToJson(value)}});
}

void Host::OnNavigate(framework::ViewModel* view_model, const std::string& route, const std::string& navigation,
                      std::int32_t flags, const Variant* params, std::int32_t, std::int32_t) {
  trace_.Emit({{"ev", "navigate"},
               {"vm", NameOf(view_model)},
               {"route", route},
               {"navigation", navigation},
               {"flags", flags},
               {"params", params ? qrlens_host::ToJson(*params) : ordered_json(nullptr)}});
  // A navigation to the scanning page route with flags 1 opens the page when none is open. It is
  // posted as a task instead of running inside the callback, and a failure goes to stderr because
  // no step is there to catch it.
  if (route == kScanPageRoute && flags == 1 && !page_) {
    framework::host::PostTask([this] {
      try {
        OpenPage();
      } catch (const PlayError& e) {
        std::fprintf(stderr, "qrlens_host: cannot open the scanning page: %s\n", e.why.c_str());
      }
    });
  }
}

void Host::OnShowToast(framework::ViewModel*, std::int32_t, const std::string& text, std::int32_t duration_ms,
                       std::int32_t, const std::string&, const std::string&) {
  // The text is looked up in the reverse table; a text outside strings.json gets a null id.
  const auto id = ids_by_text_.find(text);
  trace_.Emit({{"ev", "toast"},
               {"text_id", id == ids_by_text_.end() ? ordered_json(nullptr) : ordered_json(IdText(id->second))},
               {"text", text},
               {"duration", duration_ms}});
}

void Host::OnShowAlert(framework::ViewModel*, const framework::host::AlertInfo& alert) {
  trace_.Emit({{"ev", "alert"},
               {"title", alert.title},
               {"content", alert.content},
               {"positive", alert.positive_text},
               {"negative", alert.negative_text},
               {"modal", alert.modal},
               {"topmost", alert.top_most}});
}

void Host::OnUpdateItemStatus(framework::IExtensionInterface*, bool visible) {
  trace_.Emit({{"ev", "icon"}, {"visible", visible}});
}

bool Host::OnNavigateToWebPage(const std::string& url, framework::ViewContext*, bool, const framework::Variant*,
                               const parlane::NavigateParams&) {
  // Web pages are only traced and reported as handled.
  trace_.Emit({{"ev", "web_page"}, {"url", url}});
  return true;
}

bool Host::OnAccessCamera(const std::string& source) {
  // The answer follows camera_grant at the moment of the call and is traced with it.
  trace_.Emit({{"ev", "camera"}, {"source", source}, {"answer", state_.camera_grant ? "grant" : "deny"}});
  return state_.camera_grant;
}

void Host::OnCall(const std::string& name, const framework::Variant* args, std::int32_t count) {
  ordered_json list = ordered_json::array();
  // A null argument list gives an empty array, whatever the count.
  for (std::int32_t i = 0; args && i < count; ++i) list.push_back(qrlens_host::ToJson(args[i]));
  trace_.Emit({{"ev", "host_call"}, {"name", name}, {"args", list}});
}

void Host::OnRequestComplete(const std::string& url, const PARLANE_CGI::Result& result) {
  // Each completed request is traced with its URL and business code.
  trace_.Emit({{"ev", "request"}, {"url", url}, {"business_code", result.biz_code}});
}

// Returns 2, the exit status for a bad command line.
int Usage(const std::string& why) {
  std::fprintf(stderr, "qrlens_host: %s\nusage: qrlens_host SCENARIO [--module PATH] [--log-dir DIR]\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path;
  std::string module_path = ProgramDir() + "/libqrlens.so";
  std::string log_dir = "log";
  // Options and the single scenario may come in any order; any other argument that begins with '-'
  // is rejected.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module" || arg == "--log-dir") {
      if (i + 1 >= argc) return Usage("missing value after " + arg);
      (arg == "--module" ? module_path : log_dir) = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (scenario_path.empty()) {
      scenario_path = arg;
    } else {
      return Usage("more than one scenario");
    }
  }
  if (scenario_path.empty()) return Usage("no scenario");

  std::string text;
  if (!ReadWhole(scenario_path, &text)) return Usage("cannot read " + scenario_path);
  std::vector<Step> steps;
  std::string error;
  if (!qrlens_host::ParseScenario(text, &steps, &error)) {
    std::fprintf(stderr, "qrlens_host: %s: %s\n", scenario_path.c_str(), error.c_str());
    return 2;
  }

  // The string table is read from beside the program, before logging is set up.
  Host host;
  if (!host.LoadStrings(ProgramDir() + "/strings.json", &error)) {
    std::fprintf(stderr, "qrlens_host: %s\n", error.c_str());
    return 2;
  }
  // Logging is set up before the module is loaded so the module's log goes into log_dir; every
  // exit after this point uninitialises the logger.
  base::log::SetLogPrefix("qrlens");
  base::log::SetLogDir(log_dir);
  if (!host.LoadModule(module_path, &error)) {
    std::fprintf(stderr, "qrlens_host: cannot load the module: %s\n", error.c_str());
    base::log::UnitializeLogger();
    return 2;
  }

  host.Start();
  int code = 0;
  // The first step that cannot be played stops the scenario with status 1; Stop still runs
  // afterwards.
  for (const Step& step : steps) {
    try {
      host.Play(step);
    } catch (const PlayError& e) {
      std::fprintf(stderr, "qrlens_host: %s: line %d (%s): %s\n", scenario_path.c_str(), step.line, step.name.c_str(),
                   e.why.c_str());
      code = 1;
      break;
    }
  }
  host.Stop();
  base::log::UnitializeLogger();
  return code;
}
