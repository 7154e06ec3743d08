#pragma once
// What every libcurl handle of kiv needs, whether it carries requests
// (http.cpp) or a WebSocket's bytes (curl_connect.cpp).
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace kiv {

// curl_global_init, once per process, before the first handle.
void curl_global_once();

// The failures of setting up TLS: the certificate, the host name, the
// handshake.
bool is_tls_failure(CURLcode c);

struct EasySetup {
  const std::string& url;
  // The proxy the connection takes (proxy.hpp); nothing for a direct one.
  const std::optional<std::string>& proxy;
  char* errbuf;  // CURL_ERROR_SIZE bytes: libcurl's text for a failure
  std::chrono::milliseconds connect_limit;
  // A peer that drops the connection without TLS's closing message ends the
  // stream like any other end, not with a protocol error: for channels whose
  // bytes the caller reads itself.
  bool plain_tls_end = false;
};

// The options every handle takes, in one place: the address, the error
// text, no signals, http and https only, TLS always verified against the
// trust anchors of tls.hpp (never a file libcurl would pick), the proxy that
// every connection of kiv takes (and no other: libcurl's own reading of the
// environment is turned off), and the time allowed to connect.
void setup_easy(CURL* e, const EasySetup& s);

}  // namespace kiv
