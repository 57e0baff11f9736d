// The module's boundary: the exported activation functions, the module
// configuration it was activated with, its registration, its runtime and
// providers, and the home-screen icon extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/extension.h"
#include "framework/model.h"
#include "framework/module.h"
#include "framework/view_model.h"
#include "parlane/module_extension.h"

#define QRLENS_EXPORT __attribute__((visibility("default")))

extern "C" {
QRLENS_EXPORT void Activate(const char* params);
QRLENS_EXPORT void ActivateByName(const char* name);
QRLENS_EXPORT void Deactivate();
}

namespace scan_qrcode {

extern const char kModuleName[];         // "scan_qrcode"
extern const char kExtensionId[];        // "extension:scan_qrcode.icon"
extern const char kContributesId[];      // "contributes:home.top_container"
extern const char kModuleKey[];          // written into the held configuration

// The configuration of the last activation; empty before the first.
class ModuleConfigHolder {
 public:
  static std::shared_ptr<framework::module::ModuleConfig> Get();
  static void Set(std::shared_ptr<framework::module::ModuleConfig> config);

 private:
  static std::shared_ptr<framework::module::ModuleConfig>& Slot();
};

void RegisterModule();
framework::module::IModuleRuntime* CreateModuleRuntime();

class ScanQrcodeModuleRuntime : public framework::module::ModuleRuntimeBaseImpl {
 public:
  ScanQrcodeModuleRuntime(std::shared_ptr<framework::module::ModuleConfig> config, framework::Resource* resource);
  ~ScanQrcodeModuleRuntime() override;

  // The runtime the factory built; null before its first call.
  static ScanQrcodeModuleRuntime* GetInstance();

  std::string GetModuleName() override;
  framework::Resource* GetResourceProvider() override;

 protected:
  framework::ModelProvider* CreateModelProvider() override;
  framework::ServiceProvider* CreateServiceProvider() override;
  framework::ViewModelProvider* CreateViewModelProvider() override;
  framework::extension::ExtensionProvider* CreateExtensionProvider() override;

 private:
  friend framework::module::IModuleRuntime* CreateModuleRuntime();
  static ScanQrcodeModuleRuntime* instance_;
};

class ScanQrcodeServiceProvider : public framework::ServiceProviderBaseImpl {
 public:
  ~ScanQrcodeServiceProvider() override;

 protected:
  framework::Service* CreateService(int32_t id) override;
};

class ScanQrcodeExtensionProvider : public framework::extension::ExtensionProviderBase {
 public:
  ~ScanQrcodeExtensionProvider() override;
  std::shared_ptr<framework::IExtensionInterface> CreateExtension(
      const framework::ExtensionBuilderParam& param) override;
};

class ScanQrcodeModelProvider : public framework::ModelProviderBaseImpl {
 public:
  explicit ScanQrcodeModelProvider(framework::module::IModuleRuntime* runtime);
  ~ScanQrcodeModelProvider() override;
  bool Init() override;
  framework::Model* CreateModel(int32_t type) override;
};

class ScanQrcodeViewModelProviderImpl : public framework::ViewModelProviderBaseImpl {
 public:
  explicit ScanQrcodeViewModelProviderImpl(framework::module::IModuleRuntime* runtime);
  ~ScanQrcodeViewModelProviderImpl() override;
  std::shared_ptr<framework::StatefulViewModel> CreateViewModel(int32_t type) override;
};

class ScanQrcodeIconExtension : public parlane::ModuleExtension {
 public:
  ~ScanQrcodeIconExtension() override;
  void FillItemInfo(framework::Variant* item) override;
  framework::module::IModuleRuntime* GetModuleRuntime() override;
  int32_t GetViewModelType() override;
};

// The scan model through the module runtime's model provider; null when the
// runtime, the provider or the model is missing.
std::shared_ptr<framework::Model> GetScanQrcodeModel();
// The application's model provider; null when the application has none.
framework::ModelProvider* AppModelProvider();

}  // namespace scan_qrcode
