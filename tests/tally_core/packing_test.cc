/*
 * Tests the request path from parameters to TCP frame and the reply path back to a result code. On
 * the way out it covers query text and its escaping, gzip with block padding and AES-128-CBC, the
 * length-prefixed frame ending in "\r\n", and the RSA-wrapped session key sent as tal_key.
 * GetSessionKey() and GetTallyConfig() are process-wide, so tests that change the config copy it
 * first and restore it. Several tests open frames with the openssl and gzip command-line tools
 * through Run(), so those tools must be on the path.
 */
#include "packing.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <wincrypt.h>

#include <chrono>
#include <set>
#include <thread>

#include "crypto_utils.h"
#include "packet_envelope.h"
#include "reply_builder.h"
#include "tally_config.h"
#include "test_support.h"

using tally_test::Bytes;
using tally_test::Hex;

namespace {

const std::string kPrivateKey = std::string(PARLANE_TEST_DATA_DIR) + "/collector_private.pem";

std::string Query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  CodecMap map;
  for (const auto& [k, v] : pairs) {
    map.Put(k.data(), static_cast<uint32_t>(k.size()), v.data(), static_cast<uint32_t>(v.size()));
  }
  std::string out = "<none>";
  BuildQueryString(map.size() ? &map : nullptr, &out);
  return out;
}

TEST(TallyPacking, QueryText) {
  const std::string key64(64, 'k'), key65(65, 'k'), value1024(1024, 'v'), value1025(1025, 'v');
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string text;
  };
  // A key over 64 bytes or a value over 1024 drops its pair. "|", "+", "=" and "&" are
  // percent-escaped but "%" is not, and an empty value still gives "a=".
  const Case cases[] = {
      {{{"a", "1"}, {"b", "x|y"}}, "a=1&b=x%7Cy"},
      {{{"p", "1+1=2&%"}}, "p=1%2B1%3D2%26%"},
      {{{"\xC3\xA9", "\xE4\xB8\xAD"}}, "\xC3\xA9=\xE4\xB8\xAD"},  // non-ASCII unchanged
      {{{key64, value1024}}, key64 + "=" + value1024},
      {{{key65, "x"}, {"b", "2"}}, "&b=2"},  // a dropped first pair leaves the "&"
      {{{"a", "1"}, {"b", value1025}, {"c", "3"}}, "a=1&c=3"},
      {{{"a", ""}}, "a="},
      {{}, "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(c.pairs), c.text);

  // Escapes never pass the area: "|" escaped three times fills 9 of 8 bytes.
  char out[9];
  // Each "|" becomes three bytes, and the third escape would run past the 8-byte limit. It is
  // therefore left out whole, 6 is returned, and the text stays terminated.
  EXPECT_EQ(EscapeQueryText("|||", 3, out, 8), 6);
  EXPECT_STREQ(out, "%7C%7C");
  EXPECT_EQ(EscapeQueryText(nullptr, 3, out, 8), 0);
}

TEST(TallyPacking, PaddingAlwaysAddsOneToSixteenBytes) {
  // Find envelopes whose gzip form is 100 and 96 bytes long.
  std::map<uint32_t, CodecBuffer> by_size;
  // Searching plaintext lengths for gzip outputs of exactly 100 and 96 bytes gives one case
  // needing 12 bytes of padding and one already on a block boundary.
  for (uint32_t n = 1; n < 200 && by_size.size() < 2; ++n) {
    std::string plain;
    // The multiply-and-shift gives varied bytes, so the compressed size follows n closely enough
    // to hit both targets, which the assertion after the loop checks; the plain input is what gets
    // stored.
    for (uint32_t i = 0; i < n; ++i) plain.push_back(static_cast<char>((i * 7919u) >> 3));
    CodecBuffer in(plain.data(), n), gz;
    ASSERT_EQ(GzipCompress(in, &gz), 0);
    if (gz.length() == 100 || gz.length() == 96) by_size[gz.length()] = in;
  }
  ASSERT_EQ(by_size.size(), 2u);
  const SessionKey& key = GetSessionKey();
  const auto* k = reinterpret_cast<const uint8_t*>(key.key);
  for (const auto& [gz_size, plain] : by_size) {
    auto cipher = EncryptBody(plain);
    ASSERT_TRUE(cipher);
    // Both come to 112: 100 rounds up to 7 blocks with 12 padding bytes, and 96, already 6 whole
    // blocks, gets a full extra block of 16.
    EXPECT_EQ(cipher->length(), 112u);
    std::string padded(cipher->length(), '\0');
    ASSERT_TRUE(Aes128CbcDecrypt(reinterpret_cast<uint8_t*>(&padded[0]), cipher->data(), cipher->length(), k, k));
    const char pad = static_cast<char>(112 - gz_size);  // 12 or 16
    EXPECT_EQ(padded.substr(gz_size), std::string(112 - gz_size, pad));
    CodecBuffer back;
    // All 112 decrypted bytes, padding included, are handed over, and the plain text still comes
    // back.
    ASSERT_EQ(GzipDecompress(CodecBuffer(padded.data(), 112), &back, 1 << 20), 0);
    EXPECT_EQ(back.str(), plain.str());
  }
}

// Worked example for 300: the "k"->"v" map takes 9 bytes and an empty byte list takes 3 (1D 00
// 0C), so cipher 0 writes 12. Cipher 288 then needs an int16 count (1D 00 01 01 20) and writes
// 302, so cipher 286 writes exactly 300.
std::unique_ptr<common::SocketRequestPackage> SocketRequestOfLength(uint32_t length) {
  auto package = common::SocketRequestPackage::Create();
  package->field0.Put("k", 1, "v", 1);
  // The ciphertext's count field narrows with its size: converge on the length.
  int64_t cipher = 0;
  // Stops after 8 tries or once the needed ciphertext length goes negative; nullptr means no
  // length matched.
  for (int attempt = 0; attempt < 8 && cipher >= 0; ++attempt) {
    package->field1.Assign(std::string(static_cast<size_t>(cipher), 'c'));
    CodecStream s;
    package->Write(s);
    if (s.length() == length) return package;
    cipher += static_cast<int64_t>(length) - s.length();
  }
  return nullptr;
}

TEST(TallyPacking, FrameLengthAndItsLimit) {
  auto package = SocketRequestOfLength(300);
  ASSERT_TRUE(package);
  auto frame = FrameForTcp(*package);
  ASSERT_TRUE(frame);
  // The frame adds a two-byte big-endian length that counts itself, plus "\r\n": 300 + 4 = 304,
  // which is 01 30.
  EXPECT_EQ(frame->length(), 304u);
  EXPECT_EQ(Hex(frame->data(), 2), "01 30");
  EXPECT_EQ(Hex(frame->data() + 302, 2), "0D 0A");

  // The 16-bit length holds a package of 65,531 bytes, not one more.
  auto largest = SocketRequestOfLength(65531);
  ASSERT_TRUE(largest);
  frame = FrameForTcp(*largest);
  ASSERT_TRUE(frame);
  EXPECT_EQ(Hex(frame->data(), 2), "FF FF");
  // 65,531 + 4 is 65,535, the largest 16-bit length; one byte more would need 65,536, so
  // FrameForTcp returns null.
  auto too_long = SocketRequestOfLength(65532);
  ASSERT_TRUE(too_long);
  EXPECT_FALSE(FrameForTcp(*too_long));
}

TEST(TallyPacking, OversizedRequestFailsAndKeepsBody) {
  // Incompressible values: the package cannot fit the frame.
  std::map<std::string, std::string> params;
  // A fixed pseudo-random sequence gives about 80,000 printable bytes from 90 characters, too
  // varied for gzip to bring under the frame limit.
  uint32_t seed = 12345;
  for (int i = 0; i < 80; ++i) {
    std::string value;
    for (int j = 0; j < 1000; ++j) {
      seed = seed * 1103515245u + 12345u;
      value.push_back(static_cast<char>('!' + (seed >> 16) % 90));
    }
    params["k" + std::to_string(i)] = value;
  }
  std::string body = "previous";
  EXPECT_FALSE(PackTallyRequest("big_event", params, body));
  EXPECT_EQ(body, "previous");
}

TEST(TallyPacking, FrameLayersAndSessionKey) {
  std::string first, second;
  ASSERT_TRUE(PackTallyRequest("e1", {{"a", "1"}}, first));
  ASSERT_TRUE(PackTallyRequest("e2", {}, second));
  for (const std::string* frame : {&first, &second}) {
    const auto* p = reinterpret_cast<const uint8_t*>(frame->data());
    // The first two bytes, big-endian, give the whole frame size, counting themselves and the
    // trailing "\r\n".
    EXPECT_EQ((p[0] << 8) | p[1], static_cast<int>(frame->size()));
    EXPECT_EQ(frame->substr(frame->size() - 2), "\r\n");
    // The header map on the wire.
    EXPECT_EQ(Hex(p + 2, 5), "08 00 04 06 0B");
    // Offsets follow from the layout: 2 length bytes plus 5 head bytes is 7, plus the 11-byte name
    // is 18, the value's head and length sit at 18 and 19, and "3.0" starts at 20.
    EXPECT_EQ(frame->substr(7, 11), "ulp_version");
    EXPECT_EQ(Hex(p + 18, 2), "16 03");
    EXPECT_EQ(frame->substr(20, 3), "3.0");
  }
  // One tal_key per process, 172 characters, in every frame.
  const std::string tal_key = GetSessionKey().wrapped_key;
  // 172 base64 characters encode 128 bytes, the output size of a 1024-bit RSA key.
  EXPECT_EQ(tal_key.size(), 172u);
  EXPECT_NE(first.find(tal_key), std::string::npos);
  EXPECT_NE(second.find(tal_key), std::string::npos);
  // Made once, whichever thread comes first.
  std::set<const SessionKey*> seen;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads race to the first call; collecting the returned addresses under a mutex shows
    // that every thread got the same object.
    threads.emplace_back([&] {
      const SessionKey* key = &GetSessionKey();
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(key);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 1u);
  // A fresh key, not the stored one: 16 upper-case hexadecimal characters.
  const std::string key = GetSessionKey().key;
  // The stored key is what a record keeps when generation fails, as the next test shows, so a
  // different key means generation succeeded.
  EXPECT_NE(key, kTallyStoredSessionKey);
  EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(key.size(), 16u);
}

TEST(TallyPacking, KeyGenerationKeepsTheRecordUnlessTheWrappingIs172Characters) {
  tally_test::TempDir dir;
  const std::string pem2048 = dir.File("k2048.pem");
  // A throwaway 2048-bit key pair made with the openssl tool; only its public half reaches the
  // SDK.
  ASSERT_EQ(tally_test::Run("openssl genrsa -out " + pem2048 + " 2048 2>/dev/null"), 0);
  std::string pub2048;
  ASSERT_EQ(tally_test::Run("openssl rsa -in " + pem2048 + " -pubout 2>/dev/null", &pub2048), 0);

  // Neither source gives a 172-character wrapping: the 2048-bit key gives 344 (256 bytes in
  // base64) and the text that is no key gives none. Both therefore leave the stored pair in place.
  for (const std::string& pem : {pub2048, std::string("not a key")}) {
    SessionKey record;
    std::strcpy(record.key, kTallyStoredSessionKey);
    std::strcpy(record.wrapped_key, kTallyStoredWrappedSessionKey);
    GenerateSessionKey(&record, pem.c_str());
    EXPECT_STREQ(record.key, kTallyStoredSessionKey);
    EXPECT_STREQ(record.wrapped_key, kTallyStoredWrappedSessionKey);
  }
  EXPECT_EQ(utils::RsaPublicEncrypt("x", pub2048.c_str()).size(), 344u);
  EXPECT_EQ(utils::RsaPublicEncrypt("x", "garbage"), "");
  // More than a 2048-bit key can take with this padding.
  EXPECT_EQ(utils::RsaPublicEncrypt(std::string(246, 'x'), pub2048.c_str()), "");
  // A failure takes back what the library queued about it, and only that.
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 1);
  EXPECT_EQ(utils::RsaPublicEncrypt("x", "garbage"), "");
  EXPECT_EQ(utils::RsaPublicEncrypt(std::string(246, 'x'), pub2048.c_str()), "");
  EXPECT_EQ(ERR_GET_LIB(ERR_get_error()), ERR_LIB_USER);
  EXPECT_EQ(ERR_peek_error(), 0u);

  SessionKey record;
  std::strcpy(record.key, kTallyStoredSessionKey);
  // With the default public key the wrapping succeeds, and the stored key is replaced.
  GenerateSessionKey(&record);
  EXPECT_STRNE(record.key, kTallyStoredSessionKey);
}

std::string Decrypt(const tally_test::TempDir& dir, const std::string& wrapped_base64) {
  // The base64 text gets a trailing newline before openssl decodes it. The command's exit status
  // is not checked, so a failed unwrap shows up as a key that does not match.
  EXPECT_TRUE(tally_test::WriteFile(dir.File("wrapped.b64"), wrapped_base64 + "\n"));
  std::string key;
  tally_test::Run("openssl base64 -d -in " + dir.File("wrapped.b64") + " | openssl pkeyutl -decrypt -inkey " +
                      kPrivateKey,
                  &key);
  return key;
}

TEST(TallyPacking, StoredAndFreshKeysOpenWithTheCollectorPrivateKey) {
  tally_test::TempDir dir;
  EXPECT_EQ(Decrypt(dir, kTallyStoredWrappedSessionKey), kTallyStoredSessionKey);
  EXPECT_EQ(Decrypt(dir, GetSessionKey().wrapped_key), GetSessionKey().key);
  EXPECT_EQ(std::strlen(kTallyCollectorPublicKey), 268u);
  EXPECT_EQ(std::strlen(kTallyStoredWrappedSessionKey), 172u);
}

// A frame opened by tools that share no code with the SDK: openssl for RSA
// and AES, gzip for the compression; only the envelope goes back through our
// decoder.
TEST(TallyPacking, FrameOpensWithIndependentTools) {
  tally_test::TempDir dir;
  TallyConfig& config = GetTallyConfig();
  // The config is process-wide, so it is copied here and restored as soon as the request is
  // packed.
  const TallyConfig saved = config;
  config.app_key = "APPKEY123";
  config.header_text_2 = "h2";
  config.header_text_10 = "h10";
  std::string frame;
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(PackTallyRequest("outlookplugin_checkupdate_start",
                               {{"app_main_version", "6.1.0"}, {"source", "helper"}, {"x", "a|b=c"}}, frame));
  config = saved;

  // Unframe and read the socket request package.
  auto socket = common::SocketRequestPackage::Create();
  CodecStream s;
  // Skips the two length bytes at the front and the "\r\n" at the end: 2 + 2 = 4.
  s.SetBuffer(frame.data() + 2, static_cast<uint32_t>(frame.size() - 4));
  ASSERT_EQ(socket->Read(s), kCodecOk);
  // Header entries come back as encoded strings: head, length, bytes.
  const uint8_t* tal_key = nullptr;
  uint32_t n = 0;
  // Keys are stored encoded, so the lookup key is head 06, length 07 and "tal_key", 9 bytes; the
  // value likewise carries 16 AC before its 172 characters.
  ASSERT_EQ(socket->field0.Find(Bytes("06 07").append("tal_key").data(), 9, &tal_key, &n), kCodecOk);
  ASSERT_EQ(n, 2u + 172u);
  const std::string wrapped(reinterpret_cast<const char*>(tal_key) + 2, 172);

  const std::string key = Decrypt(dir, wrapped);
  ASSERT_EQ(key.size(), 16u);
  ASSERT_TRUE(tally_test::WriteFile(dir.File("cipher.bin"), socket->field1.str()));
  // openssl enc takes the key and IV as hex, and the same 16 bytes serve as both; by default it
  // also strips the block padding.
  const std::string hex_key = tally_test::LowerHex(key);
  ASSERT_EQ(tally_test::Run("openssl enc -d -aes-128-cbc -K " + hex_key + " -iv " + hex_key + " -in " +
                            dir.File("cipher.bin") + " -out " + dir.File("body.gz")),
            0);
  ASSERT_EQ(tally_test::Run("gzip -dc < " + dir.File("body.gz") + " > " + dir.File("envelope.bin")), 0);
  const std::string plain = tally_test::ReadFile(dir.File("envelope.bin"));

  auto envelope = PacketEnvelope::Create();
  ASSERT_EQ(envelope->Decode(plain.data(), static_cast<uint32_t>(plain.size())), kCodecOk);
  EXPECT_EQ(envelope->data.stored_length(), static_cast<int32_t>(plain.size()));
  EXPECT_EQ(envelope->field1, 3);
  EXPECT_EQ(envelope->field2, 0);
  EXPECT_EQ(envelope->field4, 1);
  EXPECT_EQ(envelope->field5.str(), "test");
  EXPECT_EQ(envelope->field6.str(), "test");
  EXPECT_EQ(envelope->data.body().size(), 1);
  const uint8_t* detail = nullptr;
  ASSERT_EQ(envelope->data.body().Find("detail", 6, &detail, &n), kCodecOk);

  auto request = common::RequestPackage::Create();
  CodecStream d;
  d.SetBuffer(detail, n);
  // The detail value holds the request package as a struct at tag 0, so it is read with ReadStruct
  // rather than Read.
  ASSERT_EQ(d.ReadStruct(request.get(), 0, true), kCodecOk);
  EXPECT_EQ(request->field0, 2);
  EXPECT_EQ(request->field1.str(), "APPKEY123");
  EXPECT_EQ(request->field2.str(), "h2");
  EXPECT_EQ(request->field3.str(), "axgohw6244");
  EXPECT_EQ(request->field4.str(), "1.1.1.9");
  EXPECT_EQ(request->field5, 2);
  EXPECT_EQ(request->field7, 3);
  EXPECT_EQ(request->field8, 2);
  EXPECT_TRUE(request->field9.empty());
  EXPECT_EQ(request->field10.str(), "h10");
  EXPECT_TRUE(request->field11.empty());

  auto records = event::EventRecordPackage::Create();
  CodecStream r;
  r.SetBuffer(request->field6.data(), request->field6.length());
  ASSERT_EQ(records->Read(r), kCodecOk);
  ASSERT_EQ(records->field0.count(), 1);
  auto record = event::EventRecord::Create();
  CodecStream e;
  e.SetBuffer(records->field0.Element(0), records->field0.ElementSize(0));
  ASSERT_EQ(e.ReadStruct(record.get(), 0, true), kCodecOk);
  EXPECT_TRUE(record->field0.empty());
  EXPECT_TRUE(record->field1.empty());
  EXPECT_EQ(record->field2.str(), "outlookplugin_checkupdate_start");
  EXPECT_TRUE(record->field3);
  EXPECT_EQ(record->field4, -1);
  EXPECT_EQ(record->field5, -1);
  EXPECT_EQ(record->field6.str(), "app_main_version=6.1.0&source=helper&x=a%7Cb%3Dc");
  // The packing time is in milliseconds but rounded to whole seconds, and it lies within 2 seconds
  // of the clock reading taken before packing.
  EXPECT_EQ(record->field7 % 1000, 0);
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  EXPECT_LE(std::llabs(record->field7 - now_ms), 2000);
  EXPECT_EQ(record->field8, 0);
}

TEST(TallyPacking, EmptyParametersGiveAnEmptyQueryText) {
  auto package = BuildRequestPackage("ev", nullptr);
  ASSERT_TRUE(package);
  auto records = event::EventRecordPackage::Create();
  CodecStream r;
  r.SetBuffer(package->field6.data(), package->field6.length());
  ASSERT_EQ(records->Read(r), kCodecOk);
  auto record = event::EventRecord::Create();
  // Absent optional strings keep their old value, so clearing the sentinel shows that an empty
  // query text is still written as a string.
  record->field6.Assign("sentinel", 8);
  CodecStream e;
  e.SetBuffer(records->field0.Element(0), records->field0.ElementSize(0));
  ASSERT_EQ(e.ReadStruct(record.get(), 0, true), kCodecOk);
  EXPECT_TRUE(record->field6.empty());
}

TEST(TallyUnpacking, RepliesGiveTheirCodeOrFail) {
  tally_test::ReplyOptions no_detail;
  no_detail.with_detail = false;
  tally_test::ReplyOptions partial_block;
  partial_block.whole_blocks = false;
  tally_test::ReplyOptions other_key;
  other_key.key = "0000000000000000";
  // A valid reply cut to half its length, so the reader runs out of bytes partway through.
  std::string truncated = tally_test::BuildReply(0);
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int code;
  };
  const Case cases[] = {
      {"code 0", tally_test::BuildReply(0), true, 0},
      {"code -1 (0xFF)", tally_test::BuildReply(-1), true, -1},
      {"code 7", tally_test::BuildReply(7), true, 7},
      {"3 bytes", "\x00\x05\x0C", false, 0},
      {"empty", "", false, 0},
      {"garbage", "this is not a reply at all, just some text\r\n", false, 0},
      // Length 10, tag 0 zero, tag 1 an empty map, tag 2 a byte list of count 0, "\r\n".
      {"empty ciphertext", Bytes("00 0A 0C 18 0C 2D 00 0C 0D 0A"), false, 0},
      {"no detail entry", tally_test::BuildReply(0, no_detail), false, 0},
      {"ciphertext not whole blocks", tally_test::BuildReply(0, partial_block), false, 0},
      {"another key", tally_test::BuildReply(0, other_key), false, 0},
      {"cut in half", truncated, false, 0},
  };
  for (const auto& c : cases) {
    // code starts at 1234 and must come back unchanged from every failed unpack.
    int code = 1234;
    EXPECT_EQ(UnpackTallyResponse(c.reply, code), c.ok) << c.name;
    EXPECT_EQ(code, c.ok ? c.code : 1234) << c.name;
  }
}

TEST(TallyUnpacking, DecompressedRepliesAreBounded) {
  // A reply that inflates past the bound is refused rather than believed.
  CodecBuffer zeros;
  // kMaxReplyPlainLength + 1 zero bytes inflate one byte past the bound. A limit of
  // kMaxReplyPlainLength therefore refuses them with -1, while a limit one higher lets them
  // through whole.
  zeros.Assign(std::string(kMaxReplyPlainLength + 1, '\0'));
  CodecBuffer gz;
  ASSERT_EQ(GzipCompress(zeros, &gz), 0);
  CodecBuffer out;
  EXPECT_EQ(GzipDecompress(gz, &out, kMaxReplyPlainLength), -1);
  out.Clear();
  EXPECT_EQ(GzipDecompress(gz, &out, kMaxReplyPlainLength + 1), 0);
  EXPECT_EQ(out.length(), kMaxReplyPlainLength + 1);
}

TEST(TallyConfigRecord, DefaultsBeforeInit) {
  const TallyConfig config;
  EXPECT_EQ(config.transport_type, 1);
  EXPECT_EQ(config.stop_timeout_ms, 1000);
  EXPECT_FALSE(config.debug);
  EXPECT_TRUE(config.app_key.empty() && config.header_text_10.empty() && config.spare_text.empty() &&
              config.header_text_2.empty() && config.db_dir.empty() && config.log_path.empty());
  // Each call returns the same object, which the save-and-restore in the other tests relies on.
  EXPECT_EQ(&GetTallyConfig(), &GetTallyConfig());
}

// The random-number stand-in: what key generation relies on.
TEST(TallyCryptStandIn, AcquireGenerateRelease) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, 0));
  BYTE a[32] = {}, b[32] = {};
  ASSERT_TRUE(CryptGenRandom(provider, sizeof(a), a));
  ASSERT_TRUE(CryptGenRandom(provider, sizeof(b), b));
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
  // A released or unknown handle is refused.
  EXPECT_FALSE(CryptGenRandom(provider, sizeof(a), a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
  // Provider type 24 with no provider name is refused, and so is a null output pointer.
  EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, nullptr, 24, 0));
  EXPECT_FALSE(CryptAcquireContextW(nullptr, nullptr, nullptr, PROV_RSA_FULL, 0));
}

}  // namespace
