// The SDK's process-wide configuration record and its key constants.
#pragma once

#include <cstdint>
#include <string>

struct TallyConfig {
  // Application key of the reporting product: request header field 1 and part
  // of the event database's file name.
  std::string app_key;
  // 1 selects the TCP uploader for every new request; anything else HTTP.
  int32_t transport_type = 1;
  // Request header field 10, sent when not empty.
  std::string header_text_10;
  // Copied with the record; nothing reads it.
  std::string spare_text;
  // Request header field 2.
  std::string header_text_2;
  // Read only by TallyClient::InitSDK, which leaves it false in the stored record.
  bool debug = false;
  // Directory of the event database; empty selects the default folder.
  std::string db_dir;
  // Full path of the SDK's own log file; empty keeps the logger's default.
  std::wstring log_path;
  // How long stopping the transport waits for its queues to drain.
  int32_t stop_timeout_ms = 1000;
};

// The process-wide record. It has no lock: TallyClient::InitSDK replaces it
// before any SDK thread runs; afterwards it is only read.
TallyConfig& GetTallyConfig();

// The stored session key (16 hexadecimal characters) and its wrapped form (the
// key encrypted with the collector public key, 172 Base64 characters): the
// fallback when no fresh session key can be made.
inline constexpr char kTallyStoredSessionKey[] = "3c9e1a07d54fb268";
inline constexpr char kTallyStoredWrappedSessionKey[] =
    "Zj077AzK4Q7B/0aQ9k5NJSwaGkRFHYOZsQxynnD4rdM+q+X1fFPtfvuGJqPYiQ/dGjUCVsq/rgl9rEr4ep4MIvANl465EPDPG+P17OYFNxyLBODTTI1Nq9ncc2wxavl6wgmvuax2F5SDapRJ2uAfF/eoese/93DwmvNCTCSDg2g=";

// The standard Base64 alphabet.
inline constexpr char kTallyBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The collector's 1024-bit RSA public key (SubjectPublicKeyInfo), 268 characters.
inline constexpr char kTallyCollectorPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC9FabNfmnDDrInmSP7o7ZDPouFiwdwKST1to5nG6BcWWsWRgRl6R8xDvxv0Qy2UlcCLs83XHCBrDhPriDIaeOOuAt4L2mnm4mQuOc4q8E4bbNqreDgmKTUVG91EdCilWcDfgz1DZ8fRgrbJPr4/9Msk/KjVxXDQ8T4+1lQRMjysQIDAQAB\n"
    "-----END PUBLIC KEY-----";
