/*
 * Tests the configure service through the host test hooks. The service returns stored texts by
 * key, and the host fires changes to the delegates registered with it. SetUp starts the framework
 * thread. TearDown stops it, clears every stored value and makes the service available again, so
 * values or a disabled service left by one test never reach the next. RecordingDelegate writes one
 * line per delivery into a log shared by several delegates, which lets a test compare the exact
 * order and thread of deliveries.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/host.h"
#include "parlanesdk/configure_service.h"
#include "parlanesdk/host.h"

using parlanesdk::utils::service::GetConfigureService;

namespace {

// Turns each delivery into one log line, "name key [text] kind". A suffix is added when the call
// arrives off the framework thread. The expected logs have no suffix, so any off-thread delivery
// makes the comparison fail.
class RecordingDelegate : public parlanesdk::IConfigureValueDelegate {
 public:
  // The log is not owned and must outlive the delegate; the tests keep both on the same stack
  // frame.
  RecordingDelegate(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnConfigureValueChanged(const char* key, const char* text, uint32_t length,
                               const int32_t* change_kind) override {
    // The text is built from the pointer and length rather than read as a C string, so an empty
    // text logs as "[]". change_kind is dereferenced without a check, so every delivery must pass
    // a non-null kind.
    log_->push_back(name_ + " " + key + " [" + std::string(text, length) + "] " + std::to_string(*change_kind) +
                    (framework::host::IsFrameworkThread() ? "" : " (off the framework thread)"));
    // Runs after the line is logged, so a test can act from inside a delivery and still see that
    // delivery recorded.
    if (on_change) on_change();
  }
  std::function<void()> on_change;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ConfigureServiceTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body when the thread cannot start.
  void SetUp() override { ASSERT_TRUE(framework::host::StartFrameworkThread()); }
  void TearDown() override {
    framework::host::StopFrameworkThread();
    parlanesdk::host::ClearConfigureValues();
    parlanesdk::host::SetConfigureServiceAvailable(true);
  }
};

TEST_F(ConfigureServiceTest, StoredTextsAreReadByKey) {
  auto* service = GetConfigureService();
  ASSERT_NE(service, nullptr);
  std::string text = "untouched";
  // The "untouched" value is a sentinel: a missing key must return nonzero and leave the output
  // string as it was.
  EXPECT_NE(service->GetConfigureValue("scan_qrcode", &text), 0);
  EXPECT_EQ(text, "untouched");
  parlanesdk::host::SetConfigureValue("scan_qrcode", R"({"show_entrance":false})");
  EXPECT_EQ(service->GetConfigureValue("scan_qrcode", &text), 0);
  EXPECT_EQ(text, R"({"show_entrance":false})");
  parlanesdk::host::SetConfigureValue("scan_qrcode", "");
  // A key set to an empty text still counts as present and returns 0, unlike a cleared key.
  EXPECT_EQ(service->GetConfigureValue("scan_qrcode", &text), 0) << "an empty text is a text";
  EXPECT_EQ(text, "");
  parlanesdk::host::ClearConfigureValue("scan_qrcode");
  EXPECT_NE(service->GetConfigureValue("scan_qrcode", &text), 0);

  // Once the service is marked unavailable, the getter returns null; TearDown turns it back on.
  parlanesdk::host::SetConfigureServiceAvailable(false);
  EXPECT_EQ(GetConfigureService(), nullptr);
}

TEST_F(ConfigureServiceTest, ChangesReachEveryRegisteredDelegateOnTheFrameworkThread) {
  auto* service = GetConfigureService();
  std::vector<std::string> log;
  RecordingDelegate a("a", &log), b("b", &log), c("c", &log);
  service->AddConfigureValueDelegate("scan_qrcode", &a);
  // The duplicate registration of a under the same key is ignored, so the count below is 3, not 4.
  service->AddConfigureValueDelegate("scan_qrcode", &a);  // kept once
  service->AddConfigureValueDelegate("other", &b);
  service->AddConfigureValueDelegate("scan_qrcode", &c);
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), 3);

  // b registered under "other" and still receives the "scan_qrcode" change, so in these
  // expectations delivery does not depend on the key a delegate registered under.
  parlanesdk::host::FireConfigureChange("scan_qrcode", R"({"show_entrance":true})", 4);
  EXPECT_EQ(log, (std::vector<std::string>{"a scan_qrcode [{\"show_entrance\":true}] 4",
                                           "b scan_qrcode [{\"show_entrance\":true}] 4",
                                           "c scan_qrcode [{\"show_entrance\":true}] 4"}));

  // A delegate removed by an earlier one in the same round is not called.
  log.clear();
  // a removes b while the round is running. The next round must skip b but still reach c, which
  // comes after it.
  a.on_change = [&] { service->RemoveConfigureValueDelegate("other", &b); };
  parlanesdk::host::FireConfigureChange("k", "", 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a k [] 1", "c k [] 1"}));

  service->RemoveConfigureValueDelegate("scan_qrcode", &a);
  service->RemoveConfigureValueDelegate("scan_qrcode", &c);
  // b was already removed during the earlier round, so removing a and c leaves no delegates and
  // the count is 0.
  EXPECT_EQ(parlanesdk::host::ConfigureDelegateCount(), 0);
  log.clear();
  parlanesdk::host::FireConfigureChange("scan_qrcode", "x", 2);
  EXPECT_TRUE(log.empty());
}

}  // namespace
