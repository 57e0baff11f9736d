/*
 * Runs a loopback TCP collector that decodes the SDK's request frames and answers each connection
 * as a script says. An acceptor thread queues each accepted socket with a running connection
 * index; a fixed pool of workers takes them in order, and Serve picks the answer by index, reads
 * and decodes one frame, records its events, then replies. Decoding unwraps an RSA-wrapped session
 * key, then AES-decrypts, unpads and gunzips the body before reading the envelope, request package
 * and event records; BuildResponseFrame runs these layers in reverse. One mutex guards answers,
 * events, queue and output, and Notify wakes WaitUntil callers.
 */
#include "test_collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "codec.h"
#include "crypto_utils.h"
#include "messages.h"
#include "packet_envelope.h"
#include "packing.h"

namespace tally_tools {

namespace {

constexpr size_t kMaxFrame = 65535 + 4;
// Number of connections served at once; further accepted sockets wait in queue_.
constexpr int kWorkers = 16;
// ReadRequest gives up on a connection that has not sent a whole frame within 10 s; a silent
// answer holds its connection open for 15 s.
constexpr int kReadTimeoutMs = 10000;
constexpr int kSilentHoldMs = 15000;

// Any codec failure yields an empty string, so an undecodable header entry reads as empty.
std::string DecodeStringField(const uint8_t* bytes, uint32_t n) {
  CodecStream stream;
  if (stream.SetBuffer(bytes, n) != kCodecOk) return std::string();
  CodecHead head;
  uint32_t head_size = 0;
  if (stream.PeekHead(&head, &head_size) != kCodecOk) return std::string();
  CodecBuffer out;
  if (stream.ReadString(&out, head.tag, true) != kCodecOk) return std::string();
  return out.str();
}

// EVP_DecodeBlock writes 3 bytes per 4 characters, counting the zeros that stand for padding, so
// the trailing '=' signs are counted and cut: a last group ending in one '=' gives 3 bytes,
// trimmed to 2.
bool Base64Decode(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<size_t>(n) - padding);
  *out = bytes;
  return true;
}

// Uses OpenSSL's two-call pattern: the first decrypt call only reports the output size, the second
// fills a buffer of that size, which is then trimmed to the bytes written; PKCS#1 v1.5 padding is
// required.
bool RsaPrivateDecrypt(const std::string& pem, const std::string& cipher, std::string* plain) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free_all(bio);
  if (key == nullptr) return false;
  bool ok = false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
      EVP_PKEY_decrypt(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) > 0) {
    std::string out(n, '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                         reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) > 0) {
      out.resize(n);
      *plain = out;
      ok = true;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets the accepted flag of recorded events: a result code counts unless it is -1, empty and
// garbage replies count, and silent, close and drop do not.
bool Accepts(const CollectorAnswer& answer) {
  switch (answer.kind) {
    case CollectorAnswer::kCode: return answer.code != -1;
    case CollectorAnswer::kEmpty:
    case CollectorAnswer::kGarbage: return true;
    default: return false;
  }
}

}  // namespace

// Splits on commas; each token is a word or a number of up to three digits with an optional minus,
// optionally followed by @ and up to six delay digits. So "silent@500" is silent after 500 ms,
// "200" is out of range, and "close@5" falls to the number branch and is unknown.
bool ParseAnswers(const std::string& script, std::vector<CollectorAnswer>* answers, std::string* error) {
  std::vector<CollectorAnswer> parsed;
  std::stringstream in(script);
  std::string token;
  while (std::getline(in, token, ',')) {
    CollectorAnswer answer;
    answer.text = token;
    std::string word = token;
    const size_t at = token.find('@');
    if (at != std::string::npos) {
      word = token.substr(0, at);
      const std::string delay = token.substr(at + 1);
      if (delay.empty() || delay.size() > 6 || delay.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(error, "bad delay in answer: " + token);
      }
      answer.delay_ms = std::stoi(delay);
    }
    if (word == "empty") {
      answer.kind = CollectorAnswer::kEmpty;
    } else if (word == "garbage") {
      answer.kind = CollectorAnswer::kGarbage;
    } else if (word == "silent") {
      answer.kind = CollectorAnswer::kSilent;
    } else if (word == "close" && at == std::string::npos) {
      answer.kind = CollectorAnswer::kClose;
    } else if (word == "drop" && at == std::string::npos) {
      answer.kind = CollectorAnswer::kDrop;
    } else {
      // digits is the index where digits must start: 1 after a leading minus, else 0, so a lone
      // "-" or an empty token is refused.
      const size_t digits = (!word.empty() && word[0] == '-') ? 1 : 0;
      if (word.size() == digits || word.size() > digits + 3 ||
          word.find_first_not_of("0123456789", digits) != std::string::npos) {
        return Fail(error, "unknown answer: " + token);
      }
      answer.code = std::stoi(word);
      if (answer.code < -128 || answer.code > 127) return Fail(error, "result code out of range: " + token);
    }
    parsed.push_back(answer);
  }
  // An empty script gives no tokens and is refused, so once Start has run, Serve has at least one
  // answer to index.
  if (parsed.empty()) return Fail(error, "no answers given");
  *answers = parsed;
  return true;
}

std::map<std::string, std::string> ParseQueryText(const std::string& text) {
  // Undoes only the escapes %7C, %26, %3D and %2B; any other percent sequence is copied as it
  // stands.
  auto unescape = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        const std::string code = s.substr(i + 1, 2);
        const char c = code == "7C" ? '|' : code == "26" ? '&' : code == "3D" ? '=' : code == "2B" ? '+' : 0;
        if (c != 0) {
          out.push_back(c);
          i += 2;
          continue;
        }
      }
      out.push_back(s[i]);
    }
    return out;
  };
  std::map<std::string, std::string> params;
  std::stringstream in(text);
  std::string pair;
  // Splits on '&' first and then on the first '=', so "k%3Dx=v%7Cw" gives key "k=x" and value
  // "v|w"; pairs without '=' are dropped, and a repeated key keeps its last value.
  while (std::getline(in, pair, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    params[unescape(pair.substr(0, eq))] = unescape(pair.substr(eq + 1));
  }
  return params;
}

bool DecodeRequestFrame(const std::string& frame, const std::string& private_key_pem, DecodedRequest* request,
                        std::string* error) {
  // The two-byte big-endian length word counts the whole frame, itself and the closing CR LF
  // included, so a 40-byte frame starts with 0x00 0x28.
  if (frame.size() < 6) return Fail(error, "frame too short");
  const size_t length = (static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]);
  if (length != frame.size()) return Fail(error, "frame length word does not match");
  if (frame.compare(frame.size() - 2, 2, "\r\n") != 0) return Fail(error, "frame does not end in CR LF");

  CodecStream stream;
  stream.SetBuffer(frame.data() + 2, static_cast<uint32_t>(frame.size() - 4));
  auto socket_package = common::SocketRequestPackage::Create();
  if (socket_package->Read(stream) != kCodecOk) return Fail(error, std::string("socket package: ") + stream.last_error());

  std::map<std::string, std::string> header;
  const CodecMap& map = socket_package->field0;
  for (int32_t i = 0; i < map.size(); ++i) {
    header[DecodeStringField(map.keys().Element(i), map.keys().ElementSize(i))] =
        DecodeStringField(map.values().Element(i), map.values().ElementSize(i));
  }
  // operator[] yields an empty string for a missing header, so an absent entry fails these tests
  // just as a different value does.
  if (header["ulp_version"] != "3.0" || header["TYPE_COMPRESS"] != "2" || header["encr_type"] != "rsapost") {
    return Fail(error, "unexpected header map");
  }
  // A process of the SDK sends one wrapped key in every frame: unwrap it once.
  static std::mutex unwrapped_mutex;
  // Static, so it is shared by every collector in the process; it is keyed by both the key file's
  // text and the wrapped key.
  static std::map<std::pair<std::string, std::string>, std::string> unwrapped;
  const auto cache_key = std::make_pair(private_key_pem, header["tal_key"]);
  std::string key;
  {
    std::lock_guard<std::mutex> lock(unwrapped_mutex);
    const auto found = unwrapped.find(cache_key);
    if (found != unwrapped.end()) key = found->second;
  }
  // On a miss the wrapped key is base64-decoded and RSA-decrypted, and only a 16-byte result is
  // accepted and cached.
  if (key.empty()) {
    std::string wrapped;
    if (!Base64Decode(header["tal_key"], &wrapped) || !RsaPrivateDecrypt(private_key_pem, wrapped, &key) ||
        key.size() != 16) {
      return Fail(error, "tal_key does not unwrap to a 16-character key");
    }
    std::lock_guard<std::mutex> lock(unwrapped_mutex);
    unwrapped[cache_key] = key;
  }
  request->session_key = key;

  const CodecBuffer& cipher = socket_package->field1;
  // AES-128-CBC works on 16-byte blocks, so an empty or ragged ciphertext is refused before
  // decryption; the session key is passed as both key and IV.
  if (cipher.empty() || cipher.length() % 16 != 0) return Fail(error, "ciphertext is not whole blocks");
  std::string padded(cipher.length(), '\0');
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  if (!Aes128CbcDecrypt(reinterpret_cast<uint8_t*>(&padded[0]), cipher.data(), cipher.length(), k, k)) {
    return Fail(error, "AES decryption failed");
  }
  // The last byte gives the pad length, 1 to 16, and that many bytes are cut, so a final byte of 5
  // removes 5.
  const uint8_t pad = static_cast<uint8_t>(padded.back());
  if (pad < 1 || pad > 16) return Fail(error, "bad padding");
  padded.resize(padded.size() - pad);
  CodecBuffer compressed(padded.data(), static_cast<uint32_t>(padded.size()));
  CodecBuffer plain;
  if (GzipDecompress(compressed, &plain, 16u << 20) != 0) return Fail(error, "gzip stream does not decompress");

  auto envelope = PacketEnvelope::Create();
  if (envelope->Decode(plain.data(), plain.length()) != kCodecOk) {
    return Fail(error, std::string("envelope: ") + envelope->last_error());
  }
  const uint8_t* detail = nullptr;
  uint32_t detail_length = 0;
  if (envelope->data.body().Find(kEnvelopeDetailKey, 6, &detail, &detail_length) != kCodecOk) {
    return Fail(error, "envelope has no detail entry");
  }
  CodecStream detail_stream;
  detail_stream.SetBuffer(detail, detail_length);
  auto package = common::RequestPackage::Create();
  if (detail_stream.ReadStruct(package.get(), 0, true) != kCodecOk) {
    return Fail(error, std::string("request package: ") + detail_stream.last_error());
  }
  request->app_key = package->field1.str();

  CodecStream records_stream;
  records_stream.SetBuffer(package->field6.data(), package->field6.length());
  auto records = event::EventRecordPackage::Create();
  if (records->Read(records_stream) != kCodecOk) {
    return Fail(error, std::string("record package: ") + records_stream.last_error());
  }
  // Every record must decode, or DecodeRequestFrame fails. Each record gives its field2 text as
  // the event code and its field6 text, parsed by ParseQueryText, as the parameters.
  for (int32_t i = 0; i < records->field0.count(); ++i) {
    CodecStream record_stream;
    record_stream.SetBuffer(records->field0.Element(i), records->field0.ElementSize(i));
    auto record = event::EventRecord::Create();
    if (record_stream.ReadStruct(record.get(), 0, true) != kCodecOk) {
      return Fail(error, std::string("event record: ") + record_stream.last_error());
    }
    request->events.push_back({record->field2.str(), ParseQueryText(record->field6.str())});
  }
  return true;
}

// Builds the reply in the reverse order of DecodeRequestFrame: response package, envelope, gzip,
// padding, AES with the session key as key and IV, socket package, then the length word and CR LF.
// Any failure, or a session key that is not 16 bytes, gives an empty string.
std::string BuildResponseFrame(int code, const std::string& session_key) {
  auto response = common::ResponsePackage::Create();
  response->field0 = static_cast<int8_t>(code);
  CodecStream detail;
  detail.WriteStruct(*response, 0);
  auto envelope = PacketEnvelope::Create();
  envelope->field1 = 3;
  envelope->field4 = 1;
  envelope->field5.Assign("test");
  envelope->field6.Assign("test");
  envelope->data.body().Put(kEnvelopeDetailKey, 6, detail.data(), detail.length());
  CodecBuffer plain;
  CodecBuffer compressed;
  if (envelope->Encode(&plain) != kCodecOk || GzipCompress(plain, &compressed) != 0) return std::string();
  std::string padded = compressed.str();
  // Padding always adds 1 to 16 bytes, each holding the pad count: 37 bytes get 11 bytes of value
  // 11, and 48 bytes get a full block of 16.
  const size_t pad = 16 - padded.size() % 16;
  padded.append(pad, static_cast<char>(pad));
  std::string cipher(padded.size(), '\0');
  const auto* k = reinterpret_cast<const uint8_t*>(session_key.data());
  if (session_key.size() != 16 || !Aes128CbcEncrypt(reinterpret_cast<uint8_t*>(&cipher[0]),
                                                    reinterpret_cast<const uint8_t*>(padded.data()), padded.size(),
                                                    k, k)) {
    return std::string();
  }
  auto socket_response = common::SocketResponsePackage::Create();
  socket_response->field2.Assign(cipher);
  CodecStream out;
  if (socket_response->Write(out) != kCodecOk) return std::string();
  // Counts the two bytes of the word itself and the closing CR LF as well as the body, matching
  // the check in DecodeRequestFrame.
  const uint32_t total = out.length() + 4;
  std::string frame;
  frame.push_back(static_cast<char>(total >> 8));
  frame.push_back(static_cast<char>(total & 0xFF));
  frame.append(reinterpret_cast<const char*>(out.data()), out.length());
  frame.append("\r\n");
  return frame;
}

// ------------------------------------------------------------ TestCollector

TestCollector::TestCollector() : TestCollector(Options()) {}

TestCollector::TestCollector(Options options) : options_(std::move(options)) {
  if (options_.private_key_path.empty()) options_.private_key_path = TALLY_COLLECTOR_PRIVATE_KEY;
}

TestCollector::~TestCollector() { Stop(); }

std::string TestCollector::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

bool TestCollector::SetAnswers(const std::string& script, std::string* error) {
  std::vector<CollectorAnswer> answers;
  if (!ParseAnswers(script, &answers, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  answers_ = answers;
  return true;
}

// Answers, key and output file are all checked before the socket exists, so those failures leave
// nothing to close; a bind, listen or getsockname failure closes the socket and resets listen_fd_.
bool TestCollector::Start(uint16_t port, std::string* error) {
  if (!SetAnswers(options_.answers, error)) return false;
  private_key_pem_ = ReadFile(options_.private_key_path);
  if (private_key_pem_.empty()) return Fail(error, "cannot read the private key " + options_.private_key_path);
  if (!options_.json_path.empty()) {
    // "-" writes to stdout; any other path is opened for appending, so lines from earlier runs are
    // kept.
    out_ = options_.json_path == "-" ? stdout : std::fopen(options_.json_path.c_str(), "a");
    if (out_ == nullptr) return Fail(error, "cannot open " + options_.json_path + ": " + std::strerror(errno));
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Fail(error, std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  // Port 0 asks the system for a free port; getsockname reads back the one bound, so port_ holds
  // the real port either way.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 256) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return Fail(error, "cannot listen on 127.0.0.1: " + reason);
  }
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back(&TestCollector::ConnectionLoop, this);
  acceptor_ = std::thread(&TestCollector::AcceptLoop, this);
  return true;
}

void TestCollector::Stop() {
  // Only the first call goes on. The acceptor is joined before the workers are woken, so nothing
  // is queued after they exit; workers leave without draining queue_, and its sockets are closed
  // here.
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  for (const auto& pending : queue_) ::close(pending.first);
  queue_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (out_ != nullptr && out_ != stdout) std::fclose(out_);
  out_ = nullptr;
  Notify();
}

void TestCollector::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection_times_.push_back(std::chrono::steady_clock::now());
      // connections_ numbers each accepted socket once from 0; Serve uses this index to pick the
      // answer, and connection_times_ is filled in the same order.
      queue_.emplace_back(fd, connections_.fetch_add(1));
    }
    queued_.notify_one();
    Notify();
  }
}

void TestCollector::ConnectionLoop() {
  for (;;) {
    std::pair<int, uint64_t> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
      if (stopping_.load()) return;
      next = queue_.front();
      queue_.pop_front();
    }
    // ConnectionLoop closes the socket after Serve for every answer kind, so Serve's early returns
    // need no close of their own.
    Serve(next.first, next.second);
    ::close(next.first);
    Notify();
  }
}

// Sleeps in slices of at most 10 ms, so a Stop cuts the wait short; returns false only when the
// collector is stopping.
bool TestCollector::Pause(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
  }
  return !stopping_.load();
}

// Reads until the buffer holds as many bytes as the length word says, the peer closes, more than
// kMaxFrame bytes arrive, 10 s pass or Stop begins. A frame that is partial or runs past its
// length word is then refused by DecodeRequestFrame.
bool TestCollector::ReadRequest(int fd, std::string* frame) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  char buffer[4096];
  while (!stopping_.load() && std::chrono::steady_clock::now() < end) {
    if (frame->size() >= 2) {
      const size_t length = (static_cast<uint8_t>((*frame)[0]) << 8) | static_cast<uint8_t>((*frame)[1]);
      if (frame->size() >= length) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return !frame->empty();  // the client half-closed (or failed)
    frame->append(buffer, static_cast<size_t>(n));
    if (frame->size() > kMaxFrame) return true;
  }
  return false;
}

void TestCollector::Serve(int fd, uint64_t index) {
  CollectorAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped to the last answer, which therefore repeats: with the script "-1,0", connection 0
    // gets -1 and every later connection gets 0.
    answer = answers_[std::min<size_t>(index, answers_.size() - 1)];
  }
  if (answer.kind == CollectorAnswer::kClose) return;
  if (answer.kind == CollectorAnswer::kDrop) {
    // A zero linger time makes the close a reset: the client's send or
    // receive fails, where an orderly close would read as an empty reply.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    return;
  }

  std::string frame;
  if (!ReadRequest(fd, &frame)) return;
  DecodedRequest request;
  std::string error;
  // A frame that does not decode is counted and logged as an error line, and nothing is added to
  // events_.
  if (!DecodeRequestFrame(frame, private_key_pem_, &request, &error)) {
    decode_errors_.fetch_add(1);
    WriteLine(nlohmann::json{{"error", error}, {"connection", index}}.dump());
  } else {
    // Events are stored before the reply is sent, so WaitForAccepted can succeed while a delayed
    // reply is still pending.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DecodedEvent& event : request.events) {
      events_.push_back({event, answer.text, Accepts(answer), index});
    }
  }
  // Written outside the block above because WriteLine takes the same mutex; dump replaces invalid
  // UTF-8 in codes or parameters instead of throwing.
  for (const DecodedEvent& event : request.events) {
    WriteLine(nlohmann::json{{"event_code", event.event_code},
                             {"params", event.params},
                             {"answer", answer.text},
                             {"accepted", Accepts(answer)},
                             {"connection", index}}
                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  Notify();

  // The delay comes after recording and before replying; a stop during it ends Serve without a
  // reply.
  if (answer.delay_ms > 0 && !Pause(answer.delay_ms)) return;
  switch (answer.kind) {
    case CollectorAnswer::kCode: {
      // Encrypted with the session key unwrapped from this request; if decoding failed, that key
      // is empty, BuildResponseFrame returns an empty string and nothing is sent.
      const std::string reply = BuildResponseFrame(answer.code, request.session_key);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      break;
    }
    case CollectorAnswer::kGarbage: {
      static const char kGarbage[] = "\x00\x0bthis is no reply frame\r\n";
      ::send(fd, kGarbage, sizeof(kGarbage) - 1, MSG_NOSIGNAL);
      break;
    }
    case CollectorAnswer::kSilent:
      // Keep the connection open, answering nothing, past any client's
      // receive time-out. (The client has half-closed already, so its giving
      // up cannot be told from here.)
      Pause(kSilentHoldMs);
      break;
    // empty lands here: nothing is sent, and the socket is closed by ConnectionLoop.
    default:
      break;
  }
}

// Each line is flushed at once, so a process reading the output sees it without waiting for Stop.
void TestCollector::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ == nullptr) return;
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void TestCollector::Notify() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

std::vector<CollectedEvent> TestCollector::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::chrono::steady_clock::time_point> TestCollector::ConnectionTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_times_;
}

size_t TestCollector::AcceptedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const CollectedEvent& e : events_) n += e.accepted ? 1 : 0;
  return n;
}

// Tests done() without the lock, then waits on changed_ in slices of at most 20 ms, so a change
// that lands between the test and the wait is seen within one slice. Returns true once done()
// holds; at the deadline it returns one last done().
bool TestCollector::WaitUntil(const std::function<bool()>& done, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= end) {
      lock.unlock();
      return done();
    }
  }
  return true;
}

bool TestCollector::WaitForAccepted(size_t n, int timeout_ms) const {
  // Events answered with -1 or silent are stored but never accepted, so they do not count toward
  // n.
  return WaitUntil([this, n] { return AcceptedCount() >= n; }, timeout_ms);
}

}  // namespace tally_tools
