/*
 * Prepares libcurl handles and sorts their errors. The caller runs curl_global_once, creates a
 * handle and passes it to setup_easy, which registers one of two callbacks; libcurl calls it
 * later, while preparing a TLS connection, to load the trust anchors into the SSL_CTX.
 */
#include "net/curl_setup.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

#include "net/tls.hpp"

namespace kiv {

namespace {

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void*) {
  apply_trust_anchors(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

CURLcode on_ssl_ctx_plain_end(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  apply_trust_anchors(ctx);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  // OpenSSL 3 reports a missing close_notify as an error; this option turns it into an ordinary
  // end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  return CURLE_OK;
}

}  // namespace

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_tls_failure(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

void setup_easy(CURL* e, const EasySetup& s) {
  // Cleared so that an empty text means libcurl gave none; the buffer is kept by pointer and must
  // outlive the transfers.
  s.errbuf[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, s.plain_tls_end ? on_ssl_ctx_plain_end : on_ssl_ctx);
  // "" is no proxy at all, also where libcurl would find one in the
  // environment: the choice is proxy.hpp's alone, so a failure can name it.
  curl_easy_setopt(e, CURLOPT_PROXY, s.proxy ? s.proxy->c_str() : "");
  // Overrides no_proxy from the environment, which could otherwise bypass the proxy set above.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  // Zero would select libcurl's default of 300 seconds, so 0 or less becomes 1 ms.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, s.connect_limit.count())));
}

}  // namespace kiv
