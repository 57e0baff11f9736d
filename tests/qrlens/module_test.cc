// The module's boundary: activation and registration, the runtime built once,
// the providers' ids and types, and the icon extension.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/scan_qrcode_model.h"
#include "qrlens_test_support.h"
#include "scan_qrcode_module.h"
#include "viewmodel/scan_qrcode_icon_view_model.h"
#include "viewmodel/scan_qrcode_view_model.h"
#include "viewmodel/scan_qrcode_view_model_builder.h"

namespace qrlens_test {
namespace {

using scan_qrcode::ModuleConfigHolder;
using scan_qrcode::ScanQrcodeModuleRuntime;

// Checks the scan module's boundary as the host sees it: each test activates the module on the
// framework thread, then reads back the held configuration, the extension items listed under the
// home top container, and the runtime the host starts. The tests expect every activation to hold a
// configuration carrying kModuleKey, whatever was passed, and to register exactly one icon item.
// The runtime is made on the first StartModule and keeps the configuration it was built with.
// Tests in one program share that runtime and the kept model, so some expectations hold only on a
// fresh runtime, and one test hands the service delegate back before it returns.
const char kModuleKey[] = "9d41c07ae3b2586f0c7d19e4a6b3f250";

// Flattens each extension under the home top container into "extension_id|module_id", so one
// vector comparison checks both how many registrations exist and which module owns each; an empty
// vector means nothing is registered.
std::vector<std::string> ContributedItems() {
  std::vector<std::string> out;
  for (const framework::ExtensionInfo& info :
       framework::extension::GetExtensionService()->GetExtensions("contributes:home.top_container")) {
    out.push_back(info.extension_id + "|" + info.module_id);
  }
  return out;
}

class ModuleTest : public QrlensTest {};

// A well-formed JSON object takes the normal path: the holder keeps a configuration with the key
// written in, and the runtime found by name is the singleton, backed by the shared Resource
// instance.
TEST_F(ModuleTest, ActivationHoldsTheConfigurationWithTheKeyAndRegistersBothNames) {
  OnFramework([] { Activate(R"({"name":"scan_qrcode","version":"1.2"})"); });
  const auto config = ModuleConfigHolder::Get();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->module_key, kModuleKey);
  EXPECT_EQ(ContributedItems(), std::vector<std::string>{"extension:scan_qrcode.icon|scan_qrcode"});
  framework::module::IModuleRuntime* runtime = nullptr;
  // The lookup runs on the framework thread, like activation, so it sees the registration that
  // activation made there.
  OnFramework([&] { runtime = framework::module::GetModuleService()->GetModuleRuntime("scan_qrcode"); });
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime, ScanQrcodeModuleRuntime::GetInstance());
  EXPECT_EQ(runtime->GetModuleName(), "scan_qrcode");
  EXPECT_EQ(runtime->GetResourceProvider(), framework::Resource::GetInstance());
  // No module log line means the level-3 default-configuration message checked further down was
  // not written for a parsable object.
  EXPECT_TRUE(log().ModuleLines().empty());
}

TEST_F(ModuleTest, TwoActivationsHoldTheSecondConfigurationWhileTheRuntimeKeepsItsFirst) {
  // If an earlier test in this program already started the runtime, it was built with that test's
  // configuration, so the runtime can only be compared with `first` when this test is the one that
  // creates it.
  const bool fresh = ScanQrcodeModuleRuntime::GetInstance() == nullptr;
  OnFramework([] { Activate(R"({"name":"first"})"); });
  const auto first = ModuleConfigHolder::Get();
  framework::module::IModuleRuntime* runtime = framework::host::StartModule("scan_qrcode");
  ASSERT_NE(runtime, nullptr);
  // The static_cast relies on the runtime registered under "scan_qrcode" being the
  // ScanQrcodeModuleRuntime singleton, which the first test checks.
  auto* scan_runtime = static_cast<ScanQrcodeModuleRuntime*>(runtime);
  const auto built_with = scan_runtime->GetModuleConfig();
  if (fresh) {
    EXPECT_EQ(built_with, first);
  }

  // The second activation puts a new configuration object in the holder; both objects carry the
  // key, while StartModule returns the same runtime and that runtime still points at the
  // configuration it first captured.
  OnFramework([] { Activate(R"({"name":"second"})"); });
  const auto second = ModuleConfigHolder::Get();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->module_key, kModuleKey);
  EXPECT_EQ(first->module_key, kModuleKey);
  EXPECT_EQ(framework::host::StartModule("scan_qrcode"), runtime);
  EXPECT_EQ(scan_runtime->GetModuleConfig(), built_with);
  // Registered again, still one item.
  EXPECT_EQ(ContributedItems(), std::vector<std::string>{"extension:scan_qrcode.icon|scan_qrcode"});
}

// Before any activation, Deactivate leaves nothing registered and no runtime to start; after
// activation, two deactivations in a row leave the held configuration, the single item and the
// runtime as they were, and write no log line.
TEST_F(ModuleTest, DeactivateChangesNothing) {
  OnFramework([] { Deactivate(); });
  EXPECT_TRUE(ContributedItems().empty());
  EXPECT_EQ(framework::host::StartModule("scan_qrcode"), nullptr);

  OnFramework([] { Activate("{}"); });
  const auto held = ModuleConfigHolder::Get();
  framework::module::IModuleRuntime* runtime = framework::host::StartModule("scan_qrcode");
  ASSERT_NE(runtime, nullptr);
  OnFramework([] {
    Deactivate();
    Deactivate();
  });
  EXPECT_EQ(ModuleConfigHolder::Get(), held);
  EXPECT_EQ(ContributedItems(), std::vector<std::string>{"extension:scan_qrcode.icon|scan_qrcode"});
  EXPECT_EQ(framework::host::StartModule("scan_qrcode"), runtime);
  EXPECT_TRUE(log().ModuleLines().empty());
}

// Each input that yields no configuration (bad JSON, a non-object, null text, an unknown or null
// module name) falls back to a default configuration that still carries the key and still
// registers the item, with one level-3 line naming the entry point used.
TEST_F(ModuleTest, WithoutConfigurationActivationStillRegistersWithADefaultOneCarryingTheKey) {
  struct Case {
    const char* name;
    std::function<void()> activate;
    LogLine log;
  };
  const Case cases[] = {
      {"unparsable", [] { Activate("{not json"); },
       {3, "Activate", "module config is null, use default config"}},
      {"not an object", [] { Activate("[1]"); }, {3, "Activate", "module config is null, use default config"}},
      {"null", [] { Activate(nullptr); }, {3, "Activate", "module config is null, use default config"}},
      {"unknown name", [] { ActivateByName("no_such_module"); },
       {3, "ActivateByName", "module config is null, use default config"}},
      {"null name", [] { ActivateByName(nullptr); },
       {3, "ActivateByName", "module config is null, use default config"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting per case keeps the item and configuration from the previous case from hiding
    // whether this case registered anything.
    framework::host::ResetFramework();
    log().Clear();
    OnFramework(c.activate);
    const auto config = ModuleConfigHolder::Get();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->module_key, kModuleKey);
    // An empty name sets the default configuration apart from one parsed or looked up by name.
    EXPECT_EQ(config->name, "");
    EXPECT_EQ(ContributedItems(), std::vector<std::string>{"extension:scan_qrcode.icon|scan_qrcode"});
    EXPECT_NE(framework::host::StartModule("scan_qrcode"), nullptr);
    EXPECT_EQ(log().ModuleLines(), std::vector<LogLine>{c.log});
  }
}

// The configuration the host stores for the name is copied before the key is written: the held
// copy has the name, version and key, while `kept`, the object given to the host, keeps an empty
// key.
TEST_F(ModuleTest, ActivationByNameWritesTheKeyIntoItsOwnCopy) {
  auto kept = std::make_shared<framework::module::ModuleConfig>();
  kept->name = "scan_qrcode";
  kept->version = "7";
  parlane::host::SetModuleConfig("scan_qrcode", kept);
  OnFramework([] { ActivateByName("scan_qrcode"); });
  const auto config = ModuleConfigHolder::Get();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->name, "scan_qrcode");
  EXPECT_EQ(config->version, "7");
  EXPECT_EQ(config->module_key, kModuleKey);
  EXPECT_EQ(kept->module_key, "");
  EXPECT_EQ(ContributedItems(), std::vector<std::string>{"extension:scan_qrcode.icon|scan_qrcode"});
}

TEST_F(ModuleTest, OnlyTheExactExtensionIdBuildsTheIcon) {
  const std::string id = "extension:scan_qrcode.icon";
  // Pinning the length to 26 makes substr(0, 25) drop exactly the last character and makes the NUL
  // case a 27-byte string; std::string keeps the embedded NUL, so it only matches if the
  // comparison uses the full length rather than stopping at the NUL.
  ASSERT_EQ(id.size(), 26u);
  struct Case {
    std::string id;
    bool builds;
  };
  const Case cases[] = {
      {id, true},
      {id.substr(0, 25), false},
      {"extension:scan_qrcode", false},
      {id + "s", false},
      {id + std::string(1, '\0'), false},
      {"Extension:scan_qrcode.icon", false},
      {"", false},
  };
  // The provider is used on its own, without activation; a rejected id returns null and writes no
  // log line.
  scan_qrcode::ScanQrcodeExtensionProvider provider;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    framework::ExtensionBuilderParam param;
    param.extension_id = c.id;
    param.module_id = "scan_qrcode";
    param.contributes_id = "contributes:home.top_container";
    const auto extension = provider.CreateExtension(param);
    EXPECT_EQ(extension != nullptr, c.builds);
    if (extension) {
      EXPECT_NE(std::dynamic_pointer_cast<scan_qrcode::ScanQrcodeIconExtension>(extension), nullptr);
      // Held by a shared pointer from the start.
      EXPECT_EQ(extension->shared_from_this(), extension);
    }
  }
  EXPECT_TRUE(log().ModuleLines().empty());
}

// FillItemInfo sets "visible" to a real boolean true, overwriting a false already there and
// leaving other keys such as "order" as they were.
TEST_F(ModuleTest, TheIconExtensionIsAlwaysVisibleInItsItemAndNamesItsViewModel) {
  OnFramework([] { Activate("{}"); });
  ASSERT_NE(framework::host::StartModule("scan_qrcode"), nullptr);
  auto extension = std::make_shared<scan_qrcode::ScanQrcodeIconExtension>();
  Variant item(Variant::kTypeMap);
  extension->FillItemInfo(&item);
  EXPECT_EQ(item.ToString(), MapOf({{"visible", Variant(true)}}).ToString());
  EXPECT_TRUE(item["visible"].IsBool());
  Variant existing = MapOf({{"visible", Variant(false)}, {"order", Variant(3)}});
  extension->FillItemInfo(&existing);
  EXPECT_TRUE(existing["visible"].AsBoolean());
  EXPECT_EQ(existing["order"].AsInt32(), 3);
  // This is the same type Build turns into the icon view model in the next test.
  EXPECT_EQ(extension->GetViewModelType(), 0x09dbefec);
  EXPECT_EQ(extension->GetModuleRuntime(), ScanQrcodeModuleRuntime::GetInstance());
}

// Only two types build anything; the neighbours one above and below, the negated page type, the
// model type, zero and an unrelated number each return null with one level-1 log line.
TEST_F(ModuleTest, BuildMakesTheTwoViewModelsByTypeAndNothingElse) {
  struct Case {
    int32_t type;
    const char* kind;  // "icon", "page" or "" for none
  };
  const Case cases[] = {
      {0x09dbefec, "icon"}, {0x389cdeb7, "page"}, {0, ""},           {0x1d02b1c4, ""},
      {0x09dbefed, ""},     {0x389cdeb6, ""},     {-0x389cdeb7, ""}, {108621, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    log().Clear();
    std::shared_ptr<framework::StatefulViewModel> vm;
    OnFramework([&] { vm = scan_qrcode::Build(c.type); });
    const std::string kind = c.kind;
    if (kind.empty()) {
      EXPECT_EQ(vm, nullptr);
      EXPECT_EQ(log().ModuleLines(), std::vector<LogLine>({{1, "scan_qrcode::Build", "vm can not be null!"}}));
      continue;
    }
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->GetType(), c.type);
    // The weak pointer locks back to the same object, so Build hands out an object owned by a
    // shared pointer from the start and shared_from_this works inside it.
    EXPECT_EQ(vm->weak_from_this().lock(), vm);
    EXPECT_TRUE(log().ModuleLines().empty());
    if (kind == "icon") {
      EXPECT_NE(std::dynamic_pointer_cast<scan_qrcode::ScanQrcodeIconViewModel>(vm), nullptr);
    } else {
      auto page = std::dynamic_pointer_cast<scan_qrcode::ScanQrcodeViewModel>(vm);
      ASSERT_NE(page, nullptr);
      // A freshly built page is idle with no scanned text, source 0 and authorize type 12.
      EXPECT_FALSE(page->is_verifying());
      EXPECT_EQ(page->scanned(), "");
      EXPECT_EQ(page->scanned_from(), 0);
      EXPECT_EQ(page->authorize_type(), 12);
    }
    // The view model is released on the framework thread, the thread it was built on.
    OnFramework([&] { vm.reset(); });
  }
}

TEST_F(ModuleTest, ProvidersAnswerOnlyTheModulesOwnTypes) {
  OnFramework([] { Activate("{}"); });
  framework::module::IModuleRuntime* runtime = framework::host::StartModule("scan_qrcode");
  ASSERT_NE(runtime, nullptr);
  OnFramework([&] {
    scan_qrcode::ScanQrcodeModelProvider provider(runtime);
    std::unique_ptr<framework::Model> a(provider.CreateModel(0x1d02b1c4));
    std::unique_ptr<framework::Model> b(provider.CreateModel(0x1d02b1c4));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Each CreateModel call makes a new model that the caller owns, so two calls give two objects.
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<scan_qrcode::ScanQrcodeModel*>(a.get()), nullptr);
    // Only the scan model type is answered: zero, the next type up, an unrelated number and the
    // icon view model type all give null.
    for (int32_t type : {0, 0x1d02b1c5, 1000027, 0x09dbefec}) EXPECT_EQ(provider.CreateModel(type), nullptr);
    // b goes first and hands the service back to nobody; the kept model must
    // be the delegate again for later tests in this program.
    b.reset();
    a.reset();

    // ModelOf returns the runtime's kept model, the same object on every call, unlike CreateModel.
    framework::ModelProvider* models = runtime->GetModelProvider();
    ASSERT_NE(models, nullptr);
    const auto kept = models->ModelOf(0x1d02b1c4);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(models->ModelOf(0x1d02b1c4), kept);
    EXPECT_EQ(models->ModelOf(0x1d02b1c5), nullptr);
    scan_qrcode::QrcodeService::GetInstance()->SetDelegate(static_cast<scan_qrcode::ScanQrcodeModel*>(kept.get()));

    framework::ServiceProvider* services = runtime->GetServiceProvider();
    ASSERT_NE(services, nullptr);
    // The runtime has a service provider but it offers no service for these ids, the model type
    // included.
    for (int32_t id : {0, 1, 0x1d02b1c4}) EXPECT_EQ(services->ServiceOf(id), nullptr);

    framework::ViewModelProvider* view_models = runtime->GetViewModelProvider();
    ASSERT_NE(view_models, nullptr);
    EXPECT_NE(view_models->BuildViewModel(0x389cdeb7), nullptr);
    // The view-model provider builds the page type and refuses the model type.
    EXPECT_EQ(view_models->BuildViewModel(0x1d02b1c4), nullptr);
  });
}

// The scan model is made once per program, so this can only be seen while no runtime exists yet;
// activation logs nothing, and starting the module makes the model read the configured value,
// logging the false flag as 0.
TEST_F(ModuleTest, TheScanModelIsMadeWhenTheModelProviderStarts) {
  if (ScanQrcodeModuleRuntime::GetInstance() != nullptr) {
    GTEST_SKIP() << "the runtime was started earlier in this program";
  }
  framework::host::InstallAppRuntime({});
  parlanesdk::host::SetConfigureValue("scan_qrcode", R"({"show_entrance":false})");
  OnFramework([] { Activate("{}"); });
  EXPECT_TRUE(log().ModuleLines().empty());
  ASSERT_NE(framework::host::StartModule("scan_qrcode"), nullptr);
  // No view asked for it: the model read the configuration on its own.
  EXPECT_EQ(log().ModuleLines(), std::vector<LogLine>({{6, "scan_qrcode::ScanQrcodeModel::UpdateConfig",
                                                        "Using config: show_entrance=0"}}));
}

}  // namespace
}  // namespace qrlens_test
