// Downloading a 256 MiB package from the local update service over HTTPS on
// loopback: the base library's downloader (transfer, MD5 check, file put in
// place) next to the curl command fetching the same file in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/net/http_downloader.h"
#include "base/threading/looper.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "update_service.h"

// Lets posix_spawnp hand curl this process's environment.
extern char** environ;

namespace {

// 256 << 20 = 268,435,456 bytes, written below as 256 blocks of 1 MiB.
constexpr std::int64_t kPackageBytes = 256ll << 20;
constexpr char kHost[] = "update.parlane.example";

// One service and one package for the whole run.
struct Setup {
  parlane_test::TempDir dir;
  parlane_test::TestCertificates certs;
  std::unique_ptr<update_service::UpdateService> service;
  std::string url;
  std::string md5;
  std::string connect_to;
  // Stays false unless every step below completes, and both benchmarks skip when it is false.
  bool ok = false;

  Setup() {
    std::string error;
    if (!parlane_test::MakeTestCertificates(dir.path(), {kHost}, &certs, &error)) {
      std::fprintf(stderr, "certificates: %s\n", error.c_str());
      return;
    }
    const std::string package = dir.File("package.bin");
    {
      std::ofstream out(package, std::ios::binary);
      // A fixed seed gives the same package content on every run.
      std::mt19937_64 random(42);
      // 1 << 17 words of 8 bytes each make one 1 MiB block, so the loop runs 256 times.
      std::vector<std::uint64_t> block(1 << 17);
      for (std::int64_t written = 0; written < kPackageBytes;
           written += static_cast<std::int64_t>(block.size() * sizeof(std::uint64_t))) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    service = std::make_unique<update_service::UpdateService>(certs.server_cert, certs.server_key);
    // The value AddPackageFile returns is what each download is told to check against.
    md5 = service->AddPackageFile("package.bin", package);
    service->SetPackageThrottle(256 * 1024, 0);
    if (!service->Start(&error)) {
      std::fprintf(stderr, "service: %s\n", error.c_str());
      return;
    }
    url = std::string("https://") + kHost + update_service::kPackagePrefix + "package.bin";
    connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(service->port());
    // These are set process-wide only after the service has started, so they apply to every later
    // request in the run.
    setenv("PARLANE_NET_CONNECT_TO", connect_to.c_str(), 1);
    setenv("PARLANE_NET_CAFILE", certs.ca_cert.c_str(), 1);
    ok = true;
  }
};

// Created on first use and never deleted, so both benchmarks share one service, package and
// temporary directory, and a failed setup is not retried.
Setup& TheSetup() {
  static Setup* setup = new Setup();
  return *setup;
}

// Hands the downloader's completion callback back to the benchmark thread, which blocks in Wait
// until the download ends.
class WaitingDelegate : public base::net::HttpDownloader::Delegate {
 public:
  void OnDownloadComplete(base::net::HttpDownloader*, int32_t result, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = result;
    done_ = true;
    cv_.notify_all();
  }
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers spurious wakeups as well as a completion that lands before Wait is
    // called.
    cv_.wait(lock, [&] { return done_; });
    // Resetting the flag lets one delegate serve every iteration.
    done_ = false;
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  int32_t result_ = -1;
};

void BM_Downloader(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.ok) {
    state.SkipWithError("no local update service");
    return;
  }
  // The loopers are set up per benchmark run and torn down at its end, after the target file is
  // removed.
  base::threading::LooperThread::InitializeLoopers("download_bench");
  const std::string target = setup.dir.File("downloader.bin");
  WaitingDelegate delegate;
  for (auto _ : state) {
    auto request = std::make_unique<base::net::HttpDownloader::Request>();
    request->url = setup.url;
    request->md5 = setup.md5;
    request->file_path = target;
    // Each iteration writes to the same target, so the file left by the previous iteration has to
    // be replaced.
    request->overwrite = true;
    auto downloader =
        base::net::CreateHttpDownloader(std::move(request), base::threading::LooperThread::FileLooper(), &delegate);
    if (!downloader || !downloader->Start()) {
      state.SkipWithError("the downloader did not start");
      break;
    }
    // Any result other than 0 ends the loop with an error.
    const int32_t result = delegate.Wait();
    if (result != 0) {
      state.SkipWithError(("download result " + std::to_string(result)).c_str());
      break;
    }
  }
  // With 5 iterations this counts 5 × 268,435,456 = 1,342,177,280 bytes.
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
  std::filesystem::remove(target);
  base::threading::LooperThread::UnInitializeLoopers();
}

void BM_Curl(benchmark::State& state) {
  Setup& setup = TheSetup();
  if (!setup.ok) {
    state.SkipWithError("no local update service");
    return;
  }
  const std::string target = setup.dir.File("curl.bin");
  // --connect-to takes the same HOST:PORT:CONNECT_HOST:CONNECT_PORT form.
  std::vector<std::string> args = {"curl",       "--silent", "--show-error",      "--fail", "--connect-to",
                                   setup.connect_to, "--cacert", setup.certs.ca_cert, "--output", target,
                                   setup.url};
  // The pointers refer to the strings in args, which are built once and stay unchanged for the
  // whole loop.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start curl");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    struct stat st {};
    // A run counts only when curl exits with 0 and the file it leaves is exactly the package size.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stat(target.c_str(), &st) != 0 || st.st_size != kPackageBytes) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
  std::filesystem::remove(target);
}

// Real time is used because the transfer happens on other threads and in another process. Five
// fixed iterations keep the run short with 256 MiB per iteration.
BENCHMARK(BM_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
