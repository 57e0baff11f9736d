// Downloads one file over HTTPS into place, verified by its expected MD5.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/net/http_client.h"

namespace base {
namespace threading {
class Looper;
}

namespace net {

class HttpDownloader {
 public:
  // Completion results.
  enum Result : int32_t {
    kResultDownloaded = 0,       // downloaded, verified and put in place
    kResultKeptExisting = 1,     // a file that already matched was kept
    kResultRemoveFailed = 2,     // what stands at the path cannot be replaced
    kResultTempFileFailed = 3,   // no temporary file beside the target
    kResultRequestFailed = 4,    // the request cannot be made (address)
    kResultVerifyFailed = 5,     // MD5 mismatch, or expected MD5 empty or not 32 hex digits
    kResultWriteFailed = 6,      // transfer broke off, writing the data failed, or too large (below)
    kResultCloseFailed = 7,      // the file cannot be completed (flush, close, rename)
    kResultBadStatus = 8,        // the server answered with a status other than 2xx
  };

  struct Request {
    std::string url;        // https address
    std::string md5;        // expected MD5, 32 hexadecimal digits, any letter case
    std::string file_path;  // UTF-8 target path, Windows or POSIX form
    // true: always download and replace the file at file_path; false: keep a
    // file there that already has the expected MD5 (result 1).
    bool overwrite = false;
  };

  // Every call arrives on the looper the downloader was created with.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnDownloadStarted(HttpDownloader* downloader);
    // At most about ten times a second, and once more when all data is in.
    // `total` is 0 while the size is unknown.
    virtual void OnDownloadProgress(HttpDownloader* downloader, int64_t total, int64_t done);
    // The last call of every start. `path` is the request's file_path for
    // results 0 and 1, empty otherwise.
    virtual void OnDownloadComplete(HttpDownloader* downloader, int32_t result,
                                    const std::string& path);
    // The transfer failed (connect, TLS, certificate, stall, broken
    // connection); comes before the completion. `code` is never 0.
    virtual void OnBadConnectionHint(HttpDownloader* downloader, const std::string& url,
                                     const std::string& detail, int32_t code);
  };

  virtual ~HttpDownloader() = default;

  // One request per start, no retry of its own. A file may be 1 GiB at
  // most: a larger declared length fails before a byte is written, an
  // undeclared one as it passes the bound; either ends in the hint
  // CURLE_FILESIZE_EXCEEDED (63) and result 6, and nothing is left behind.
  // Progress never goes past the bound. Answers false while a start
  // is still running; may be called again once its completion was delivered.
  virtual bool Start() = 0;
};

std::unique_ptr<HttpDownloader> CreateHttpDownloader(std::unique_ptr<HttpDownloader::Request> request,
                                                     std::shared_ptr<threading::Looper> looper,
                                                     HttpDownloader::Delegate* delegate);

}  // namespace net
}  // namespace base
