/*
 * Builds a throwaway certificate chain by running the openssl command three times in child
 * processes: a self-signed CA, then a server key with a signing request, then the CA's signature
 * on that request using an extension file that carries the subjectAltName. Each run appends its
 * output to one log in the folder, and a failed run turns that log into the error text. Names that
 * parse as IPv4 addresses become IP entries and all others become DNS entries.
 */
#include "parlane_test/test_certificates.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace parlane_test {
namespace {

// Runs openssl with `args` (no shell); its output goes to `log`.
bool RunOpenssl(const std::vector<std::string>& args, const std::string& log, std::string* error) {
  // execvp wants writable char pointers, so the arguments are copied into strings that stay alive
  // until exec; the list must end with a null pointer.
  std::vector<char*> argv;
  std::string program = "openssl";
  argv.push_back(&program[0]);
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = "fork failed";
    return false;
  }
  // In the child, stdout and stderr append to the log, so all three runs collect in one file, and
  // stdin reads /dev/null so openssl never waits for input; exit code 127 marks a failed exec.
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  // Only a normal exit with status 0 counts as success; a signal or any other status reads the
  // whole log into the error, including output from earlier runs.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (error) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    *error = "openssl " + args.front() + " failed: " + text.str();
  }
  return false;
}

bool IsIpv4(const std::string& name) {
  in_addr addr{};
  return ::inet_pton(AF_INET, name.c_str(), &addr) == 1;
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, const std::vector<std::string>& names, TestCertificates* out,
                          std::string* error) {
  // An empty name list and a null output both give the same error text.
  if (names.empty() || !out) {
    if (error) *error = "no server names";
    return false;
  }
  const std::string log = dir + "/openssl.log";
  const std::string ca_key = dir + "/ca.key";
  const std::string ca_cert = dir + "/ca.pem";
  const std::string key = dir + "/server.key";
  const std::string csr = dir + "/server.csr";
  const std::string cert = dir + "/server.pem";
  const std::string ext = dir + "/server.ext";

  std::string alt = "subjectAltName=";
  for (std::size_t i = 0; i < names.size(); ++i) {
    alt += (i ? "," : "") + std::string(IsIpv4(names[i]) ? "IP:" : "DNS:") + names[i];
  }
  {
    std::ofstream f(ext);
    f << alt << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
      << "extendedKeyUsage=serverAuth\n";
    if (!f) {
      if (error) *error = "cannot write " + ext;
      return false;
    }
  }
  // P-256 EC keys; -nodes leaves the private keys unencrypted so openssl never asks for a
  // passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> make_ca = {"req", "-x509"};
  make_ca.insert(make_ca.end(), ec.begin(), ec.end());
  make_ca.insert(make_ca.end(), {"-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=Parlane Throwaway Test CA",
                                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
  std::vector<std::string> make_csr = {"req"};
  make_csr.insert(make_csr.end(), ec.begin(), ec.end());
  make_csr.insert(make_csr.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=" + names.front()});
  // -CAcreateserial writes a serial file beside the CA certificate, since none exists yet.
  const std::vector<std::string> sign = {"x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                                         "-CAcreateserial", "-out", cert, "-days", "2", "-sha256", "-extfile", ext};
  // The runs go in order and stop at the first failure, so *error describes that run; the signing
  // step needs the CA files and the request from the two before it.
  if (!RunOpenssl(make_ca, log, error) || !RunOpenssl(make_csr, log, error) || !RunOpenssl(sign, log, error)) {
    return false;
  }
  out->ca_cert = ca_cert;
  out->server_cert = cert;
  out->server_key = key;
  return true;
}

}  // namespace parlane_test
