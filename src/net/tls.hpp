#pragma once
// Trust anchors for every TLS connection: OpenSSL's default store, which
// SSL_CERT_FILE/SSL_CERT_DIR move as for every OpenSSL program, or a CA
// bundle at one absolute path fixed when kiv was built (under its install
// prefix), when the build installs one and neither variable is set. Never a
// file found relative to the running program: whoever can write beside a
// copy of it must not choose whom kiv trusts. Verification is never turned
// off.
#include <memory>
#include <optional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace kiv {

// The bundle fixed at build time, when there is one and it is a readable file.
std::optional<std::string> build_time_ca_bundle();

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
