/*
 * Builds the TCP frame for one reported event, and reads the result code out of a collector reply.
 * PackTallyRequest runs the inner steps in order, each using the previous step's product and
 * releasing it once the next exists: query text and event record, request package, envelope, gzip
 * and AES, socket package, frame. UnpackTallyResponse goes the other way: unframe, decrypt and
 * decompress, decode the envelope, then read its "detail" entry as a response package. Both
 * directions use one process-wide session key from GetSessionKey, whose RSA-wrapped form rides in
 * every request header.
 */
#include "packing.h"

#include <wincrypt.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "crypto_utils.h"
#include "packet_envelope.h"

namespace {

constexpr char kHeaderText3[] = "axgohw6244";
constexpr char kSdkVersion[] = "1.1.1.9";
// Sizes of the scratch buffers that BuildQueryString hands to GetPair; the escaped areas allow for
// every byte becoming a three-character escape.
constexpr int kKeyArea = 64;
constexpr int kValueArea = 1024;
constexpr int kEscapedKeyArea = 3 * kKeyArea;
constexpr int kEscapedValueArea = 3 * kValueArea;

// Text up to its first 0 byte.
std::string UpToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// The 16 hexadecimal characters themselves serve as the key bytes, not the values they spell.
const uint8_t* KeyBytes(const SessionKey& key) { return reinterpret_cast<const uint8_t*>(key.key); }

}  // namespace

// ---------------------------------------------------------------- session key

void GenerateSessionKey(SessionKey* record, const char* public_key_pem) {
  if (record == nullptr) return;
  HCRYPTPROV provider = 0;
  // Every failure path returns early and leaves `record` as it was, so GetSessionKey keeps the
  // stored pair.
  if (!CryptAcquireContextW(&provider, nullptr, L"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, 0)) {
    return;
  }
  BYTE random[8];
  if (!CryptGenRandom(provider, sizeof(random), random)) {
    CryptReleaseContext(provider, 0);
    return;
  }
  char key[17];
  // The 8 random bytes become 16 uppercase hexadecimal characters, and snprintf's terminator fills
  // the 17th byte.
  std::snprintf(key, sizeof(key), "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1], random[2], random[3],
                random[4], random[5], random[6], random[7]);
  if (!CryptReleaseContext(provider, 0)) return;
  const std::string wrapped = utils::RsaPublicEncrypt(std::string(key, 16), public_key_pem);
  // Only a wrapping of exactly 172 characters fits wrapped_key with its terminator. Both members
  // are copied only after this check, so key and wrapping always belong together.
  if (wrapped.size() != 172) return;
  std::memcpy(record->key, key, sizeof(record->key));
  std::memcpy(record->wrapped_key, wrapped.c_str(), sizeof(record->wrapped_key));
}

const SessionKey& GetSessionKey() {
  // A function-local static is built exactly once, also when two threads
  // pack their first request at the same moment; afterwards it is only read.
  static const SessionKey* const key = [] {
    // The record is never freed, so the reference handed out stays valid for the life of the
    // process. The stored pair is copied first so that a failed GenerateSessionKey still leaves a
    // complete key.
    auto* record = new SessionKey();
    std::memcpy(record->wrapped_key, kTallyStoredWrappedSessionKey, sizeof(record->wrapped_key));
    std::memcpy(record->key, kTallyStoredSessionKey, sizeof(record->key));
    GenerateSessionKey(record);
    return record;
  }();
  return *key;
}

// Each stored constant is an array that includes its terminator, so it is one byte longer than its
// text.
static_assert(sizeof(kTallyStoredWrappedSessionKey) == sizeof(SessionKey::wrapped_key), "172 Base64 characters");
static_assert(sizeof(kTallyStoredSessionKey) == sizeof(SessionKey::key), "16 hexadecimal characters");
static_assert(sizeof(kTallyCollectorPublicKey) == 269, "268 characters of PEM text");

// _time64 gives whole seconds, so the result always ends in 000; for example, 12 seconds give
// 12000.
int64_t NowMs() { return static_cast<int64_t>(_time64(nullptr)) * 1000; }

// ----------------------------------------------------------------- query text

int EscapeQueryText(const char* in, int n, char* out, int capacity) {
  // Missing or empty input writes nothing, not even the terminator, and answers 0.
  if (in == nullptr || out == nullptr || n <= 0 || capacity <= 0) return 0;
  int length = 0;
  // A plain byte is copied while length is below capacity; an escape needs three free places.
  // Example: capacity 4 and input "a&b" give "a%26" with length 4, and the loop ends before b.
  for (int i = 0; i < n && length < capacity; ++i) {
    const char* escape = nullptr;
    switch (in[i]) {
      case '|': escape = "%7C"; break;
      case '&': escape = "%26"; break;
      case '=': escape = "%3D"; break;
      case '+': escape = "%2B"; break;
      default: break;
    }
    if (escape == nullptr) {
      out[length++] = in[i];
    } else {
      if (capacity - length < 3) break;
      std::memcpy(out + length, escape, 3);
      length += 3;
    }
  }
  out[length] = '\0';
  return length;
}

bool BuildQueryString(const CodecMap* params, std::string* out) {
  if (params == nullptr || params->size() == 0 || out == nullptr) return false;
  std::string text;
  char key[kKeyArea];
  char value[kValueArea];
  char escaped_key[kEscapedKeyArea + 1];
  char escaped_value[kEscapedValueArea + 1];
  for (int32_t i = 0; i < params->size(); ++i) {
    // The sizes are reset on each pass because GetPair receives them as capacities and writes the
    // actual lengths back through them.
    int32_t key_size = kKeyArea;
    int32_t value_size = kValueArea;
    if (params->GetPair(i, key, &key_size, value, &value_size) != kCodecOk) continue;
    if (i > 0) text += '&';
    // The returned escaped length decides how many bytes are appended, so the terminator never
    // enters the text.
    text.append(escaped_key, EscapeQueryText(key, key_size, escaped_key, kEscapedKeyArea));
    text += '=';
    text.append(escaped_value, EscapeQueryText(value, value_size, escaped_value, kEscapedValueArea));
  }
  *out = std::move(text);
  return true;
}

// ------------------------------------------------------------------- packing

void FillCommonHeader(common::RequestPackage* package) {
  // The header texts and the app key come from the shared configuration; field3 and field4 take
  // fixed texts, their lengths counted without the terminator.
  const TallyConfig& config = GetTallyConfig();
  package->field10.Assign(config.header_text_10);
  package->field0 = 2;
  package->field1.Assign(config.app_key);
  package->field2.Assign(config.header_text_2);
  package->field3.Assign(kHeaderText3, sizeof(kHeaderText3) - 1);
  package->field4.Assign(kSdkVersion, sizeof(kSdkVersion) - 1);
  package->field11.Clear();
}

std::unique_ptr<common::RequestPackage> BuildRequestPackage(const std::string& event_code, const CodecMap* params) {
  auto record = event::EventRecord::Create();
  if (!record) return nullptr;
  std::string query;
  // With no usable parameters, field6 stays as created; only a failed Assign aborts.
  if (BuildQueryString(params, &query) && record->field6.Assign(query) != kCodecOk) return nullptr;
  if (record->field2.Assign(event_code) != kCodecOk) return nullptr;
  record->field7 = NowMs();
  record->field4 = -1;
  record->field5 = -1;
  record->field3 = true;

  CodecStream stream;
  // The record is serialized at tag 0 and freed at once; the record package receives those bytes
  // through field0.
  if (stream.WriteStruct(*record, 0) != kCodecOk) return nullptr;
  record.reset();

  auto records = event::EventRecordPackage::Create();
  if (!records || records->field0.Append(stream.data(), stream.length()) != kCodecOk) return nullptr;
  stream.Clear();
  // The cleared stream now holds the encoded record package, which becomes field6 of the request
  // package.
  if (records->Write(stream) != kCodecOk) return nullptr;
  records.reset();

  auto package = common::RequestPackage::Create();
  if (!package) return nullptr;
  package->field5 = 2;
  package->field7 = 3;
  package->field8 = 2;
  // FillCommonHeader runs after fields 5, 7 and 8 are set; it writes the shared header fields and
  // clears field11.
  FillCommonHeader(package.get());
  if (package->field6.Assign(stream.data(), stream.length()) != kCodecOk) return nullptr;
  return package;
}

std::unique_ptr<CodecBuffer> WrapInEnvelope(const common::RequestPackage& package) {
  auto envelope = PacketEnvelope::Create();
  if (!envelope) return nullptr;
  // The envelope's header fields are fixed values. The request package goes into the body under
  // "detail" as its tag-0 struct encoding, and Encode then folds the body into field 7.
  envelope->field1 = 3;
  envelope->field4 = 1;
  envelope->field5.Assign("test", 4);
  envelope->field6.Assign("test", 4);
  CodecStream stream;
  if (stream.WriteStruct(package, 0) != kCodecOk) return nullptr;
  if (envelope->data.body().Put(kEnvelopeDetailKey, sizeof(kEnvelopeDetailKey) - 1, stream.data(), stream.length()) !=
      kCodecOk) {
    return nullptr;
  }
  auto encoded = std::make_unique<CodecBuffer>();
  if (envelope->Encode(encoded.get()) != kCodecOk) return nullptr;
  return encoded;
}

std::unique_ptr<CodecBuffer> EncryptBody(const CodecBuffer& plain) {
  auto buffer = std::make_unique<CodecBuffer>();
  if (GzipCompress(plain, buffer.get()) != 0) return nullptr;
  // Always 1 to 16 bytes, each holding the count.
  const uint32_t m = buffer->length();
  // Example: 35 compressed bytes give size 48 and 13 bytes of value 13; 32 bytes give size 48 and
  // 16 bytes of value 16.
  const uint32_t size = (m / 16 + 1) * 16;
  const uint8_t pad = static_cast<uint8_t>(size - m);
  uint8_t padding[16];
  std::memset(padding, pad, sizeof(padding));
  if (buffer->Append(padding, pad) != kCodecOk) return nullptr;

  const SessionKey& key = GetSessionKey();
  // The ciphertext is exactly as long as the padded input, and it replaces the plaintext in the
  // returned buffer.
  std::string cipher(size, '\0');
  if (!Aes128CbcEncrypt(reinterpret_cast<uint8_t*>(&cipher[0]), buffer->data(), size, KeyBytes(key), KeyBytes(key))) {
    return nullptr;
  }
  if (buffer->Assign(cipher) != kCodecOk) return nullptr;
  return buffer;
}

std::unique_ptr<common::SocketRequestPackage> BuildSocketRequest(const CodecBuffer& ciphertext) {
  auto package = common::SocketRequestPackage::Create();
  if (!package) return nullptr;
  CodecMap& header = package->field0;
  // The entry lengths are counted by hand and must match the literal texts. tal_key carries the
  // 172 Base64 characters of the wrapped key without its terminator.
  if (header.Put("ulp_version", 11, "3.0", 3) != kCodecOk || header.Put("TYPE_COMPRESS", 13, "2", 1) != kCodecOk ||
      header.Put("encr_type", 9, "rsapost", 7) != kCodecOk) {
    return nullptr;
  }
  const SessionKey& key = GetSessionKey();
  if (header.Put("tal_key", 7, key.wrapped_key, 172) != kCodecOk) return nullptr;
  if (package->field1.Assign(ciphertext.data(), ciphertext.length()) != kCodecOk) return nullptr;
  return package;
}

std::unique_ptr<CodecBuffer> FrameForTcp(const common::SocketRequestPackage& package) {
  CodecStream stream;
  if (package.Write(stream) != kCodecOk) return nullptr;
  const uint32_t n = stream.length();
  // The frame length is 16 bits: a longer package cannot be framed truthfully.
  if (n > kMaxSocketPackageLength) return nullptr;
  // The 16-bit length counts the two length bytes, the package and the trailing "\r\n". For
  // example, a 100-byte package gives 104, written 00 68. The 65,531 limit keeps n + 4 within
  // 65,535.
  const uint16_t total = static_cast<uint16_t>(n + 4);
  const uint8_t prefix[2] = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  auto frame = std::make_unique<CodecBuffer>();
  // Reserving n + 4 bytes in advance covers all three appends.
  if (frame->Reserve(n + 4) != kCodecOk || frame->Append(prefix, 2) != kCodecOk ||
      frame->Append(stream.data(), n) != kCodecOk || frame->Append("\r\n", 2) != kCodecOk) {
    return nullptr;
  }
  return frame;
}

bool PackTallyRequest(const std::string& event_code, const std::map<std::string, std::string>& params,
                      std::string& body) {
  // Keys and values are cut at their first 0 byte before they go into the codec map. An empty
  // params map passes null, so the request carries no query text.
  std::unique_ptr<CodecMap> map;
  if (!params.empty()) {
    map = std::make_unique<CodecMap>("string", "string");
    for (const auto& [key, value] : params) {
      const std::string k = UpToNul(key);
      const std::string v = UpToNul(value);
      if (map->Put(k.data(), static_cast<uint32_t>(k.size()), v.data(), static_cast<uint32_t>(v.size())) != kCodecOk) {
        return false;
      }
    }
  }
  auto package = BuildRequestPackage(UpToNul(event_code), map.get());
  // Each product is released as soon as the next layer exists, so only the current and next layer
  // are held at once.
  map.reset();
  if (!package) return false;
  auto envelope = WrapInEnvelope(*package);
  package.reset();
  if (!envelope) return false;
  auto ciphertext = EncryptBody(*envelope);
  envelope.reset();
  if (!ciphertext) return false;
  auto socket_package = BuildSocketRequest(*ciphertext);
  ciphertext.reset();
  if (!socket_package) return false;
  auto frame = FrameForTcp(*socket_package);
  if (!frame) return false;
  // `body` is written only here, after every step has succeeded.
  body.assign(frame->str());
  return true;
}

// ----------------------------------------------------------------- unpacking

std::unique_ptr<common::SocketResponsePackage> UnframeResponse(const void* reply, size_t n) {
  auto package = common::SocketResponsePackage::Create();
  if (!package) return nullptr;
  // A null or shorter-than-4-byte reply yields a default package, whose empty field2 then fails
  // DecryptBody. Otherwise the stream covers the bytes between the 2-byte length and the last 2
  // bytes, and the length prefix itself is not read.
  if (reply != nullptr && n >= 4 && n - 4 <= UINT32_MAX - 1) {
    CodecStream stream;
    if (stream.SetBuffer(static_cast<const uint8_t*>(reply) + 2, static_cast<uint32_t>(n - 4)) == kCodecOk) {
      // Fields that do not read keep their defaults (an empty ciphertext).
      package->Read(stream);
    }
  }
  return package;
}

std::unique_ptr<CodecBuffer> DecryptBody(const CodecBuffer& ciphertext) {
  // Only whole blocks can be a ciphertext of ours.
  if (ciphertext.length() == 0 || ciphertext.length() % 16 != 0) return nullptr;
  const SessionKey& key = GetSessionKey();
  std::string padded(ciphertext.length(), '\0');
  if (!Aes128CbcDecrypt(reinterpret_cast<uint8_t*>(&padded[0]), ciphertext.data(), ciphertext.length(), KeyBytes(key),
                        KeyBytes(key))) {
    return nullptr;
  }
  CodecBuffer compressed;
  if (compressed.Assign(padded) != kCodecOk) return nullptr;
  auto plain = std::make_unique<CodecBuffer>();
  // The decompressed size is capped at kMaxReplyPlainLength, so a small reply cannot grow into an
  // unbounded buffer.
  if (GzipDecompress(compressed, plain.get(), kMaxReplyPlainLength) != 0) return nullptr;
  return plain;
}

std::unique_ptr<common::ResponsePackage> ExtractResponsePackage(const CodecBuffer& ciphertext) {
  auto plain = DecryptBody(ciphertext);
  if (!plain) return nullptr;
  auto envelope = PacketEnvelope::Create();
  if (!envelope || envelope->Decode(plain->data(), plain->length()) != kCodecOk) return nullptr;
  // Find points into the envelope's body, so `detail` stays valid only while `envelope` lives,
  // which covers the read below.
  const uint8_t* detail = nullptr;
  uint32_t detail_length = 0;
  if (envelope->data.body().Find(kEnvelopeDetailKey, sizeof(kEnvelopeDetailKey) - 1, &detail, &detail_length) !=
      kCodecOk) {
    return nullptr;
  }
  auto response = common::ResponsePackage::Create();
  if (!response) return nullptr;
  CodecStream stream;
  // The response package must be present at tag 0 of the "detail" bytes.
  if (stream.SetBuffer(detail, detail_length) != kCodecOk || stream.ReadStruct(response.get(), 0, true) != kCodecOk) {
    return nullptr;
  }
  return response;
}

bool UnpackTallyResponse(const std::string& reply, int& code) {
  auto package = UnframeResponse(reply.data(), reply.size());
  if (!package) return false;
  // field2 of the socket response is the ciphertext, and field0 of the inner response package is
  // the result code.
  auto response = ExtractResponsePackage(package->field2);
  if (!response) return false;
  code = response->field0;
  return true;
}
