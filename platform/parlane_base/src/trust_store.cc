#include "trust_store.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <mutex>

namespace base {
namespace net {
namespace internal {

namespace {

// The CA bundle and folder that libcurl reads for a transfer that names
// none, so that the system's set stays the one transfers always had; for a
// libcurl built without, OpenSSL's default locations.
struct SystemLocations {
  std::string file;
  std::string dir;
};

SystemLocations DefaultLocations() {
  SystemLocations where;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->age >= CURLVERSION_NINTH) {
    if (info->cainfo) where.file = info->cainfo;
    if (info->capath) where.dir = info->capath;
  }
  if (where.file.empty() && where.dir.empty()) {
    where.file = X509_get_default_cert_file();
    where.dir = X509_get_default_cert_dir();
  }
  return where;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  content->clear();
  char buffer[16384];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

struct Cache {
  std::mutex mu;
  // The system's bundle, parsed once; its certificates go into every store.
  bool system_loaded = false;
  STACK_OF(X509_INFO)* system = nullptr;
  std::string system_dir;
  // The store last built, and the extra certificates it was built with
  // (the extra file's content; empty for none).
  X509_STORE* store = nullptr;
  std::string extra_pem;
};

// Never destroyed: transfers may still run while the process exits.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Reads the system's bundle into `cache`, as libcurl would for each
// transfer: a bundle that cannot be read, or holds neither certificate nor
// revocation list, fails (and is tried again by the next transfer).
bool LoadSystem(Cache* cache) {
  const SystemLocations where = DefaultLocations();
  STACK_OF(X509_INFO)* infos = nullptr;
  if (where.file.empty()) {
    infos = sk_X509_INFO_new_null();
  } else {
    BIO* bio = BIO_new_file(where.file.c_str(), "r");
    if (bio) infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    int usable = 0;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 || info->crl) ++usable;
    }
    if (infos && usable == 0) {
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
      infos = nullptr;
    }
  }
  if (!infos) return false;
  cache->system = infos;
  cache->system_dir = where.dir;
  cache->system_loaded = true;
  return true;
}

// A new store of the system's certificates and those of `extra_pem`; null
// when the extra text holds no certificate (or memory runs out).
X509_STORE* BuildStore(const Cache& cache, const std::string& extra_pem) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool ok = true;
  for (int i = 0; ok && i < sk_X509_INFO_num(cache.system); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(cache.system, i);
    if (info->x509) ok = X509_STORE_add_cert(store, info->x509) == 1;
    if (ok && info->crl) ok = X509_STORE_add_crl(store, info->crl) == 1;
  }
  if (ok && !cache.system_dir.empty()) ok = X509_STORE_load_path(store, cache.system_dir.c_str()) == 1;
  if (ok && !extra_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()));
    int added = 0;
    while (X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
    }
    BIO_free(bio);
    ok = added > 0;
  }
  // What libcurl sets on the store it fills: the trusted certificates are
  // preferred when a chain is built, and a trusted intermediate anchors it.
  if (ok) ok = X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

}  // namespace

X509_STORE* AcquireTrustStore(const std::string& extra_ca_file) {
  std::string extra_pem;
  if (!extra_ca_file.empty() && (!ReadWholeFile(extra_ca_file, &extra_pem) || extra_pem.empty())) return nullptr;
  Cache& cache = TheCache();
  X509_STORE* store = nullptr;
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (!cache.store || cache.extra_pem != extra_pem) {
      X509_STORE* built = (cache.system_loaded || LoadSystem(&cache)) ? BuildStore(cache, extra_pem) : nullptr;
      if (!built) {
        ERR_clear_error();
        return nullptr;
      }
      X509_STORE_free(cache.store);  // transfers that hold it keep it
      cache.store = built;
      cache.extra_pem = std::move(extra_pem);
    }
    if (X509_STORE_up_ref(cache.store) == 1) store = cache.store;
  }
  ERR_clear_error();
  return store;
}

}  // namespace internal
}  // namespace net
}  // namespace base
