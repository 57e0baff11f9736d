// Modules: a module registers a factory of its runtime under its id; the
// runtime hands out the module's providers. The application itself is a
// module too, whose models ("application models") other modules use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/json/json_value.h"

namespace framework {

class Model;
class ModelProvider;
class ViewModelProvider;
namespace extension {
class ExtensionProvider;
}

// The application's resources (texts, images) as modules reach them.
class Resource {
 public:
  static Resource* GetInstance();
};

class Service {
 public:
  virtual ~Service() = default;
};

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  virtual bool Init() = 0;
  virtual void UnInit() = 0;
  // The service `id`: created on first use and kept; null when there is none.
  virtual Service* ServiceOf(int32_t id) = 0;
};

class ServiceProviderBaseImpl : public ServiceProvider {
 public:
  ServiceProviderBaseImpl();
  ~ServiceProviderBaseImpl() override;
  bool Init() override;
  void UnInit() override;
  Service* ServiceOf(int32_t id) override;

 protected:
  // A new service owned by the provider from then on, or null.
  virtual Service* CreateService(int32_t id) = 0;

 private:
  std::map<int32_t, std::unique_ptr<Service>> services_;
};

namespace module {

// A module's configuration, as the application hands it over at activation.
struct ModuleConfig {
  std::string name;
  std::string version;
  // Written by the module at activation; the framework checks it against
  // the module's registration.
  std::string module_key;
  // The whole parameter object.
  base::json::JsonValue params;
};

class IModuleRuntime {
 public:
  virtual ~IModuleRuntime() = default;
  virtual std::string GetModuleName() = 0;
  // Each provider is created on first use and owned by the runtime; null
  // when the module has none.
  virtual ModelProvider* GetModelProvider() = 0;
  virtual ServiceProvider* GetServiceProvider() = 0;
  virtual ViewModelProvider* GetViewModelProvider() = 0;
  virtual extension::ExtensionProvider* GetExtensionProvider() = 0;
  // Starts the module: initialises its model and service providers.
  virtual bool Activate() = 0;
  virtual void Unactivate() = 0;
  virtual Resource* GetResourceProvider() = 0;
};

class ModuleRuntimeBaseImpl : public IModuleRuntime {
 public:
  ModuleRuntimeBaseImpl(std::shared_ptr<ModuleConfig> config, Resource* resource);
  ~ModuleRuntimeBaseImpl() override;

  ModelProvider* GetModelProvider() override;
  ServiceProvider* GetServiceProvider() override;
  ViewModelProvider* GetViewModelProvider() override;
  extension::ExtensionProvider* GetExtensionProvider() override;
  bool Activate() override;
  void Unactivate() override;
  Resource* GetResourceProvider() override;

  // The configuration the runtime was built with (may be empty).
  std::shared_ptr<ModuleConfig> GetModuleConfig() const { return config_; }

 protected:
  // Each returns a new provider that the runtime owns from then on, or null.
  virtual ModelProvider* CreateModelProvider() = 0;
  virtual ServiceProvider* CreateServiceProvider() = 0;
  virtual ViewModelProvider* CreateViewModelProvider() = 0;
  virtual extension::ExtensionProvider* CreateExtensionProvider() = 0;

 private:
  std::shared_ptr<ModuleConfig> config_;
  Resource* resource_;
  std::unique_ptr<ModelProvider> model_provider_;
  std::unique_ptr<ServiceProvider> service_provider_;
  std::unique_ptr<ViewModelProvider> view_model_provider_;
  std::unique_ptr<extension::ExtensionProvider> extension_provider_;
  bool model_provider_made_ = false;
  bool service_provider_made_ = false;
  bool view_model_provider_made_ = false;
  bool extension_provider_made_ = false;
};

// Answers the module's runtime; the module keeps ownership of it.
using ModuleRuntimeFactory = std::function<IModuleRuntime*()>;

class IModuleService {
 public:
  virtual ~IModuleService() = default;
  // Registers (or registers again, replacing) the factory of `module_id`.
  virtual void RegisterModule(const char* module_id, ModuleRuntimeFactory factory) = 0;
  // The runtime of a registered module, through its factory; null when
  // the module is not registered or its factory answers null.
  virtual IModuleRuntime* GetModuleRuntime(const std::string& module_id) = 0;
  // The application's own runtime; null when the application has none.
  virtual IModuleRuntime* GetAppModuleRuntime() = 0;
};

// Never null.
IModuleService* GetModuleService();

// Application model `type` (through the application runtime's model
// provider); null when there is no such model.
std::shared_ptr<Model> GetAppModuleModel(int32_t type);

}  // namespace module
}  // namespace framework
