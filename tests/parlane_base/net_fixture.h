// A local HTTPS server with a throwaway CA, the loopers, and an event log.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/looper.h"
#include "parlane_test/https_server.h"
#include "parlane_test/loopback.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "windows.h"

// Collects event strings from any thread; mu_ guards events_ and cv_ wakes waiters on every Add.
class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    cv_.notify_all();
  }
  // Waits until an event starting with `prefix` arrives; false after 20 s.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate scans every stored event, so an event added before the wait began also counts.
    // rfind at position 0 is a prefix test: "done" matches "done: 200". Clear drops events that
    // would otherwise satisfy later waits.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& e : events_) {
        if (e.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }
  // Returns a copy taken under the lock, so callers can read it while other threads keep adding.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The certificates are issued for the three names given, and PARLANE_NET_CAFILE below points
    // at the CA that signed them.
    ASSERT_TRUE(parlane_test::MakeTestCertificates(certs_dir_.path(), {"localhost", "127.0.0.1", "update.parlane.example"},
                                                   &certs_, &error))
        << error;
    server_ = std::make_unique<parlane_test::HttpsServer>(certs_.server_cert, certs_.server_key);
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("PARLANE_NET_CAFILE", certs_.ca_cert.c_str(), 1);
    setenv("PARLANE_NET_STALL_TIMEOUT", "1", 1);
    // Clears any value left in the process environment so an earlier setting cannot carry into
    // this test.
    unsetenv("PARLANE_NET_CONNECT_TO");
    ASSERT_TRUE(base::threading::LooperThread::InitializeLoopers("NetTest"));
  }

  void TearDown() override {
    server_->Stop();
    base::threading::LooperThread::UnInitializeLoopers();
    unsetenv("PARLANE_NET_CAFILE");
    unsetenv("PARLANE_NET_STALL_TIMEOUT");
    unsetenv("PARLANE_NET_CONNECT_TO");
  }

  // Blocks the caller until the looper has run the posted task and reported the id of the thread
  // it ran on. Capturing `id` by reference holds because get() waits for set_value.
  static DWORD ThreadOf(const std::shared_ptr<base::threading::Looper>& looper) {
    std::promise<DWORD> id;
    looper->PostTask([&] { id.set_value(GetCurrentThreadId()); });
    return id.get_future().get();
  }

  parlane_test::TempDir certs_dir_;
  parlane_test::TempDir work_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<parlane_test::HttpsServer> server_;
};
