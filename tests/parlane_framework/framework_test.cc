/*
 * Models deliver events to subscribers keyed by event and token, and model providers create a
 * model once and keep it until UnInit. A single framework thread runs posted tasks in order, and
 * its idle wait also covers tasks posted from tasks. View models forward property, navigation,
 * toast and alert calls to the host's ViewObserver on that thread. They also format localized
 * strings with named placeholders and can tie subscriptions to their own lifetime. Modules are
 * registered by name with a factory, started once, and open view models through their providers.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/extension.h"
#include "framework/host.h"
#include "framework/model.h"
#include "framework/module.h"
#include "framework/view_model.h"

using framework::Variant;
using namespace std::chrono_literals;

namespace {

class TestModel : public framework::host::HostModel {};

// Subscribes `token` to `event` and records every delivery as "token:value".
void Listen(framework::Model* model, int32_t event, uint64_t token, std::vector<std::string>* seen) {
  // Captures `seen` and `token` by value; a null value pointer is recorded as "null".
  model->Subscribe(event, token, [seen, token](const Variant* value) {
    seen->push_back(std::to_string(token) + ":" + (value ? value->ToString() : "null"));
  });
}

TEST(ModelTest, EventsReachTheirSubscribersOnly) {
  auto model = std::make_shared<TestModel>();
  std::vector<std::string> seen;
  Listen(model.get(), 1, 10, &seen);
  Listen(model.get(), 1, 11, &seen);
  Listen(model.get(), 2, 12, &seen);

  // FireEvent reaches every subscriber of event 1 (tokens 10 and 11), but not token 12, which
  // listens only to event 2.
  model->FireEvent(1, Variant(true));
  EXPECT_EQ(seen, (std::vector<std::string>{"10:true", "11:true"}));

  seen.clear();
  // FireP2PEvent delivers to one token and only for an event that token subscribed to, so the
  // second call below records nothing.
  model->FireP2PEvent(1, 11, Variant("x"));
  model->FireP2PEvent(1, 12, Variant("not subscribed to 1"));
  model->FireP2PEvent(2, 12, Variant(std::int32_t{5}));
  EXPECT_EQ(seen, (std::vector<std::string>{"11:x", "12:5"}));

  // A second subscription of one token to one event replaces the first.
  model->Subscribe(1, 10, [&seen](const Variant*) { seen.push_back("replaced"); });
  seen.clear();
  model->FireEvent(1, Variant());
  // The replacing handler ignores the value; an empty Variant prints as an empty string, hence
  // "11:".
  EXPECT_EQ(seen, (std::vector<std::string>{"replaced", "11:"}));

  // Unsubscribing one event keeps the token's others; the token alone drops all.
  Listen(model.get(), 2, 11, &seen);
  model->Unsubscribe(1, 11);
  seen.clear();
  model->FireEvent(1, Variant());
  model->FireEvent(2, Variant());
  // Event 2 now has token 12, which subscribed first, and token 11. The expected order, 11 before
  // 12, shows that delivery follows the token, not the order of subscribing.
  EXPECT_EQ(seen, (std::vector<std::string>{"replaced", "11:", "12:"}));
  model->Unsubscribe(uint64_t{11});
  model->Unsubscribe(uint64_t{12});
  seen.clear();
  model->FireEvent(2, Variant());
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(model->Subscribe(3, 1, nullptr));
}

TEST(ModelTest, HandlersMayUnsubscribeAndReleaseTheModelDuringDelivery) {
  auto model = std::make_shared<TestModel>();
  std::vector<std::string> seen;
  std::weak_ptr<TestModel> weak = model;
  // 1 removes itself and 2; 2 must not run; 3 drops the last reference.
  model->Subscribe(7, 1, [&](const Variant*) {
    seen.push_back("1");
    model->Unsubscribe(uint64_t{1});
    model->Unsubscribe(7, 2);
  });
  model->Subscribe(7, 2, [&](const Variant*) { seen.push_back("2"); });
  model->Subscribe(7, 3, [&](const Variant*) {
    seen.push_back("3");
    model.reset();
  });
  // The call goes through a raw pointer because handler 3 empties `model` during the call.
  TestModel* raw = model.get();
  raw->FireEvent(7, Variant());
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "3"}));
  // Expired once FireEvent returns: dropping the last reference inside a handler destroys the
  // model.
  EXPECT_TRUE(weak.expired());
}

class CountingModel : public framework::ModelImpl {
 public:
  explicit CountingModel(int* uninits) : uninits_(uninits) {}
  void UnInit() override { ++*uninits_; }

 private:
  int* uninits_;
};

class CountingProvider : public framework::ModelProviderBaseImpl {
 public:
  // No runtime is given; models are built for type 5 only, and every other type yields null.
  CountingProvider() : framework::ModelProviderBaseImpl(nullptr) {}
  int created = 0;
  int uninits = 0;

 protected:
  framework::Model* CreateModel(int32_t type) override {
    if (type != 5) return nullptr;
    ++created;
    return new CountingModel(&uninits);
  }
};

TEST(ModelProviderTest, ModelOfCreatesOnceAndKeeps) {
  CountingProvider provider;
  auto first = provider.ModelOf(5);
  ASSERT_NE(first, nullptr);
  // The second ModelOf returns the same shared_ptr and `created` stays 1, so the model is cached
  // per type.
  EXPECT_EQ(provider.ModelOf(5), first);
  EXPECT_EQ(provider.created, 1);
  EXPECT_EQ(provider.ModelOf(6), nullptr);
  EXPECT_EQ(provider.ModelOf(6), nullptr);

  std::weak_ptr<framework::Model> weak = first;
  first.reset();
  EXPECT_FALSE(weak.expired()) << "the provider keeps the model";
  // UnInit calls UnInit on the kept model (count 1) and drops the provider's reference. After
  // that, ModelOf builds a fresh model and `created` becomes 2.
  provider.UnInit();
  EXPECT_EQ(provider.uninits, 1);
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(provider.ModelOf(5), nullptr);
  EXPECT_EQ(provider.created, 2);
}

class FrameworkThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(framework::host::StartFrameworkThread()); }
  void TearDown() override {
    framework::host::ResetFramework();
    framework::host::StopFrameworkThread();
    framework::host::SetViewObserver(nullptr);
  }
};

TEST_F(FrameworkThreadTest, TasksRunInOrderOnOneThreadAndIdleWaitsForChains) {
  EXPECT_FALSE(framework::host::StartFrameworkThread());
  EXPECT_FALSE(framework::host::IsFrameworkThread());
  std::vector<int> order;
  std::atomic<int> wrong_thread{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(framework::host::PostTask([&, i] {
      if (!framework::host::IsFrameworkThread()) ++wrong_thread;
      order.push_back(i);
      if (i == 2) {
        // Task 2 starts a chain: the nested task sleeps 50 ms, posts task 4 and then records 3. So
        // 4 runs only after the task that posted it returns.
        framework::host::PostTask([&] {
          std::this_thread::sleep_for(50ms);
          framework::host::PostTask([&] { order.push_back(4); });
          order.push_back(3);
        });
      }
    }));
  }
  // WaitUntilIdle returns true only after the chained tasks have run too, so all five entries are
  // in place. `order` is written only by framework tasks, which wrong_thread confirms.
  EXPECT_TRUE(framework::host::WaitUntilIdle(10s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(wrong_thread, 0);

  bool inner = false;
  // RunOnFrameworkThread runs the callable on the framework thread and returns after it finishes,
  // so `inner` can be read right after. Called from that thread, WaitUntilIdle gives false.
  EXPECT_TRUE(framework::host::RunOnFrameworkThread([&] {
    inner = framework::host::IsFrameworkThread();
    EXPECT_FALSE(framework::host::WaitUntilIdle(1s)) << "cannot wait for itself";
  }));
  EXPECT_TRUE(inner);
}

TEST_F(FrameworkThreadTest, StopRunsWhatIsQueuedThenRefusesPosts) {
  std::vector<int> order;
  framework::host::PostTask([&] {
    std::this_thread::sleep_for(50ms);
    framework::host::PostTask([&] { order.push_back(2); });  // queued while stopping
    order.push_back(1);
  });
  // Stop is called while the first task sleeps. The task it posts during that sleep still runs
  // before Stop returns, giving 1 then 2.
  framework::host::StopFrameworkThread();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(framework::host::PostTask([] {}));
  EXPECT_FALSE(framework::host::RunOnFrameworkThread([] {}));
  EXPECT_EQ(framework::host::FrameworkLooper(), nullptr);
  bool ran_here = false;
  // With no framework thread, RunInFramework runs the callable on the calling thread.
  framework::host::RunInFramework([&] { ran_here = !framework::host::IsFrameworkThread(); });
  EXPECT_TRUE(ran_here);
  EXPECT_TRUE(framework::host::StartFrameworkThread()) << "can start again";
}

// Records what the views were told.
class RecordingObserver : public framework::host::ViewObserver {
 public:
  void OnSetPropValue(framework::ViewModel* vm, int32_t id, const Variant& value) override {
    Add(vm, "prop " + std::to_string(id) + " " + value.ToString());
  }
  void OnNavigate(framework::ViewModel* vm, const std::string& route, const std::string& navigation, int32_t flags,
                  const Variant* params, int32_t animation_type, int32_t animation_style) override {
    Add(vm, "navigate " + route + " " + navigation + " " + std::to_string(flags) + " " +
                (params ? params->ToString() : "null") + " " + std::to_string(animation_type) + " " +
                std::to_string(animation_style));
  }
  void OnShowToast(framework::ViewModel* vm, int32_t type, const std::string& text, int32_t duration_ms,
                   int32_t position, const std::string& icon, const std::string& extra) override {
    Add(vm, "toast " + std::to_string(type) + " " + text + " " + std::to_string(duration_ms) + " " +
                std::to_string(position) + " " + icon + " " + extra);
  }
  void OnShowAlert(framework::ViewModel* vm, const framework::host::AlertInfo& a) override {
    Add(vm, "alert " + std::to_string(a.id) + " " + a.title + "|" + a.content + "|" + a.positive_text + "|" +
                a.negative_text + "|" + std::to_string(a.modal) + std::to_string(a.top_most));
  }

  std::vector<std::string> events;
  framework::ViewModel* expected_vm = nullptr;
  int off_thread = 0;

 private:
  // Counts calls that arrive off the framework thread, and prefixes "other-vm " when the view
  // model is not expected_vm, so a wrong sender shows up in the strings.
  void Add(framework::ViewModel* vm, const std::string& event) {
    if (!framework::host::IsFrameworkThread()) ++off_thread;
    events.push_back((vm == expected_vm ? "" : "other-vm ") + event);
  }
};

// Records view lifecycle calls; OnViewDetached also runs the base handler so StatefulViewModel's
// own detach work still happens.
class TestViewModel : public framework::StatefulViewModel {
 public:
  std::vector<std::string> calls;
  void OnViewCreated(const Variant* p) override { calls.push_back("created " + (p ? p->ToString() : "null")); }
  void OnViewAttached(const Variant* p) override { calls.push_back("attached " + (p ? p->ToString() : "null")); }
  void OnViewDetached() override {
    calls.push_back("detached");
    framework::StatefulViewModel::OnViewDetached();
  }
};

TEST_F(FrameworkThreadTest, ViewModelCallsReachTheObserverAndAlertsKeepTheirCallbacks) {
  RecordingObserver observer;
  framework::host::SetViewObserver(&observer);
  auto vm = std::make_shared<TestViewModel>();
  observer.expected_vm = vm.get();
  // The view model's context maps back to the view model itself.
  EXPECT_EQ(framework::host::ViewModelOfContext(vm->context()), vm.get());

  std::vector<std::string> pressed;
  int64_t first = 0, second = 0;
  framework::host::RunOnFrameworkThread([&] {
    // A property never set reads as null; after SetPropValue the value is kept and can be read
    // from the test thread.
    EXPECT_EQ(vm->PickPropValue(9), nullptr);
    vm->SetPropValue(9, Variant("v"));
    Variant params;
    params.Set("url", Variant("https://a.example/"));
    vm->Navigate("parlane://page/webview", "navgitaion_none", 3, &params, 1, 1);
    vm->Navigate("parlane://page/home", "navgitaion_home", 4, nullptr, 1, 1);
    vm->ShowToast(0, "busy", 2000, 0, "", "");
    auto callback = [&](int64_t id, int32_t button, Variant* data) {
      pressed.push_back(std::to_string(id) + "/" + std::to_string(button) + (data ? "" : " no data") +
                        (framework::host::IsFrameworkThread() ? "" : " off-thread"));
    };
    // Show returns a nonzero id that differs per alert and tells the observer. The last two
    // characters of each alert event are modal then top_most, so "01" for this alert.
    first = framework::UIViewModel::AlertBuilder(vm.get())
                .SetTitle("T")
                .SetContent("C")
                .SetPositiveText("P")
                .SetNegativeText("N")
                .SetModal(false)
                .SetTopMost(true)
                .SetInteractiveFunc(callback)
                .Show();
    // Fields left unset arrive as empty strings and top_most defaults to false, giving "||||10".
    second = framework::UIViewModel::AlertBuilder(vm.get()).SetModal(true).SetInteractiveFunc(callback).Show();
  });
  ASSERT_NE(vm->PickPropValue(9), nullptr);
  EXPECT_EQ(vm->PickPropValue(9)->AsStr(), "v");
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{
                "prop 9 v", "navigate parlane://page/webview navgitaion_none 3 {\"url\":\"https://a.example/\"} 1 1",
                "navigate parlane://page/home navgitaion_home 4 null 1 1", "toast 0 busy 2000 0  ",
                "alert " + std::to_string(first) + " T|C|P|N|01", "alert " + std::to_string(second) + " ||||10"}));
  EXPECT_EQ(observer.off_thread, 0);

  EXPECT_EQ(framework::host::LastAlertId(), second);
  // A press calls the alert's callback once, on the framework thread, with a non-null data
  // pointer. It then forgets the alert, so a second press fails.
  EXPECT_TRUE(framework::host::PressAlertButton(first, 2));
  EXPECT_FALSE(framework::host::PressAlertButton(first, 0)) << "an answered alert is gone";
  vm.reset();  // the alert outlives its view model
  // The second alert can still be answered after its view model is gone, and its callback still
  // runs.
  EXPECT_TRUE(framework::host::PressAlertButton(second, 7));
  EXPECT_EQ(pressed, (std::vector<std::string>{std::to_string(first) + "/2", std::to_string(second) + "/7"}));
}

// Subscriptions of `token` recorded on the view model end when the view model is destroyed; token
// 99 was not recorded and stays.
TEST(ViewModelTest, RecordedSubscriptionsEndWithTheViewModel) {
  auto model = std::make_shared<TestModel>();
  int calls = 0;
  auto vm = std::make_shared<TestViewModel>();
  const uint64_t token = reinterpret_cast<uintptr_t>(vm.get());
  model->Subscribe(1, token, [&](const Variant*) { ++calls; });
  model->Subscribe(1, 99, [&](const Variant*) { calls += 100; });
  vm->RecordSubscribe(model, token);
  model->FireEvent(1, Variant());
  vm.reset();
  model->FireEvent(1, Variant());
  // The first fire gives 1 + 100. After vm.reset only token 99 runs and adds 100, so 201 in all.
  EXPECT_EQ(calls, 201);
}

TEST(ViewModelTest, FormatStringReplacesNamedPlaceholders) {
  framework::host::SetLocalizedString(1, "{app_name} needs the camera; {app_name} asks.");
  framework::host::SetLocalizedString(2, "{a}{b} {missing} {");
  framework::host::SetAssetLocalizedString(1, "asset text");
  TestViewModel vm;
  using framework::StringFormatter;
  struct Case {
    uint32_t id;
    std::vector<StringFormatter::Arg> args;
    std::string expected;
  } cases[] = {
      {1, {StringFormatter::Arg("app_name", StringFormatter::Str("Parlane"))},
       "Parlane needs the camera; Parlane asks."},
      {1, {}, "{app_name} needs the camera; {app_name} asks."},
      // A value is inserted as it is, never expanded again.
      {1, {StringFormatter::Arg("app_name", StringFormatter::Str("{app_name}"))},
       "{app_name} needs the camera; {app_name} asks."},
      {2,
       {StringFormatter::Arg("b", StringFormatter::Str("B")), StringFormatter::Arg("a", StringFormatter::Str("A"))},
       "AB {missing} {"},
      {3, {StringFormatter::Arg("a", StringFormatter::Str("A"))}, ""},
  };
  // Every occurrence of a placeholder is replaced, and a placeholder with no matching arg stays as
  // written. Argument order does not matter, and a lone "{" is kept. An id with no string (3)
  // gives an empty result whatever the args.
  for (const Case& c : cases) EXPECT_EQ(vm.FormatString(c.id, c.args), c.expected) << c.id;
  EXPECT_EQ(vm.GetLocalizedString(1), "{app_name} needs the camera; {app_name} asks.");
  // Asset strings are a separate table by id; id 2 was never set there and reads as empty.
  EXPECT_EQ(vm.GetAssetLocalizedString(1), "asset text");
  EXPECT_EQ(vm.GetAssetLocalizedString(2), "");
  framework::host::ClearStrings();
  EXPECT_EQ(vm.GetLocalizedString(1), "");
}

// A module with counting providers.
struct FakeModule {
  int model_inits = 0;
  int service_inits = 0;
  int factory_calls = 0;
  std::vector<std::shared_ptr<TestViewModel>> built;
};

class FakeModelProvider : public framework::ModelProviderBaseImpl {
 public:
  FakeModelProvider(framework::module::IModuleRuntime* runtime, FakeModule* module)
      : framework::ModelProviderBaseImpl(runtime), module_(module) {}
  bool Init() override {
    ++module_->model_inits;
    return framework::ModelProviderBaseImpl::Init();
  }

 protected:
  framework::Model* CreateModel(int32_t) override { return nullptr; }

 private:
  FakeModule* module_;
};

class FakeServiceProvider : public framework::ServiceProviderBaseImpl {
 public:
  explicit FakeServiceProvider(FakeModule* module) : module_(module) {}
  bool Init() override {
    ++module_->service_inits;
    return true;
  }

 protected:
  framework::Service* CreateService(int32_t) override { return nullptr; }

 private:
  FakeModule* module_;
};

class FakeViewModelProvider : public framework::ViewModelProviderBaseImpl {
 public:
  FakeViewModelProvider(framework::module::IModuleRuntime* runtime, FakeModule* module)
      : framework::ViewModelProviderBaseImpl(runtime), module_(module) {}

 protected:
  // Builds type 42 only and notes whether construction ran on the framework thread. It keeps the
  // view model in the module so the test can read its calls after closing.
  std::shared_ptr<framework::StatefulViewModel> CreateViewModel(int32_t type) override {
    if (type != 42) return nullptr;
    auto vm = std::make_shared<TestViewModel>();
    vm->calls.push_back(framework::host::IsFrameworkThread() ? "built on framework" : "built elsewhere");
    module_->built.push_back(vm);
    return vm;
  }

 private:
  FakeModule* module_;
};

class FakeRuntime : public framework::module::ModuleRuntimeBaseImpl {
 public:
  // No first argument is given; resources come from the Resource singleton, which
  // GetResourceProvider must then return.
  explicit FakeRuntime(FakeModule* module)
      : framework::module::ModuleRuntimeBaseImpl(nullptr, framework::Resource::GetInstance()), module_(module) {}
  std::string GetModuleName() override { return "fake"; }

 protected:
  framework::ModelProvider* CreateModelProvider() override { return new FakeModelProvider(this, module_); }
  framework::ServiceProvider* CreateServiceProvider() override { return new FakeServiceProvider(module_); }
  framework::ViewModelProvider* CreateViewModelProvider() override {
    return new FakeViewModelProvider(this, module_);
  }
  framework::extension::ExtensionProvider* CreateExtensionProvider() override { return nullptr; }

 private:
  FakeModule* module_;
};

TEST_F(FrameworkThreadTest, StartModuleActivatesOnceAndViewModelsLiveOnTheFrameworkThread) {
  FakeModule module;
  FakeRuntime runtime(&module);
  EXPECT_EQ(framework::host::StartModule("fake"), nullptr) << "not registered";
  framework::module::GetModuleService()->RegisterModule("fake", [&]() -> framework::module::IModuleRuntime* {
    ++module.factory_calls;
    return &runtime;
  });
  EXPECT_EQ(framework::host::StartModule("fake"), &runtime);
  EXPECT_EQ(framework::host::StartModule("fake"), &runtime);
  EXPECT_EQ(module.model_inits, 1);
  EXPECT_EQ(module.service_inits, 1);
  // Each StartModule calls the factory (2 calls), yet the same runtime comes back and its model
  // and service providers are initialized only once.
  EXPECT_EQ(module.factory_calls, 2);
  EXPECT_EQ(runtime.GetExtensionProvider(), nullptr);
  EXPECT_EQ(runtime.GetResourceProvider(), framework::Resource::GetInstance());

  EXPECT_EQ(framework::host::OpenViewModel(&runtime, 41, nullptr), nullptr);
  Variant params(std::int32_t{3});
  auto vm = framework::host::OpenViewModel(&runtime, 42, &params);
  ASSERT_NE(vm, nullptr);
  // CloseViewModel detaches the view model and sets the caller's pointer to null. The recorded
  // calls show it was built on the framework thread, then created and attached with the params,
  // here 3.
  framework::host::CloseViewModel(&vm);
  EXPECT_EQ(vm, nullptr);
  ASSERT_EQ(module.built.size(), 1u);
  EXPECT_EQ(module.built[0]->calls,
            (std::vector<std::string>{"built on framework", "created 3", "attached 3", "detached"}));

  framework::host::ResetFramework();
  // ResetFramework drops the registered runtime, so the lookup by name fails.
  EXPECT_EQ(framework::module::GetModuleService()->GetModuleRuntime("fake"), nullptr);
}

TEST(ModuleServiceTest, ApplicationModelsAndExtensionPoints) {
  auto model = std::make_shared<TestModel>();
  EXPECT_EQ(framework::module::GetModuleService()->GetAppModuleRuntime(), nullptr);
  EXPECT_EQ(framework::module::GetAppModuleModel(539), nullptr);
  // InstallAppRuntime takes a map of model type to model. Lookups of other types give null, and
  // the app runtime's model provider hands out the same model.
  framework::host::InstallAppRuntime({{539, model}});
  EXPECT_EQ(framework::module::GetAppModuleModel(539), model);
  EXPECT_EQ(framework::module::GetAppModuleModel(540), nullptr);
  EXPECT_EQ(framework::module::GetModuleService()->GetAppModuleRuntime()->GetModelProvider()->ModelOf(539), model);
  framework::host::RemoveAppRuntime();
  EXPECT_EQ(framework::module::GetAppModuleModel(539), nullptr);

  auto* extensions = framework::extension::GetExtensionService();
  extensions->AddExtension("contributes:p", framework::ExtensionInfo("e1", "m"));
  // Adding the same extension id and module twice keeps one entry; entries come back in the order
  // first added.
  extensions->AddExtension("contributes:p", framework::ExtensionInfo("e1", "m"));
  extensions->AddExtension("contributes:p", framework::ExtensionInfo("e2", "m"));
  auto infos = extensions->GetExtensions("contributes:p");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].extension_id, "e1");
  EXPECT_EQ(infos[1].extension_id, "e2");
  EXPECT_TRUE(extensions->GetExtensions("contributes:q").empty());
  framework::host::ResetFramework();
  // ResetFramework also clears the extension registry.
  EXPECT_TRUE(extensions->GetExtensions("contributes:p").empty());
}

}  // namespace
