// The trusted CA certificates of every transfer in the process.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace base {
namespace net {
namespace internal {

// The certificate store against which a server's chain is checked: the
// system's CA certificates (the bundle and folder that libcurl would read by
// default), plus those of the PEM file `extra_ca_file` when it is not empty;
// an extra file adds to the system's certificates, never replaces them.
//
// The system's bundle is read once per process and the store is shared
// between transfers: parsing the bundle costs more than a whole exchange on
// a near network. The extra file is read again on every call (it is small),
// so that a file set, changed or removed between transfers takes effect at
// the next one: a content other than the last one's gives a new store.
//
// Answers a reference for the caller to drop (X509_STORE_free), or null
// when the system's bundle cannot be read, or the extra file cannot be read
// or holds no certificate: the transfer must then fail.
X509_STORE* AcquireTrustStore(const std::string& extra_ca_file);

}  // namespace internal
}  // namespace net
}  // namespace base
