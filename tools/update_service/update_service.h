// A local stand-in for the add-in update web service: HTTPS on loopback,
// answering both query forms with an answer the caller chooses and serving the
// package files it offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "parlane_test/https_server.h"

namespace update_service {

// The query paths, each followed by "?nonce=" and the rest of the query.
inline constexpr char kNewInstallPath[] = "/web-service/query-download-info/";
inline constexpr char kUpdatePath[] = "/web-service/query-app-plugin-update-info/";
inline constexpr char kPackagePrefix[] = "/packages/";

// What both query forms answer.
struct CheckAnswer {
  int status = 200;
  std::string body;
  bool endless = false;  // no length; the body is sent again and again
  int trickle_ms = 0;    // when above 0: the body goes a byte at a time, this long apart

  // "code" 0 with a "target" object naming the installer.
  static CheckAnswer Offer(const std::string& url, const std::string& md5, const std::string& version);
  // "code" 0 and nothing offered.
  static CheckAnswer NothingNew();
  // The service reports an error of its own.
  static CheckAnswer ServiceError(int code);
  // Status 200 with a body that is not JSON.
  static CheckAnswer NotJson();
  // Another HTTP status.
  static CheckAnswer HttpError(int status);
  // Status 200, no length, and bytes that never stop coming.
  static CheckAnswer Endless();
  // "code" 0 and nothing offered, a byte every `interval_ms`: never a stall,
  // but it takes as many intervals as the answer has bytes.
  static CheckAnswer Trickled(int interval_ms);
};

// Lower-case hexadecimal MD5 of a file ("" if unreadable).
std::string FileMd5Hex(const std::string& path);

class UpdateService {
 public:
  UpdateService(const std::string& cert_pem_path, const std::string& key_pem_path);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  bool Start(std::string* error);
  void Stop();
  std::uint16_t port() const;

  void SetCheckAnswer(const CheckAnswer& answer);

  // Serves `bytes` at kPackagePrefix + name; answers the lower-case MD5.
  std::string AddPackage(const std::string& name, const std::string& bytes);
  // Serves a file streamed from disk (for large packages); answers its MD5.
  std::string AddPackageFile(const std::string& name, const std::string& file_path);
  // The next `count` package downloads get bytes that are not the package
  // (count < 0: every one until called again with 0).
  void ServeWrongBytes(int count);
  // Sends package bodies in pieces of `chunk` bytes with a pause between.
  void SetPackageThrottle(std::size_t chunk, int delay_ms);
  // Package downloads get bytes that never stop coming, without a length.
  void ServeEndlessPackages(bool endless);
  // Package downloads declare this length whatever they send (-1: their own).
  void DeclarePackageLength(std::int64_t length);

  // Path and query of every query request, in arrival order.
  std::vector<std::string> CheckRequests() const;
  // Package downloads served for a name.
  int PackageRequests(const std::string& name) const;

 private:
  struct Package {
    std::string bytes;
    std::string file_path;  // streamed when not empty
  };

  parlane_test::HttpResponse AnswerCheck(const parlane_test::HttpRequest& request);
  parlane_test::HttpResponse AnswerPackage(const parlane_test::HttpRequest& request);

  parlane_test::HttpsServer server_;
  mutable std::mutex mu_;
  CheckAnswer answer_ = CheckAnswer::NothingNew();
  std::map<std::string, Package> packages_;
  std::map<std::string, int> package_requests_;
  std::vector<std::string> check_requests_;
  int wrong_bytes_ = 0;
  std::size_t chunk_ = 64 * 1024;
  int chunk_delay_ms_ = 0;
  bool endless_packages_ = false;
  std::int64_t declared_length_ = -1;
};

}  // namespace update_service
