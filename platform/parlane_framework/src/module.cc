/*
 * Implements module runtimes and their lazily built providers, the process-wide module registry,
 * and the host calls that start modules and open and close view models. Module ids map to
 * factories. GetModuleRuntime calls the factory each time, and StartModule activates a returned
 * runtime only the first time that pointer is seen. The application's own runtime serves only the
 * fixed map of models it was installed with. The host calls run their work on the framework thread
 * through RunInFramework, or on the caller's thread when no loop accepts it.
 */
#include "framework/module.h"

#include <mutex>
#include <set>
#include <utility>

#include "framework/host.h"
#include "framework/model.h"
#include "framework/view_model.h"
#include "internal.h"

namespace framework {

Resource* Resource::GetInstance() {
  static Resource resource;
  return &resource;
}

ServiceProviderBaseImpl::ServiceProviderBaseImpl() = default;
ServiceProviderBaseImpl::~ServiceProviderBaseImpl() = default;
bool ServiceProviderBaseImpl::Init() { return true; }
void ServiceProviderBaseImpl::UnInit() { services_.clear(); }

// Services are created on first request and cached by id. A null from CreateService is not cached,
// so the next request asks again.
Service* ServiceProviderBaseImpl::ServiceOf(int32_t id) {
  auto it = services_.find(id);
  if (it != services_.end()) return it->second.get();
  std::unique_ptr<Service> service(CreateService(id));
  if (!service) return nullptr;
  return services_.emplace(id, std::move(service)).first->second.get();
}

namespace module {

ModuleRuntimeBaseImpl::ModuleRuntimeBaseImpl(std::shared_ptr<ModuleConfig> config, Resource* resource)
    : config_(std::move(config)), resource_(resource) {}

ModuleRuntimeBaseImpl::~ModuleRuntimeBaseImpl() = default;

namespace {

// Each provider is asked for once; a null answer is kept as none.
template <typename Provider, typename Create>
Provider* ProviderOnce(std::unique_ptr<Provider>* slot, bool* made, Create create) {
  // made is set before create runs. A create that asks for its own provider again therefore gets
  // null instead of recursing.
  if (!*made) {
    *made = true;
    slot->reset(create());
  }
  return slot->get();
}

}  // namespace

ModelProvider* ModuleRuntimeBaseImpl::GetModelProvider() {
  return ProviderOnce(&model_provider_, &model_provider_made_, [this] { return CreateModelProvider(); });
}

ServiceProvider* ModuleRuntimeBaseImpl::GetServiceProvider() {
  return ProviderOnce(&service_provider_, &service_provider_made_, [this] { return CreateServiceProvider(); });
}

ViewModelProvider* ModuleRuntimeBaseImpl::GetViewModelProvider() {
  return ProviderOnce(&view_model_provider_, &view_model_provider_made_,
                      [this] { return CreateViewModelProvider(); });
}

extension::ExtensionProvider* ModuleRuntimeBaseImpl::GetExtensionProvider() {
  return ProviderOnce(&extension_provider_, &extension_provider_made_,
                      [this] { return CreateExtensionProvider(); });
}

bool ModuleRuntimeBaseImpl::Activate() {
  bool ok = true;
  // Both Init calls run even when the first fails, and the result is false if either failed. A
  // missing provider counts as success.
  if (ModelProvider* models = GetModelProvider()) ok &= models->Init();
  if (ServiceProvider* services = GetServiceProvider()) ok &= services->Init();
  return ok;
}

// Only providers that were already created are shut down. The view model and extension providers
// are left as they are.
void ModuleRuntimeBaseImpl::Unactivate() {
  if (model_provider_) model_provider_->UnInit();
  if (service_provider_) service_provider_->UnInit();
}

Resource* ModuleRuntimeBaseImpl::GetResourceProvider() { return resource_; }

namespace {

// The application's own runtime: models only.
class AppModelProvider : public ModelProvider {
 public:
  explicit AppModelProvider(std::map<int32_t, std::shared_ptr<Model>> models) : models_(std::move(models)) {}
  bool Init() override { return true; }
  void UnInit() override {}
  std::shared_ptr<Model> ModelOf(int32_t type) override {
    auto it = models_.find(type);
    // An unknown type gives null. The map is fixed when the runtime is installed.
    return it == models_.end() ? nullptr : it->second;
  }

 private:
  std::map<int32_t, std::shared_ptr<Model>> models_;
};

class AppRuntime : public IModuleRuntime {
 public:
  explicit AppRuntime(std::map<int32_t, std::shared_ptr<Model>> models) : models_(std::move(models)) {}
  std::string GetModuleName() override { return "app"; }
  // The provider is a member, so it lives exactly as long as the runtime.
  ModelProvider* GetModelProvider() override { return &models_; }
  ServiceProvider* GetServiceProvider() override { return nullptr; }
  ViewModelProvider* GetViewModelProvider() override { return nullptr; }
  extension::ExtensionProvider* GetExtensionProvider() override { return nullptr; }
  bool Activate() override { return true; }
  void Unactivate() override {}
  Resource* GetResourceProvider() override { return Resource::GetInstance(); }

 private:
  AppModelProvider models_;
};

class ModuleService : public IModuleService {
 public:
  void RegisterModule(const char* module_id, ModuleRuntimeFactory factory) override {
    if (!module_id) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A null factory unregisters the id. A non-null one replaces any earlier factory for it.
    if (factory) {
      factories_[module_id] = std::move(factory);
    } else {
      factories_.erase(module_id);
    }
  }

  IModuleRuntime* GetModuleRuntime(const std::string& module_id) override {
    ModuleRuntimeFactory factory;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = factories_.find(module_id);
      if (it == factories_.end()) return nullptr;
      factory = it->second;
    }
    // The factory runs outside the lock, so it can call back into this service.
    return factory();
  }

  IModuleRuntime* GetAppModuleRuntime() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The raw pointer stays valid only until SetAppRuntime or Reset replaces the runtime.
    return app_runtime_.get();
  }

  // True the first time `runtime` is started.
  bool MarkActivated(IModuleRuntime* runtime) {
    std::lock_guard<std::mutex> lock(mu_);
    // Runtimes are keyed by pointer, so a factory that returns a new object each time gets each
    // object activated.
    return activated_.insert(runtime).second;
  }

  void SetAppRuntime(std::unique_ptr<IModuleRuntime> runtime) {
    std::unique_ptr<IModuleRuntime> old;
    {
      std::lock_guard<std::mutex> lock(mu_);
      old = std::move(app_runtime_);
      app_runtime_ = std::move(runtime);
    }
    // `old` (and the models only it held) goes outside the lock.
  }

  void Reset() {
    std::map<std::string, ModuleRuntimeFactory> factories;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The factories are swapped out and destroyed after the lock is released, so their
      // destructors can call back into the service.
      factories.swap(factories_);
      activated_.clear();
    }
    SetAppRuntime(nullptr);
  }

 private:
  std::mutex mu_;
  std::map<std::string, ModuleRuntimeFactory> factories_;
  std::set<IModuleRuntime*> activated_;
  std::unique_ptr<IModuleRuntime> app_runtime_;
};

ModuleService& Service() {
  static ModuleService* service = new ModuleService;  // modules may use it at exit
  return *service;
}

}  // namespace

IModuleService* GetModuleService() { return &Service(); }

// Null when no app runtime is installed or its map lacks the type.
std::shared_ptr<Model> GetAppModuleModel(int32_t type) {
  IModuleRuntime* runtime = Service().GetAppModuleRuntime();
  ModelProvider* models = runtime ? runtime->GetModelProvider() : nullptr;
  return models ? models->ModelOf(type) : nullptr;
}

}  // namespace module

namespace internal {
void ResetModules() { module::Service().Reset(); }
}  // namespace internal

namespace host {

void InstallAppRuntime(std::map<int32_t, std::shared_ptr<Model>> models) {
  module::Service().SetAppRuntime(std::make_unique<module::AppRuntime>(std::move(models)));
}

void RemoveAppRuntime() { module::Service().SetAppRuntime(nullptr); }

module::IModuleRuntime* StartModule(const std::string& module_id) {
  module::IModuleRuntime* runtime = nullptr;
  // The work is handed to RunInFramework, and the call returns only after it has run, so runtime
  // can be read afterwards.
  RunInFramework([&] {
    runtime = module::Service().GetModuleRuntime(module_id);
    if (runtime && module::Service().MarkActivated(runtime)) runtime->Activate();
  });
  return runtime;
}

std::shared_ptr<StatefulViewModel> OpenViewModel(module::IModuleRuntime* runtime, int32_t type,
                                                 const Variant* params) {
  std::shared_ptr<StatefulViewModel> view_model;
  if (!runtime) return view_model;
  // The view model is created, then attached, both with the same params. A runtime without a
  // provider, or an unknown type, gives an empty pointer.
  RunInFramework([&] {
    ViewModelProvider* provider = runtime->GetViewModelProvider();
    view_model = provider ? provider->BuildViewModel(type) : nullptr;
    if (!view_model) return;
    view_model->OnViewCreated(params);
    view_model->OnViewAttached(params);
  });
  return view_model;
}

void CloseViewModel(std::shared_ptr<StatefulViewModel>* view_model) {
  if (!view_model || !*view_model) return;
  // OnViewDetached runs before the caller's pointer is reset. The base version undoes recorded
  // subscriptions even while others still hold the view model.
  RunInFramework([&] {
    (*view_model)->OnViewDetached();
    view_model->reset();
  });
}

void ResetFramework() {
  // The three registries are cleared in this order: views first, then extensions, then the module
  // factories and app runtime.
  RunInFramework([] {
    internal::ResetViews();
    internal::ResetExtensions();
    internal::ResetModules();
  });
}

}  // namespace host
}  // namespace framework
