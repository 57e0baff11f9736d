// Throwaway certificates for HTTPS tests, made with the openssl command.
#pragma once

#include <string>
#include <vector>

namespace parlane_test {

struct TestCertificates {
  std::string ca_cert;      // PEM file of the throwaway CA (trust this one)
  std::string server_cert;  // PEM file of the server certificate, signed by the CA
  std::string server_key;   // PEM file of its private key
};

// Makes a new CA and a server certificate for `names` (DNS names or IPv4
// addresses, the first one also as common name) in `dir`, valid for two days.
// False with the reason in *error when the openssl command fails.
bool MakeTestCertificates(const std::string& dir, const std::vector<std::string>& names, TestCertificates* out,
                          std::string* error);

}  // namespace parlane_test
