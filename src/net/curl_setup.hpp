#pragma once
// What every libcurl handle of kiv needs, whether it carries requests
// (http.cpp) or a WebSocket's bytes (curl_connect.cpp).
#include <curl/curl.h>

namespace kiv {

// curl_global_init, once per process, before the first handle.
void curl_global_once();

// The failures of setting up TLS: the certificate, the host name, the
// handshake.
bool is_tls_failure(CURLcode c);

}  // namespace kiv
