/*
 * ParseModuleParams accepts only JSON objects, and module configurations stored by name are handed
 * out as fresh copies. parlane_common::utils::Call runs host functions registered by name and
 * reports every call to the ModuleApiObserver. Camera access is answered through the observer with
 * a callback that runs on the framework thread after the asking task. MountExtension builds an
 * extension and its view model from a registered module runtime, tying the two before the view is
 * created. ModuleApiTest starts the framework thread and installs the recording observer for each
 * test, then clears the framework, thread, observer and host functions afterwards.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/host.h"
#include "parlane/host.h"
#include "parlane/module_extension.h"
#include "parlane/module_params.h"
#include "parlane_common/utils.h"

using framework::Variant;
using namespace std::chrono_literals;

namespace {

TEST(ModuleParamsTest, OnlyAJsonObjectIsAConfiguration) {
  struct Case {
    const char* text;
    bool config;
    const char* name;
    const char* version;
  } cases[] = {
      {"{}", true, "", ""},
      {R"({"name":"scan_qrcode","version":"1.2","extra":[1]})", true, "scan_qrcode", "1.2"},
      {R"({"name":5,"version":null})", true, "", ""},
      {" { \"name\" : \"x\" } ", true, "x", ""},
      {"[]", false, nullptr, nullptr},
      {"null", false, nullptr, nullptr},
      {"42", false, nullptr, nullptr},
      {"\"{}\"", false, nullptr, nullptr},
      {"{", false, nullptr, nullptr},
      {"not json", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {nullptr, false, nullptr, nullptr},
  };
  // Only object text yields a configuration. Name and version are taken when they are strings and
  // are empty otherwise (name 5, version null), and surrounding whitespace is accepted. Empty text
  // or a null pointer gives null, and params holds the parsed object.
  for (const Case& c : cases) {
    const std::string label = c.text ? c.text : "(null)";
    auto config = parlane::ParseModuleParams(c.text);
    ASSERT_EQ(config != nullptr, c.config) << label;
    if (!config) continue;
    EXPECT_EQ(config->name, c.name) << label;
    EXPECT_EQ(config->version, c.version) << label;
    EXPECT_TRUE(config->params.IsObject()) << label;
  }
  // params keeps the whole object, including members other than name and version.
  auto config = parlane::ParseModuleParams(R"({"name":"n","extra":[1,2]})");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->params["extra"][1].AsInteger(), 2);
}

TEST(ModuleParamsTest, ConfigurationsByNameAreHandedOutAsCopies) {
  // Unknown or null names give null.
  EXPECT_EQ(parlane::GetModuleConfigByName("scan_qrcode"), nullptr);
  EXPECT_EQ(parlane::GetModuleConfigByName(nullptr), nullptr);
  parlane::host::SetModuleConfig("scan_qrcode", parlane::ParseModuleParams(R"({"name":"scan_qrcode"})"));
  auto first = parlane::GetModuleConfigByName("scan_qrcode");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "scan_qrcode");
  // Each call returns a separate copy, so a field written on one never reaches the stored
  // configuration or the next copy.
  first->module_key = "written by the module";
  auto second = parlane::GetModuleConfigByName("scan_qrcode");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->module_key, "");
  // Storing nullptr removes the configuration for that name.
  parlane::host::SetModuleConfig("scan_qrcode", nullptr);
  EXPECT_EQ(parlane::GetModuleConfigByName("scan_qrcode"), nullptr);
}

// Records what the application is told.
class RecordingObserver : public parlane::host::ModuleApiObserver {
 public:
  void OnUpdateItemStatus(framework::IExtensionInterface* extension, bool visible) override {
    events.push_back("item " + extension->GetExtensionId() + " " + (visible ? "shown" : "hidden") + Thread());
  }
  bool OnNavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag, const Variant* params,
                           const parlane::NavigateParams& np) override {
    events.push_back("web " + url + " " + (framework::host::ViewModelOfContext(context) ? "vm" : "no-vm") + " " +
                     std::to_string(flag) + " " + (params ? params->ToString() : "null") + " " +
                     std::to_string(np.in_app) + " " + std::to_string(np.source) + " " + np.title + Thread());
    return false;
  }
  bool OnAccessCamera(const std::string& source) override {
    events.push_back("camera " + source + Thread());
    // Answers with `grant`, which the camera test sets to both values in turn.
    return grant;
  }
  // Records the name and each argument; no thread suffix is added here.
  void OnCall(const std::string& name, const Variant* args, int32_t count) override {
    std::string text = "call " + name;
    for (int32_t i = 0; i < count; ++i) text += " " + args[i].ToString();
    events.push_back(text);
  }

  std::vector<std::string> events;
  bool grant = true;

 private:
  // Empty on the framework thread, so an expected string without this suffix shows the call
  // arrived there.
  static std::string Thread() { return framework::host::IsFrameworkThread() ? "" : " (off the framework thread)"; }
};

class ModuleApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(framework::host::StartFrameworkThread());
    parlane::host::SetModuleApiObserver(&observer_);
  }
  void TearDown() override {
    framework::host::ResetFramework();
    framework::host::StopFrameworkThread();
    parlane::host::SetModuleApiObserver(nullptr);
    parlane::host::ClearHostFunctions();
  }
  RecordingObserver observer_;
};

TEST_F(ModuleApiTest, CallsReachTheApplicationFunctionByName) {
  parlane::host::RegisterHostFunction("context.utils.GetAppName",
                                      [](const Variant*, int32_t, const int32_t*) { return Variant("Parlane"); });
  std::vector<std::string> received;
  parlane::host::RegisterHostFunction("analytics.utils.LogEventWithProperty",
                                      [&](const Variant* args, int32_t count, const int32_t* types) {
                                        for (int32_t i = 0; i < count; ++i) received.push_back(args[i].AsStr());
                                        EXPECT_EQ(types, nullptr);
                                        return Variant();
                                      });
  // Call finds the function by name and returns its Variant; the types pointer, passed as nullptr,
  // reaches the function unchanged.
  EXPECT_EQ(parlane_common::utils::Call("context.utils.GetAppName", nullptr, 0, nullptr).AsStr(), "Parlane");
  const Variant args[] = {Variant("event"), Variant("key"), Variant("value")};
  EXPECT_TRUE(parlane_common::utils::Call("analytics.utils.LogEventWithProperty", args, 3, nullptr).IsNull());
  // An unregistered name gives a null Variant, yet the observer still sees the call with its
  // arguments, as the expected events show.
  EXPECT_TRUE(parlane_common::utils::Call("no.such.function", args, 1, nullptr).IsNull());
  EXPECT_EQ(received, (std::vector<std::string>{"event", "key", "value"}));
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"call context.utils.GetAppName",
                                      "call analytics.utils.LogEventWithProperty event key value",
                                      "call no.such.function event"}));
  // Registering nullptr removes the function, so the next call returns null.
  parlane::host::RegisterHostFunction("context.utils.GetAppName", nullptr);
  EXPECT_TRUE(parlane_common::utils::Call("context.utils.GetAppName", nullptr, 0, nullptr).IsNull());
}

TEST_F(ModuleApiTest, CameraAnswerComesOnTheFrameworkThreadAfterTheAskingTask) {
  for (bool grant : {true, false}) {
    observer_.grant = grant;
    observer_.events.clear();
    std::vector<std::string> answers;
    bool asking_task_done = false;
    framework::host::RunOnFrameworkThread([&] {
      // AccessCamera is asked from inside a framework task. The expectations show the answer
      // callback runs later, after that task sets asking_task_done, and that exactly one of the
      // two callbacks runs.
      parlane_common::utils::inmeeting::AccessCamera(
          [&] { answers.push_back(std::string("success") + (asking_task_done ? "" : " too early")); },
          [&] { answers.push_back(std::string("fail") + (asking_task_done ? "" : " too early")); },
          "scan_qrcode_icon");
      asking_task_done = true;
    });
    // Waits for the queued answer before checking it.
    ASSERT_TRUE(framework::host::WaitUntilIdle(10s));
    EXPECT_EQ(answers, std::vector<std::string>{grant ? "success" : "fail"});
    // The observer is asked once, with the given source, on the framework thread.
    EXPECT_EQ(observer_.events, std::vector<std::string>{"camera scan_qrcode_icon"});
  }
}

// A module contributing one item with an extension view model.
class IconExtension : public parlane::ModuleExtension {
 public:
  // Type 7 is the one IconViewModelProvider builds.
  int32_t GetViewModelType() override { return 7; }
};

// What the icon view model went through (it outlives the view model).
std::vector<std::string> g_icon_calls;

class IconViewModel : public parlane::ExtensionViewModel {
 public:
  void OnViewCreated(const Variant* params) override {
    parlane::ExtensionViewModel::OnViewCreated(params);
    // The base OnViewCreated runs first, and the extension is already reachable here, so it was
    // tied to the view model before creation.
    auto extension = GetExtension().lock();
    g_icon_calls.push_back("created, extension " +
                           (extension ? extension->GetExtensionId() : std::string("missing")));
  }
  void OnViewAttached(const Variant*) override {
    g_icon_calls.push_back("attached");
    // Hiding the item and navigating here produce the two observer events the mount test expects,
    // both on the framework thread.
    if (auto extension = std::dynamic_pointer_cast<parlane::ModuleExtension>(GetExtension().lock())) {
      extension->UpdateItemStatus(false);
    }
    parlane::NavigateParams np;
    np.in_app = true;
    parlane::NavigateToWebPage("https://a.example/", context(), false, nullptr, np);
  }
  void OnViewDetached() override { g_icon_calls.push_back("detached"); }
};

class IconExtensionProvider : public framework::extension::ExtensionProviderBase {
 protected:
  std::shared_ptr<framework::IExtensionInterface> CreateExtension(const framework::ExtensionBuilderParam& p) override {
    // Only extension:icon is built; any other id yields null, which leaves MountExtension's result
    // empty.
    if (p.extension_id != "extension:icon") return nullptr;
    return std::make_shared<IconExtension>();
  }
};

class IconViewModelProvider : public framework::ViewModelProviderBaseImpl {
 public:
  explicit IconViewModelProvider(framework::module::IModuleRuntime* runtime)
      : framework::ViewModelProviderBaseImpl(runtime) {}

 protected:
  std::shared_ptr<framework::StatefulViewModel> CreateViewModel(int32_t type) override {
    if (type != 7) return nullptr;
    return std::make_shared<IconViewModel>();
  }
};

class IconRuntime : public framework::module::ModuleRuntimeBaseImpl {
 public:
  // Supplies only view model and extension providers; the model and service providers are null.
  IconRuntime() : framework::module::ModuleRuntimeBaseImpl(nullptr, framework::Resource::GetInstance()) {}
  std::string GetModuleName() override { return "icon_module"; }

 protected:
  framework::ModelProvider* CreateModelProvider() override { return nullptr; }
  framework::ServiceProvider* CreateServiceProvider() override { return nullptr; }
  framework::ViewModelProvider* CreateViewModelProvider() override { return new IconViewModelProvider(this); }
  framework::extension::ExtensionProvider* CreateExtensionProvider() override { return new IconExtensionProvider; }
};

TEST_F(ModuleApiTest, MountingAnItemTiesExtensionAndViewModelBeforeTheViewIsCreated) {
  IconRuntime runtime;
  framework::module::GetModuleService()->RegisterModule("icon_module", [&] { return &runtime; });

  // An id the extension provider does not build leaves both the extension and the view model null.
  auto unknown = parlane::host::MountExtension(framework::ExtensionInfo("extension:other", "icon_module"),
                                               "contributes:home.top_container", nullptr);
  EXPECT_EQ(unknown.extension, nullptr);
  EXPECT_EQ(unknown.view_model, nullptr);

  auto mounted = parlane::host::MountExtension(framework::ExtensionInfo("extension:icon", "icon_module"),
                                               "contributes:home.top_container", nullptr);
  ASSERT_NE(mounted.extension, nullptr);
  ASSERT_NE(mounted.view_model, nullptr);
  // The extension keeps the contributes id it was mounted under and points at the view model
  // returned with it.
  EXPECT_EQ(mounted.extension->GetContributesId(), "contributes:home.top_container");
  EXPECT_EQ(mounted.extension->GetViewModel(), mounted.view_model);
  EXPECT_NE(dynamic_cast<IconViewModel*>(mounted.view_model.get()), nullptr);
  // The web event shows the view model found from the context, flag 0, null params, in_app 1,
  // source 0 and an empty title, hence the trailing space.
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"item extension:icon hidden",
                                                        "web https://a.example/ vm 0 null 1 0 "}));
  std::weak_ptr<framework::StatefulViewModel> weak_vm = mounted.view_model;
  std::weak_ptr<framework::IExtensionInterface> weak_extension = mounted.extension;
  // Unmounting detaches the view model, and afterwards neither it nor the extension has an owner
  // left.
  parlane::host::UnmountExtension(&mounted);
  EXPECT_EQ(g_icon_calls,
            (std::vector<std::string>{"created, extension extension:icon", "attached", "detached"}));
  EXPECT_TRUE(weak_vm.expired());
  EXPECT_TRUE(weak_extension.expired());
}

}  // namespace
