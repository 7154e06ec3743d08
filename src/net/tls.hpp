#pragma once
// Trust anchors for every TLS connection: the CA bundle shipped beside the
// program (../share/kiv/ca-bundle.pem from the executable's folder) or, when
// there is none, OpenSSL's default paths, which SSL_CERT_FILE/SSL_CERT_DIR
// move as for every OpenSSL program. Verification is never turned off.
#include <memory>
#include <optional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace kiv {

std::optional<std::string> bundled_ca_path();

// Loads the trust anchors into ctx and turns on peer verification.
void apply_trust_anchors(SSL_CTX* ctx);

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A new TLS client configuration with certificate verification; host-name
// checks are set per connection by the caller (SSL_set1_host).
SslCtxPtr _ssl_context();

}  // namespace kiv
