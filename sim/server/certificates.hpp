#pragma once
// Throw-away certificates made at run time with OpenSSL, so that no key
// material lives in the repository: a certificate authority of one process's
// life, and server certificates it signs.
#include <memory>
#include <string>

#include "server/platform_server.hpp"

namespace kivserver {

class ThrowAwayCa {
 public:
  // A self-signed CA (P-256, valid from an hour ago for `days` days).
  ThrowAwayCa(const std::string& organisation, const std::string& common_name, int days = 7);
  ~ThrowAwayCa();
  ThrowAwayCa(const ThrowAwayCa&) = delete;
  ThrowAwayCa& operator=(const ThrowAwayCa&) = delete;

  std::string cert_pem() const;
  // A server certificate for `alt_names` (OpenSSL's subjectAltName form, such
  // as "DNS:localhost,IP:127.0.0.1"), the chain being the leaf and this CA.
  TlsIdentity issue(const std::string& common_name, const std::string& alt_names) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivserver
