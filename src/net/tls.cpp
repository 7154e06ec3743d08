#include "net/tls.hpp"

#include <climits>
#include <filesystem>

#include <openssl/ssl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace kiv {

namespace {

std::filesystem::path executable_path() {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) return std::filesystem::weakly_canonical(buf);
  return {};
#else
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
#endif
}

}  // namespace

std::optional<std::string> bundled_ca_path() {
  std::error_code ec;
  const auto exe = executable_path();
  if (exe.empty()) return std::nullopt;
  const auto bundle = exe.parent_path() / ".." / "share" / "kiv" / "ca-bundle.pem";
  if (std::filesystem::is_regular_file(bundle, ec)) return bundle.lexically_normal().string();
  return std::nullopt;
}

void apply_trust_anchors(SSL_CTX* ctx) {
  if (const auto bundle = bundled_ca_path()) {
    SSL_CTX_load_verify_locations(ctx, bundle->c_str(), nullptr);
  } else {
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
