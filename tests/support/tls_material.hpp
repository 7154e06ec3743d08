#pragma once
// Throw-away certificates for the fake platform, made once per test process
// with OpenSSL: no key material lives in the repository.
#include <string>

namespace kivtest {

struct ServerCert {
  std::string cert_pem;  // leaf certificate followed by its issuing CA
  std::string key_pem;
};

struct TlsMaterial {
  std::string ca_file;    // PEM of the trusted CA, in a temporary folder
  ServerCert trusted;     // localhost, 127.0.0.1, ::1; signed by the trusted CA
  ServerCert untrusted;   // the same names, signed by a CA written nowhere
  ServerCert wrong_host;  // "wrong.invalid" only; signed by the trusted CA
};

// Made on first use; the folder is removed when the process exits.
const TlsMaterial& tls_material();

}  // namespace kivtest
