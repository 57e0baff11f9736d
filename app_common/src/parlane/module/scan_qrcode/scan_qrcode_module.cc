/*
 * Connects the scan module to the framework. Activate or ActivateByName finds a configuration,
 * stores it in ModuleConfigHolder with the module key written in, and registers the module name
 * with a runtime factory, plus the icon as an extension of the home top container. When the
 * framework runs the factory, CreateModuleRuntime builds a ScanQrcodeModuleRuntime from the held
 * configuration and keeps it in instance_. The runtime's Create hooks then make the model,
 * service, view-model and extension providers. GetScanQrcodeModel reaches models through this
 * runtime, and AppModelProvider reaches them through the application's runtime.
 */
#include "scan_qrcode_module.h"

#include <new>
#include <utility>

#include "logwriter/logwriter.h"
#include "model/scan_qrcode_model.h"
#include "parlane/module_params.h"
#include "viewmodel/scan_qrcode_view_model_builder.h"

namespace scan_qrcode {

const char kModuleName[] = "scan_qrcode";
const char kExtensionId[] = "extension:scan_qrcode.icon";
const char kContributesId[] = "contributes:home.top_container";
const char kModuleKey[] = "9d41c07ae3b2586f0c7d19e4a6b3f250";

namespace {

// Steps 2 to 4 of both activations.
void ActivateWith(std::shared_ptr<framework::module::ModuleConfig> config, const char* function) {
  if (!config) {
    // The framework still gets a configuration that carries the module key,
    // so the module registers and runs as with an empty parameter object.
    PLOG_FN(3, function) << "module config is null, use default config";
    config = std::make_shared<framework::module::ModuleConfig>();
  }
  // The holder is filled before RegisterModule so that the factory, whenever it runs, builds the
  // runtime from this configuration.
  ModuleConfigHolder::Set(std::move(config));
  ModuleConfigHolder::Get()->module_key = kModuleKey;
  RegisterModule();
}

}  // namespace

// The pointer is a function-local static, so it exists on first use whatever the static
// initialization order is, and it stays empty until Set.
std::shared_ptr<framework::module::ModuleConfig>& ModuleConfigHolder::Slot() {
  static std::shared_ptr<framework::module::ModuleConfig> config;
  return config;
}

std::shared_ptr<framework::module::ModuleConfig> ModuleConfigHolder::Get() { return Slot(); }

void ModuleConfigHolder::Set(std::shared_ptr<framework::module::ModuleConfig> config) { Slot() = std::move(config); }

void RegisterModule() {
  // Registration only hands over the lambda; the runtime is built when the framework calls it.
  framework::module::GetModuleService()->RegisterModule(kModuleName, [] { return CreateModuleRuntime(); });
  framework::extension::GetExtensionService()->AddExtension(
      kContributesId, framework::ExtensionInfo(std::string(kExtensionId), std::string(kModuleName)));
}

// Null until CreateModuleRuntime succeeds; GetInstance and the icon extension read it.
ScanQrcodeModuleRuntime* ScanQrcodeModuleRuntime::instance_ = nullptr;

framework::module::IModuleRuntime* CreateModuleRuntime() {
  // If the nothrow allocation fails, instance_ stays null, the factory returns null and the next
  // call tries again. Once the runtime is built, later activations do not rebuild it, so it keeps
  // the configuration that was held when it was created.
  if (!ScanQrcodeModuleRuntime::instance_) {
    ScanQrcodeModuleRuntime::instance_ =
        new (std::nothrow) ScanQrcodeModuleRuntime(ModuleConfigHolder::Get(), framework::Resource::GetInstance());
  }
  return ScanQrcodeModuleRuntime::instance_;
}

ScanQrcodeModuleRuntime::ScanQrcodeModuleRuntime(std::shared_ptr<framework::module::ModuleConfig> config,
                                                 framework::Resource* resource)
    : framework::module::ModuleRuntimeBaseImpl(std::move(config), resource) {}

ScanQrcodeModuleRuntime::~ScanQrcodeModuleRuntime() = default;

ScanQrcodeModuleRuntime* ScanQrcodeModuleRuntime::GetInstance() { return instance_; }

std::string ScanQrcodeModuleRuntime::GetModuleName() { return kModuleName; }

// Returns the process-wide resource object, the same source the factory passes to the constructor.
framework::Resource* ScanQrcodeModuleRuntime::GetResourceProvider() { return framework::Resource::GetInstance(); }

framework::ModelProvider* ScanQrcodeModuleRuntime::CreateModelProvider() {
  return new (std::nothrow) ScanQrcodeModelProvider(this);
}

framework::ServiceProvider* ScanQrcodeModuleRuntime::CreateServiceProvider() {
  return new (std::nothrow) ScanQrcodeServiceProvider();
}

framework::ViewModelProvider* ScanQrcodeModuleRuntime::CreateViewModelProvider() {
  return new (std::nothrow) ScanQrcodeViewModelProviderImpl(this);
}

framework::extension::ExtensionProvider* ScanQrcodeModuleRuntime::CreateExtensionProvider() {
  return new (std::nothrow) ScanQrcodeExtensionProvider();
}

ScanQrcodeServiceProvider::~ScanQrcodeServiceProvider() = default;

// The module offers no services, and every id yields null.
framework::Service* ScanQrcodeServiceProvider::CreateService(int32_t /*id*/) { return nullptr; }

ScanQrcodeExtensionProvider::~ScanQrcodeExtensionProvider() = default;

std::shared_ptr<framework::IExtensionInterface> ScanQrcodeExtensionProvider::CreateExtension(
    const framework::ExtensionBuilderParam& param) {
  // Only the icon's id builds an extension, and each call makes a new one; any other id gets null.
  if (param.extension_id != kExtensionId) return nullptr;
  return std::make_shared<ScanQrcodeIconExtension>();
}

ScanQrcodeModelProvider::ScanQrcodeModelProvider(framework::module::IModuleRuntime* runtime)
    : framework::ModelProviderBaseImpl(runtime) {}

ScanQrcodeModelProvider::~ScanQrcodeModelProvider() = default;

bool ScanQrcodeModelProvider::Init() {
  const bool result = framework::ModelProviderBaseImpl::Init();
  // The scan model follows the configuration from the start, not from the
  // first view that asks for it.
  GetScanQrcodeModel();
  // The base class's result is returned whatever the model lookup gave.
  return result;
}

framework::Model* ScanQrcodeModelProvider::CreateModel(int32_t type) {
  // Every type except kScanQrcodeModelType gets null.
  if (type != kScanQrcodeModelType) return nullptr;
  return new (std::nothrow) ScanQrcodeModel();
}

ScanQrcodeViewModelProviderImpl::ScanQrcodeViewModelProviderImpl(framework::module::IModuleRuntime* runtime)
    : framework::ViewModelProviderBaseImpl(runtime) {}

ScanQrcodeViewModelProviderImpl::~ScanQrcodeViewModelProviderImpl() = default;

// The type goes straight to Build from the view-model builder.
std::shared_ptr<framework::StatefulViewModel> ScanQrcodeViewModelProviderImpl::CreateViewModel(int32_t type) {
  return Build(type);
}

ScanQrcodeIconExtension::~ScanQrcodeIconExtension() = default;

void ScanQrcodeIconExtension::FillItemInfo(framework::Variant* item) {
  // A null item is skipped. Otherwise the item starts out visible, and the icon view model later
  // hides or shows it through UpdateItemStatus.
  if (item) item->Set("visible", framework::Variant(true));
}

framework::module::IModuleRuntime* ScanQrcodeIconExtension::GetModuleRuntime() {
  // Null until the runtime factory has run successfully.
  return ScanQrcodeModuleRuntime::GetInstance();
}

int32_t ScanQrcodeIconExtension::GetViewModelType() { return kScanQrcodeIconViewModelType; }

std::shared_ptr<framework::Model> GetScanQrcodeModel() {
  ScanQrcodeModuleRuntime* runtime = ScanQrcodeModuleRuntime::GetInstance();
  if (!runtime) return nullptr;
  framework::ModelProvider* models = runtime->GetModelProvider();
  return models ? models->ModelOf(kScanQrcodeModelType) : nullptr;
}

framework::ModelProvider* AppModelProvider() {
  framework::module::IModuleRuntime* runtime = framework::module::GetModuleService()->GetAppModuleRuntime();
  return runtime ? runtime->GetModelProvider() : nullptr;
}

}  // namespace scan_qrcode

// Both exported entry points go through ActivateWith. They differ only in where the configuration
// comes from: parsed from params, or looked up by name.
void Activate(const char* params) { scan_qrcode::ActivateWith(parlane::ParseModuleParams(params), "Activate"); }

void ActivateByName(const char* name) {
  scan_qrcode::ActivateWith(parlane::GetModuleConfigByName(name), "ActivateByName");
}

// Nothing that activation registered is undone here.
void Deactivate() {}
