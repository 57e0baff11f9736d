/*
 * Implements the update service on top of the HTTPS test server. The constructor routes both query
 * paths to AnswerCheck and every other path to AnswerPackage. The setters change state under mu_,
 * and each handler reads that state, and records the request, under the same lock on every
 * request, so a change takes effect from the next request. The CheckAnswer factories only build
 * status and body pairs; AnswerCheck turns them into responses.
 */
#include "update_service.h"

#include <openssl/evp.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "parlane_test/hex.h"

namespace update_service {

namespace {

// Builds a response with the given status and a single Content-Type header, moving the body in.
parlane_test::HttpResponse TextResponse(int status, std::string body, const std::string& type) {
  parlane_test::HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", type);
  response.body = std::move(body);
  return response;
}

}  // namespace

CheckAnswer CheckAnswer::Offer(const std::string& url, const std::string& md5, const std::string& version) {
  nlohmann::json body = {
      {"code", 0},
      {"target", {{"version", version}, {"url", url}, {"md5", md5}, {"upgrade-types", 1}}},
  };
  return {200, body.dump()};
}

// Also the default answer_ and the base of Trickled, so a trickled answer carries this exact body.
CheckAnswer CheckAnswer::NothingNew() { return {200, R"({"code":0,"info-list":[]})"}; }

CheckAnswer CheckAnswer::ServiceError(int code) {
  nlohmann::json body = {{"code", code}, {"msg", "service error"}};
  return {200, body.dump()};
}

CheckAnswer CheckAnswer::NotJson() { return {200, "<html><body>maintenance</body></html>"}; }

CheckAnswer CheckAnswer::HttpError(int status) { return {status, "{\"error\":\"status " + std::to_string(status) + "\"}"}; }

CheckAnswer CheckAnswer::Trickled(int interval_ms) {
  CheckAnswer answer = NothingNew();
  answer.trickle_ms = interval_ms;
  return answer;
}

// The body opens a JSON array and never closes it, padded with 64 KiB of spaces; since endless
// makes the server repeat it, a client reading it never reaches a complete JSON value.
CheckAnswer CheckAnswer::Endless() {
  CheckAnswer answer{200, R"({"code":0,"info-list":[)" + std::string(64 * 1024, ' ')};
  answer.endless = true;
  return answer;
}

// Reads in 1 MiB blocks, so a large file is never held whole in memory; an unopenable file yields
// "", while an empty file yields the MD5 of no bytes.
std::string FileMd5Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::string buffer(1 << 20, '\0');
  // A short last read sets failbit and ends the loop, but gcount still holds that block's bytes,
  // so they are hashed first.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  return parlane_test::LowerHex(digest, size);
}

// Paths not registered with Handle fall back to AnswerPackage, which answers 404 for anything
// outside kPackagePrefix.
UpdateService::UpdateService(const std::string& cert_pem_path, const std::string& key_pem_path)
    : server_(cert_pem_path, key_pem_path) {
  server_.Handle(kNewInstallPath, [this](const parlane_test::HttpRequest& r) { return AnswerCheck(r); });
  server_.Handle(kUpdatePath, [this](const parlane_test::HttpRequest& r) { return AnswerCheck(r); });
  server_.SetFallback([this](const parlane_test::HttpRequest& r) { return AnswerPackage(r); });
}

UpdateService::~UpdateService() { Stop(); }

bool UpdateService::Start(std::string* error) { return server_.Start(error); }

void UpdateService::Stop() { server_.Stop(); }

std::uint16_t UpdateService::port() const { return server_.port(); }

void UpdateService::SetCheckAnswer(const CheckAnswer& answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = answer;
}

std::string UpdateService::AddPackage(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  packages_[name] = Package{bytes, std::string()};
  return parlane_test::Md5Hex(bytes);
}

// Hashes before taking the lock, so reading a large file does not hold up the handlers; only the
// path is stored, and the file is read again for each download.
std::string UpdateService::AddPackageFile(const std::string& name, const std::string& file_path) {
  std::string md5 = FileMd5Hex(file_path);
  std::lock_guard<std::mutex> lock(mu_);
  packages_[name] = Package{std::string(), file_path};
  return md5;
}

void UpdateService::ServeWrongBytes(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  wrong_bytes_ = count;
}

void UpdateService::SetPackageThrottle(std::size_t chunk, int delay_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  chunk_ = chunk;
  chunk_delay_ms_ = delay_ms;
}

void UpdateService::ServeEndlessPackages(bool endless) {
  std::lock_guard<std::mutex> lock(mu_);
  endless_packages_ = endless;
}

void UpdateService::DeclarePackageLength(std::int64_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  declared_length_ = length;
}

std::vector<std::string> UpdateService::CheckRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return check_requests_;
}

int UpdateService::PackageRequests(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = package_requests_.find(name);
  return it == package_requests_.end() ? 0 : it->second;
}

// The target is recorded before validation, so rejected requests also appear in CheckRequests.
parlane_test::HttpResponse UpdateService::AnswerCheck(const parlane_test::HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  check_requests_.push_back(request.target);
  // The client always sends "/?nonce=" right after the form's path.
  if (request.method != "GET" || request.query.compare(0, 6, "nonce=") != 0) {
    return TextResponse(400, "{\"error\":\"bad query\"}", "application/json");
  }
  parlane_test::HttpResponse response = TextResponse(answer_.status, answer_.body, "application/json");
  response.endless = answer_.endless;
  // A chunk size of 1 makes the server send the body one byte per trickle_ms; a 25-byte body at
  // 100 ms takes about 2.5 s.
  if (answer_.trickle_ms > 0) {
    response.chunk_size = 1;
    response.chunk_delay_ms = answer_.trickle_ms;
  }
  return response;
}

// The name is the path after the prefix: "/packages/a.zip" looks up "a.zip". Non-GET requests and
// unknown names get 404 and are not counted.
parlane_test::HttpResponse UpdateService::AnswerPackage(const parlane_test::HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string prefix = kPackagePrefix;
  auto it = request.path.compare(0, prefix.size(), prefix) == 0 ? packages_.find(request.path.substr(prefix.size()))
                                                                  : packages_.end();
  if (request.method != "GET" || it == packages_.end()) {
    return TextResponse(404, "not found", "text/plain");
  }
  ++package_requests_[it->first];
  parlane_test::HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  response.chunk_size = chunk_;
  response.chunk_delay_ms = chunk_delay_ms_;
  // Added before the endless and wrong-bytes branches, so a declared length accompanies those
  // bodies as well.
  if (declared_length_ >= 0) response.headers.emplace_back("Content-Length", std::to_string(declared_length_));
  if (endless_packages_) {
    response.body = std::string(64 * 1024, '#');
    response.endless = true;
    return response;
  }
  // A positive count drops by one per download; a negative count never changes, so every download
  // stays wrong until the count is set to 0.
  if (wrong_bytes_ != 0) {
    if (wrong_bytes_ > 0) --wrong_bytes_;
    // Same length where the bytes are at hand, every byte changed.
    std::string bytes = it->second.file_path.empty() ? it->second.bytes : std::string("not the package");
    // XOR with the nonzero 0x5A alters every byte, so no byte matches the original.
    for (char& c : bytes) c = static_cast<char>(c ^ 0x5A);
    response.body = std::move(bytes);
    return response;
  }
  if (!it->second.file_path.empty()) {
    response.file_path = it->second.file_path;
  } else {
    response.body = it->second.bytes;
  }
  return response;
}

}  // namespace update_service
