// Request packing and reply unpacking: one reported event becomes one
// self-contained TCP frame, and one collector reply becomes one result code.
//
// Request frame layers, inside out: event.EventRecord -> event.EventRecordPackage
// -> common.RequestPackage -> PacketEnvelope (body entry "detail") -> gzip,
// padding, AES-128-CBC under the session key -> common.SocketRequestPackage
// (with the RSA-wrapped session key) -> 2-byte length, package, "\r\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "codec.h"
#include "messages.h"
#include "tally_config.h"

// On success replaces `body` with the complete request frame and answers
// true; on failure answers false and leaves `body` as it was. A frame whose
// socket request package would not fit the 16-bit length is a failure.
bool PackTallyRequest(const std::string& event_code, const std::map<std::string, std::string>& params,
                      std::string& body);

// On success sets `code` to the reply's result code (a signed 8-bit value)
// and answers true; on failure answers false and leaves `code` as it was.
bool UnpackTallyResponse(const std::string& reply, int& code);

// ------------------------------------------------------------ inner steps

// The per-process session key. AES key and IV are both the 16 ASCII
// characters of `key`.
struct SessionKey {
  char wrapped_key[173];  // Base64 of the key encrypted with the collector public key
  char key[17];           // 16 hexadecimal characters
};

// The process's session key, made exactly once (the stored pair, replaced by
// a fresh pair when one can be made), even under concurrent first use.
const SessionKey& GetSessionKey();
// Replaces both members with a fresh random key and its wrapping, when the
// wrapping is exactly 172 characters; otherwise leaves the record as it is.
void GenerateSessionKey(SessionKey* record, const char* public_key_pem = kTallyCollectorPublicKey);

// Whole seconds since 1970 (UTC) times 1000.
int64_t NowMs();

// Escapes "|", "&", "=" and "+" as %7C, %26, %3D, %2B; every other byte is
// copied. Stops before an escape that would pass `capacity`; writes a 0 after
// the output (so `out` holds capacity + 1 bytes) and answers its length.
int EscapeQueryText(const char* in, int n, char* out, int capacity);

// The parameters as query text (key=value pairs joined by "&"); false for a
// missing or empty map. A key over 64 bytes or a value over 1024 bytes drops
// that pair.
bool BuildQueryString(const CodecMap* params, std::string* out);

// The request package for one event (`params` may be null).
std::unique_ptr<common::RequestPackage> BuildRequestPackage(const std::string& event_code, const CodecMap* params);
void FillCommonHeader(common::RequestPackage* package);
// The encoded envelope carrying `package` under "detail".
std::unique_ptr<CodecBuffer> WrapInEnvelope(const common::RequestPackage& package);
// gzip, padding to whole blocks (1 to 16 bytes of value P), AES-128-CBC.
std::unique_ptr<CodecBuffer> EncryptBody(const CodecBuffer& plain);
std::unique_ptr<common::SocketRequestPackage> BuildSocketRequest(const CodecBuffer& ciphertext);
// Null when the package is longer than 65,531 bytes.
std::unique_ptr<CodecBuffer> FrameForTcp(const common::SocketRequestPackage& package);

std::unique_ptr<common::SocketResponsePackage> UnframeResponse(const void* reply, size_t n);
// Null when the ciphertext is not whole blocks or does not decompress.
std::unique_ptr<CodecBuffer> DecryptBody(const CodecBuffer& ciphertext);
std::unique_ptr<common::ResponsePackage> ExtractResponsePackage(const CodecBuffer& ciphertext);

// Largest socket request package the 2-byte frame length can carry.
constexpr uint32_t kMaxSocketPackageLength = 65531;
// Largest decompressed reply believed; a reply is a few dozen bytes.
constexpr uint32_t kMaxReplyPlainLength = 16u << 20;
