// The verification request and service: what the answer's "data" becomes,
// the request's log lines, and a request that goes out and fails coming back
// to the delegate on the framework thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qrlens_test_support.h"
#include "service/qrcode_service.h"
#include "service/verify_qrcode_request.h"

namespace qrlens_test {
namespace {

using scan_qrcode::QrcodeService;
using scan_qrcode::VerifyQrcodeRequest;
using scan_qrcode::VerifyQrcodeResult;
using scan_qrcode::VerifyQrcodeResultInfo;

// A parse failure fails the test but still returns the value, so the row goes on and reports its
// own mismatches.
base::json::JsonValue Json(const std::string& text) {
  base::json::JsonValue value;
  EXPECT_EQ(value.ParseFromJson(text.data(), text.size(), 2, true), 0) << text;
  return value;
}

// One row per body: the fields expected in the parsed info, and whether the single "not a object"
// log line is expected.
struct ParseCase {
  const char* name;
  const char* body;
  int32_t trust_type;
  int32_t open_type;
  const char* redirect;
  const char* warning_title;
  const char* warning_msg;
  const char* warning_confirm;
  const char* warning_cancel;
  bool not_an_object;
};

class ParseDataTest : public QrlensTest {};

TEST_F(ParseDataTest, MembersAreTakenOnlyWithTheirJsonTypesAndWarningsOnlyForTrustOne) {
  // Absent or mistyped members leave the defaults trust_type 2, open_type 1 and empty texts; for
  // example "trust as a string" keeps 2 because "1" is a string, and its warning_title is dropped
  // because trust is not 1.
  const ParseCase cases[] = {
      {"only trust 1", R"({"data":{"trust_type":1}})", 1, 1, "", "", "", "", "", false},
      {"trust as a string", R"({"data":{"trust_type":"1","warning_title":"t"}})", 2, 1, "", "", "", "", "", false},
      {"open as a string, redirect as a number", R"({"data":{"trust_type":0,"open_type":"2","redirect":5}})", 0, 1,
       "", "", "", "", "", false},
      {"trust 0 keeps redirect, drops warnings",
       R"({"data":{"trust_type":0,"open_type":0,"redirect":"https://r.example/","warning_title":"t",)"
       R"("warning_msg":"m","warning_confirm":"c","warning_cancel":"x"}})",
       0, 0, "https://r.example/", "", "", "", "", false},
      {"trust 2 keeps redirect, drops warnings",
       R"({"data":{"trust_type":2,"open_type":2,"redirect":"https://r.example/","warning_msg":"m"}})", 2, 2,
       "https://r.example/", "", "", "", "", false},
      {"trust 1 takes every warning text",
       R"({"data":{"trust_type":1,"open_type":2,"redirect":"","warning_title":"t","warning_msg":"m",)"
       R"("warning_confirm":"c","warning_cancel":"x"}})",
       1, 2, "", "t", "m", "c", "x", false},
      {"trust 1, warnings of the wrong type", R"({"data":{"trust_type":1,"warning_title":1,"warning_msg":null}})", 1,
       1, "", "", "", "", "", false},
      // Integers outside 32 bits are ignored, never cut to their low bits.
      {"trust 2^32+1", R"({"data":{"trust_type":4294967297,"warning_title":"t"}})", 2, 1, "", "", "", "", "", false},
      {"trust 2^32, open 2^32", R"({"data":{"trust_type":4294967296,"open_type":4294967296}})", 2, 1, "", "", "", "",
       "", false},
      {"trust 2^31", R"({"data":{"trust_type":2147483648,"open_type":-2147483649}})", 2, 1, "", "", "", "", "", false},
      {"trust 2^64-1", R"({"data":{"trust_type":18446744073709551615,"open_type":-9223372036854775808}})", 2, 1, "",
       "", "", "", "", false},
      {"32-bit extremes are taken", R"({"data":{"trust_type":2147483647,"open_type":-2147483648}})", 2147483647,
       INT32_MIN, "", "", "", "", "", false},
      {"data missing", R"({"code":0})", 2, 1, "", "", "", "", "", true},
      {"data an array", R"({"data":[1,2]})", 2, 1, "", "", "", "", "", true},
      {"data a string", R"({"data":"trust"})", 2, 1, "", "", "", "", "", true},
      {"body not an object", R"([{"data":{"trust_type":0}}])", 2, 1, "", "", "", "", "", true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per row so expected_log is compared only against this row's parse.
    log().Clear();
    auto request = std::make_shared<VerifyQrcodeRequest>();
    PARLANE_CGI::Result sdk;
    VerifyQrcodeResult record(sdk);
    request->ParseData(&record, Json(c.body));
    EXPECT_EQ(record.info.trust_type, c.trust_type);
    EXPECT_EQ(record.info.open_type, c.open_type);
    EXPECT_EQ(record.info.redirect, c.redirect);
    EXPECT_EQ(record.info.warning_title, c.warning_title);
    EXPECT_EQ(record.info.warning_msg, c.warning_msg);
    EXPECT_EQ(record.info.warning_confirm, c.warning_confirm);
    EXPECT_EQ(record.info.warning_cancel, c.warning_cancel);
    // Only rows whose "data" is not an object, or whose body is not an object, expect one level-3
    // line; every other row expects no module line.
    const std::vector<LogLine> expected_log =
        c.not_an_object ? std::vector<LogLine>{{3, "scan_qrcode::VerifyQrcodeRequest::ParseData",
                                                "verify qrcode data is not a object!"}}
                        : std::vector<LogLine>{};
    EXPECT_EQ(log().ModuleLines(), expected_log);
  }
}

TEST_F(ParseDataTest, InitDataAndAnAnswerWithoutCallbackLogTheirLines) {
  auto request = std::make_shared<VerifyQrcodeRequest>();
  // InitData returns the request itself, so calls on it can be chained.
  EXPECT_EQ(request->InitData("https://a.example/x?y=1"), request.get());
  PARLANE_CGI::Result sdk;
  sdk.status_code = 200;
  sdk.biz_code = 0;
  sdk.message = "ok";
  // No callback was set, so the answer yields the level-6 exchange summary followed by a level-1
  // line; the summary repeats the qrcode InitData was given.
  request->HandleBizResponse(true, sdk, Json(R"({"code":0,"data":{"trust_type":0}})"));
  const std::vector<LogLine> expected = {
      {6, "scan_qrcode::VerifyQrcodeRequest::InitData",
       "verify qrcode : qrcode=https://a.example/x?y=1, url=" + CheckDomainUrl()},
      {6, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse",
       "verify qrcode : qrcode=https://a.example/x?y=1, suc=1, status_code=200, biz_code=0, msg=ok"},
      {1, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse", "verify qrcode callback has not set"},
  };
  EXPECT_EQ(log().ModuleLines(), expected);
}

// Records the results the service hands on.
class RecordingDelegate : public scan_qrcode::IQrcodeServiceDelegate {
 public:
  void OnVerifyQrcodeResult(const VerifyQrcodeResultInfo* info, uint64_t subscriber_token) override {
    // Copies *info so the test reads it after the call returns, and records the thread of each
    // call.
    infos.push_back(*info);
    tokens.push_back(subscriber_token);
    on_framework_thread.push_back(framework::host::IsFrameworkThread());
  }
  std::vector<VerifyQrcodeResultInfo> infos;
  std::vector<uint64_t> tokens;
  std::vector<bool> on_framework_thread;
};

class QrcodeServiceTest : public QrlensTest {
 protected:
  void TearDown() override {
    // Cleared on the framework thread so the singleton service holds no pointer to a delegate that
    // ends with the test.
    OnFramework([] { QrcodeService::GetInstance()->SetDelegate(nullptr); });
    QrlensTest::TearDown();
  }
};

TEST_F(QrcodeServiceTest, ARefusedRequestReachesTheDelegateOnceAsAFailureWithItsToken) {
  RecordingDelegate delegate;
  bool sent = false;
  OnFramework([&] {
    QrcodeService::GetInstance()->SetDelegate(&delegate);
    // The token has a distinct value in every byte, so a shortened or reordered token would not
    // compare equal.
    sent = QrcodeService::GetInstance()->VerifyQrcode("https://a.example/x", 0x1122334455667788ull);
  });
  ASSERT_TRUE(sent);
  // The environment routes the service host to a closed port, so the request fails; the idle wait
  // then lets the result posted back to the framework thread reach the delegate.
  ASSERT_TRUE(parlanesdk::host::WaitForRequests(std::chrono::seconds(60)));
  WaitIdle();
  ASSERT_EQ(delegate.infos.size(), 1u);
  const VerifyQrcodeResultInfo& info = delegate.infos[0];
  EXPECT_EQ(info.url, "https://a.example/x");
  // A failed request reaches the delegate with code -1, a non-empty message and the same defaults
  // an empty "data" gives: trust 2, open 1, no redirect.
  EXPECT_EQ(info.code, -1);
  EXPECT_FALSE(info.message.empty());
  EXPECT_EQ(info.trust_type, 2);
  EXPECT_EQ(info.open_type, 1);
  EXPECT_EQ(info.redirect, "");
  EXPECT_EQ(delegate.tokens[0], 0x1122334455667788ull);
  EXPECT_TRUE(delegate.on_framework_thread[0]);
  // The summary line carries suc=0, status and biz codes of -1, and the very message the delegate
  // received.
  EXPECT_TRUE(log().Has({6, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse",
                         "verify qrcode : qrcode=https://a.example/x, suc=0, status_code=-1, biz_code=-1, msg=" +
                             info.message}));
  // The single request has finished; nothing is left in flight.
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
}

TEST_F(QrcodeServiceTest, AnAnswerWithoutDelegateIsLoggedAndDropped) {
  bool sent = false;
  OnFramework([&] {
    QrcodeService::GetInstance()->SetDelegate(nullptr);
    // Text that is not a URL is still sent, and without a delegate the result can only be logged.
    sent = QrcodeService::GetInstance()->VerifyQrcode("plain text", 1);
  });
  ASSERT_TRUE(sent);
  ASSERT_TRUE(parlanesdk::host::WaitForRequests(std::chrono::seconds(60)));
  WaitIdle();
  // The record's function is the service's callback lambda, which does not begin with
  // "scan_qrcode::" as a whole method name would, so Has is used rather than ModuleLines.
  EXPECT_TRUE(log().Has(
      {1, "scan_qrcode::QrcodeService::VerifyQrcode::<lambda_8682708df75b145af62ff656032a45ce>::operator ()",
       "Please set delegate!"}));
}

}  // namespace
}  // namespace qrlens_test
