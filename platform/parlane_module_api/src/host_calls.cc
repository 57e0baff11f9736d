// Calls into the application: functions by name, camera access, module
// configurations.
#include <atomic>
#include <map>
#include <mutex>

#include "base/json/json_value.h"
#include "framework/host.h"
#include "observer.h"
#include "parlane/host.h"
#include "parlane/module_params.h"
#include "parlane_common/utils.h"

namespace parlane {
namespace internal {
namespace {

// The observer is read and written without the registry lock: SetModuleApiObserver stores it and
// Observer loads it, so either may run on any thread.
std::atomic<host::ModuleApiObserver*> g_observer{nullptr};

// One mutex guards both maps: the host functions that Call looks up by name and the module
// configurations that GetModuleConfigByName copies out.
struct Registry {
  std::mutex mu;
  std::map<std::string, host::HostFunction> functions;
  std::map<std::string, std::shared_ptr<const framework::module::ModuleConfig>> configs;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // modules may call at exit
  return *registry;
}

}  // namespace

host::ModuleApiObserver* Observer() { return g_observer.load(); }

}  // namespace internal

// Parses strictly; a parse failure (non-zero from ParseFromJson) or a top-level value that is not
// an object yields null. For {"name":"m","version":2} the config gets name "m", keeps its default
// version because 2 is not a string, and holds the whole object in params.
std::shared_ptr<framework::module::ModuleConfig> ParseModuleParams(const char* text) {
  if (!text) return nullptr;
  base::json::JsonValue params;
  if (params.ParseFromJson(text, std::char_traits<char>::length(text), base::json::kJsonParseStrict, true) != 0 ||
      !params.IsObject()) {
    return nullptr;
  }
  auto config = std::make_shared<framework::module::ModuleConfig>();
  if (params["name"].IsString()) config->name = params["name"].AsString();
  if (params["version"].IsString()) config->version = params["version"].AsString();
  config->params = std::move(params);
  return config;
}

std::shared_ptr<framework::module::ModuleConfig> GetModuleConfigByName(const char* name) {
  if (!name) return nullptr;
  internal::Registry& registry = internal::TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.configs.find(name);
  if (it == registry.configs.end()) return nullptr;
  // Hands out a fresh copy of the kept configuration, so a module that edits its copy leaves the
  // kept one and other callers' copies unchanged.
  return std::make_shared<framework::module::ModuleConfig>(*it->second);
}

namespace host {

void ModuleApiObserver::OnUpdateItemStatus(framework::IExtensionInterface*, bool) {}
bool ModuleApiObserver::OnNavigateToWebPage(const std::string&, framework::ViewContext*, bool,
                                            const framework::Variant*, const NavigateParams&) {
  return true;
}
bool ModuleApiObserver::OnAccessCamera(const std::string&) { return true; }
void ModuleApiObserver::OnCall(const std::string&, const framework::Variant*, int32_t) {}

void SetModuleApiObserver(ModuleApiObserver* observer) { internal::g_observer = observer; }

void RegisterHostFunction(const std::string& name, HostFunction function) {
  internal::Registry& registry = internal::TheRegistry();
  HostFunction old;  // released outside the lock
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.functions.find(name);
  if (it != registry.functions.end()) {
    old = std::move(it->second);
    registry.functions.erase(it);
  }
  // An empty function only erases, so registering an empty one for an unknown name changes
  // nothing.
  if (function) registry.functions[name] = std::move(function);
}

void ClearHostFunctions() {
  // The whole map is swapped into a local declared before the lock, so every function is destroyed
  // only after the mutex is released.
  std::map<std::string, HostFunction> old;
  std::lock_guard<std::mutex> lock(internal::TheRegistry().mu);
  old.swap(internal::TheRegistry().functions);
}

void SetModuleConfig(const std::string& name, std::shared_ptr<const framework::module::ModuleConfig> config) {
  std::lock_guard<std::mutex> lock(internal::TheRegistry().mu);
  if (config) {
    internal::TheRegistry().configs[name] = std::move(config);
  } else {
    internal::TheRegistry().configs.erase(name);
  }
}

void ClearModuleConfigs() {
  std::lock_guard<std::mutex> lock(internal::TheRegistry().mu);
  internal::TheRegistry().configs.clear();
}

}  // namespace host
}  // namespace parlane

namespace parlane_common {
namespace utils {

base::variant::Variant Call(const char* name, const base::variant::Variant* args, int32_t count,
                            const int32_t* types) {
  if (!name) return base::variant::Variant();
  // A negative count or a null args both collapse to zero arguments, so the observer and the
  // function never see a count without an array.
  if (count < 0 || !args) count = 0;
  if (parlane::host::ModuleApiObserver* observer = parlane::internal::Observer()) {
    observer->OnCall(name, args, count);
  }
  parlane::host::HostFunction function;
  {
    parlane::internal::Registry& registry = parlane::internal::TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mu);
    auto it = registry.functions.find(name);
    if (it == registry.functions.end()) return base::variant::Variant();
    // The function is copied out under the lock and run after it is released, so it may itself
    // call Call or register and remove functions without deadlocking, and a concurrent replacement
    // does not destroy it mid-call.
    function = it->second;
  }
  return function(count ? args : nullptr, count, types);
}

namespace inmeeting {

void AccessCamera(std::function<void()> on_success, std::function<void()> on_fail, const std::string& source) {
  parlane::host::ModuleApiObserver* observer = parlane::internal::Observer();
  // With no observer the camera is granted. Only the chosen callback is kept; the other is
  // destroyed when this call returns.
  const bool granted = observer ? observer->OnAccessCamera(source) : true;
  std::function<void()> answer = granted ? std::move(on_success) : std::move(on_fail);
  // The answer comes like a real dialog's: after the asking call returned.
  // Without a framework thread there is nobody to answer.
  if (answer) framework::host::PostTask(std::move(answer));
}

}  // namespace inmeeting
}  // namespace utils
}  // namespace parlane_common
