#include "trust_store.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"

namespace {

// The certificates in `pem_file` as the openssl command counts them; -1
// when it cannot say.
int CountedByOpenssl(const std::string& pem_file) {
  const std::string command = "openssl storeutl -noout -certs '" + pem_file + "' 2>/dev/null";
  std::FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  int total = -1;
  char line[512];
  while (std::fgets(line, sizeof line, out)) std::sscanf(line, "Total found: %d", &total);
  return pclose(out) == 0 ? total : -1;
}

int CertificatesIn(X509_STORE* store) {
  int n = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++n;
  }
  return n;
}

// An extra CA file adds to the system's CA certificates (the bundle libcurl
// reads by default), never replaces them; and the store is one for every
// transfer while the file stays the same.
TEST(TrustStoreTest, HoldsTheSystemBundleAndTheExtraCaFile) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || info->age < CURLVERSION_NINTH || !info->cainfo) GTEST_SKIP() << "libcurl names no CA bundle";
  const int system = CountedByOpenssl(info->cainfo);
  ASSERT_GT(system, 0) << info->cainfo;

  parlane_test::TempDir dir;
  parlane_test::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(parlane_test::MakeTestCertificates(dir.path(), {"localhost"}, &certs, &error)) << error;
  X509_STORE* store = base::net::internal::AcquireTrustStore(certs.ca_cert);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(CertificatesIn(store), system + 1);
  X509_STORE* again = base::net::internal::AcquireTrustStore(certs.ca_cert);
  EXPECT_EQ(again, store);
  X509_STORE_free(again);
  X509_STORE_free(store);
}

}  // namespace
