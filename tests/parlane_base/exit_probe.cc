// parlane_base_exit_probe
//
// A global built before main owns the loopers and an HTTP client, as an
// application module does, and ends them from its destructor at exit. During
// the run the HTTP stack is set up (which initialises libcrypto, as the first
// transfer does) and the IO looper's thread uses libcrypto: random bytes and a
// failed key read, which leave per-thread state (random generators, an error
// queue with its data) that libcrypto frees when that thread ends. Prints
// whether libcrypto was still up when the module ended its loopers.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <future>
#include <memory>

#include "base/net/http_client.h"
#include "base/threading/looper.h"

namespace {

class NoDelegate : public base::net::HttpClient::Delegate {};

struct ApplicationModule {
  ~ApplicationModule() {
    // Fails once libcrypto has cleaned up.
    const bool crypto_up = OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr) == 1;
    client.reset();
    base::threading::LooperThread::UnInitializeLoopers();
    std::printf("libcrypto up when the module ended: %s\n", crypto_up ? "yes" : "no");
    std::fflush(stdout);
  }

  NoDelegate delegate;
  std::unique_ptr<base::net::HttpClient> client;
};

ApplicationModule g_module;

}  // namespace

int main() {
  if (!base::threading::LooperThread::InitializeLoopers("ExitProbe")) return 2;
  auto io = base::threading::LooperThread::IOLooper();
  g_module.client = base::net::CreateHttpClient(io, &g_module.delegate, nullptr);
  if (!g_module.client) return 3;

  std::promise<bool> used;
  io->PostTask([&used] {
    unsigned char bytes[32];
    const bool random = RAND_bytes(bytes, sizeof bytes) == 1;
    BIO* bio = BIO_new_mem_buf("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n", -1);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY_free(key);
    used.set_value(random && key == nullptr && ERR_peek_error() != 0);
  });
  return used.get_future().get() ? 0 : 4;
}
