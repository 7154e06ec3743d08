#pragma once
// Which proxy a connection goes through, decided once for every connection
// kiv makes (HTTP requests and WebSocket connections alike) from the
// variables libcurl documents: `<scheme>_proxy` (for https also
// `HTTPS_PROXY`; plain `HTTP_PROXY` is never read, since a web server's CGI
// environment can set it), then `all_proxy`/`ALL_PROXY`, unless the host is
// listed in `no_proxy`/`NO_PROXY`. The lower-case name wins.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

using GetEnv = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_getenv(std::string_view name);

// The proxy for `url` ("scheme://host[:port]/..."), as given in the variable
// ("http://" added when it names no scheme); nothing for a direct connection.
std::optional<std::string> proxy_for(std::string_view url, const GetEnv& getenv = process_getenv);

// Whether `host` (a name, an IPv4 address or an IPv6 address with or without
// brackets) is in a no_proxy list: names and domains separated by commas or
// blanks, "*" alone for every host, IP addresses with an optional "/bits".
bool no_proxy_matches(std::string_view list, std::string_view host);

// A proxy address fit to show: any "user:password@" left out.
std::string proxy_display(std::string_view proxy);

}  // namespace kiv
