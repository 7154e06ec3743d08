#include "net/tls.hpp"

#include <cstdlib>
#include <filesystem>

#include <openssl/ssl.h>

namespace kiv {

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::optional<std::string> build_time_ca_bundle() {
#ifdef KIV_CA_BUNDLE_PATH
  const std::filesystem::path bundle(KIV_CA_BUNDLE_PATH);
  std::error_code ec;
  if (bundle.is_absolute() && std::filesystem::is_regular_file(bundle, ec)) return bundle.string();
#endif
  return std::nullopt;
}

void apply_trust_anchors(SSL_CTX* ctx) {
  // The user's own choice of anchors wins over the one made at build time.
  const auto bundle = set("SSL_CERT_FILE") || set("SSL_CERT_DIR") ? std::nullopt : build_time_ca_bundle();
  if (!bundle || SSL_CTX_load_verify_locations(ctx, bundle->c_str(), nullptr) != 1) {
    SSL_CTX_set_default_verify_paths(ctx);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

void SslCtxFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

SslCtxPtr _ssl_context() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx) {
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    apply_trust_anchors(ctx.get());
  }
  return ctx;
}

}  // namespace kiv
