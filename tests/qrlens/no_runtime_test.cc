// View models built while the module's runtime was never started (a program
// of its own, so that no other test starts it): nothing is subscribed, and a
// scan that cannot reach the scan model ends as a failed request.
#include <gtest/gtest.h>

#include <memory>

#include "qrlens_test_support.h"
#include "scan_qrcode_module.h"
#include "viewmodel/scan_qrcode_icon_view_model.h"
#include "viewmodel/scan_qrcode_view_model.h"
#include "viewmodel/scan_qrcode_view_model_builder.h"

namespace qrlens_test {
namespace {

// Runs view models built straight from Build in a program where the module's runtime was never
// started, which SetUp asserts before each test. The page's scan cannot reach a scan model, so it
// ends at once as a failed request reported through the loading and failure properties and leaves
// the page idle for the next try. The icon view model subscribes to nothing, so an event from the
// switch model changes no item status and logs nothing.
class NoRuntimeTest : public QrlensTest {
 protected:
  void SetUp() override {
    QrlensTest::SetUp();
    ASSERT_EQ(scan_qrcode::ScanQrcodeModuleRuntime::GetInstance(), nullptr);
    // The failure property shows this localized string, read by id, when the failure has no
    // message of its own.
    framework::host::SetLocalizedString(0x2d3fa9a8, "The code could not be checked");
  }
};

TEST_F(NoRuntimeTest, AScanWithoutTheScanModelFailsAsARequestThatWasNotSent) {
  std::shared_ptr<framework::StatefulViewModel> vm;
  OnFramework([&] {
    vm = scan_qrcode::Build(0x389cdeb7);
    // Null views are passed: the view models are driven without a real view.
    vm->OnViewCreated(nullptr);
    vm->OnViewAttached(nullptr);
  });
  ASSERT_NE(vm, nullptr);
  // Attach stops before showing the page.
  EXPECT_FALSE(vm->IsVisible());
  auto* page = static_cast<scan_qrcode::ScanQrcodeViewModel*>(vm.get());
  const Variant payload = MapOf({{"ScanQrcodeVerifyQrcodeFields_kStringText", Variant("https://a.example/")},
                                 {"ScanQrcodeVerifyQrcodeFields_kIntegerFrom", Variant(2)}});
  OnFramework([&] { page->OnViewModelHandleAction(855157, &payload); });
  EXPECT_EQ(log().ModuleLines(),
            std::vector<LogLine>({{3, "scan_qrcode::ScanQrcodeViewModel::HandleVerifyQrcode", "request failed"}}));
  EXPECT_FALSE(page->is_verifying());
  // Exactly two properties: the loading UI hidden, with from-album true because source 2 is the
  // album, then the failure with code 0 and the fallback message.
  ASSERT_EQ(recorder().props.size(), 2u);
  EXPECT_EQ(recorder().props[0].first, 852369);
  EXPECT_FALSE(recorder().props[0].second["ScanQrcodeLoadingUIUpdateFields_kBooleanShow"].AsBoolean());
  EXPECT_TRUE(recorder().props[0].second["ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum"].AsBoolean());
  EXPECT_EQ(recorder().props[1].first, 501348);
  EXPECT_EQ(recorder().props[1].second.ToString(),
            MapOf({{"ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode", Variant(0)},
                   {"ScanQrcodeVerifyQrcodeFailedFields_kStringMessage", Variant("The code could not be checked")}})
                .ToString());
  // No request was left running, so the failure came before anything was sent.
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
  // Not pending: the next scan is tried again rather than refused.
  log().Clear();
  OnFramework([&] { page->OnViewModelHandleAction(855157, &payload); });
  EXPECT_EQ(log().ModuleLines().size(), 1u);
  EXPECT_EQ(log().ModuleLines()[0].text, "request failed");
  OnFramework([&] {
    vm->OnViewDetached();
    vm.reset();
  });
}

TEST_F(NoRuntimeTest, TheIconNeitherSubscribesNorSetsItsVisibility) {
  auto switch_model = std::make_shared<AppModel>();
  framework::host::InstallAppRuntime({{539, switch_model}});
  std::shared_ptr<framework::StatefulViewModel> vm;
  auto extension = std::make_shared<scan_qrcode::ScanQrcodeIconExtension>();
  OnFramework([&] {
    vm = scan_qrcode::Build(0x09dbefec);
    static_cast<parlane::ExtensionViewModel*>(vm.get())->SetExtension(extension);
    vm->OnViewCreated(nullptr);
    vm->OnViewAttached(nullptr);
    // The model installed under id 539 fires event 1 with false; had the icon subscribed, this
    // would have set its visibility.
    switch_model->FireEvent(1, Variant(false));
  });
  EXPECT_TRUE(recorder().item_status.empty());
  EXPECT_TRUE(log().ModuleLines().empty());
  OnFramework([&] {
    vm->OnViewDetached();
    vm.reset();
  });
}

}  // namespace
}  // namespace qrlens_test
