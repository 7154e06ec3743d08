#include "net/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace kiv {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets
};

UrlParts parts_of(std::string_view url) {
  UrlParts p;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return p;
  for (char c : url.substr(0, colon)) p.scheme += lower(c);
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    p.host = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    p.host = std::string(rest.substr(0, rest.find(':')));
  }
  return p;
}

std::optional<std::string> first_set(const GetEnv& getenv, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    auto v = getenv(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

// An address as 16 bytes (IPv4 in the IPv4-mapped form) and how many of its
// leading bits are the address family's own.
struct Address {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> parse_address(const std::string& text) {
  Address a;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    a.v4 = true;
    std::memcpy(a.bytes.data(), &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(a.bytes.data(), &v6, 16);
    return a;
  }
  return std::nullopt;
}

bool same_network(const Address& a, const Address& b, unsigned bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

bool entry_matches(std::string_view entry, std::string_view host, const std::optional<Address>& host_ip) {
  if (host_ip) {
    std::string_view ip = entry;
    unsigned bits = host_ip->v4 ? 32 : 128;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
      ip = entry.substr(0, slash);
      const std::string_view digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3) return false;
      unsigned n = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
      }
      if (n > bits) return false;
      bits = n;
    }
    if (ip.starts_with('[') && ip.ends_with(']')) ip = ip.substr(1, ip.size() - 2);
    const auto want = parse_address(std::string(ip));
    return want && want->v4 == host_ip->v4 && same_network(*want, *host_ip, bits);
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  if (iequals(entry, host)) return true;
  // A domain covers its sub-domains: "ample.com" takes "www.ample.com", not "example.com".
  return host.size() > entry.size() && iequals(host.substr(host.size() - entry.size()), entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> process_getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const auto host_ip = parse_address(std::string(host));
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", \t", i), list.size());
    const std::string_view entry = list.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry_matches(entry, host, host_ip)) return true;
  }
  return false;
}

std::optional<std::string> proxy_for(std::string_view url, const GetEnv& getenv) {
  const UrlParts u = parts_of(url);
  if (u.scheme.empty() || u.host.empty()) return std::nullopt;
  if (const auto list = first_set(getenv, {"no_proxy", "NO_PROXY"}); list && no_proxy_matches(*list, u.host)) {
    return std::nullopt;
  }
  // ws and wss reach the same place as http and https.
  const std::string scheme = u.scheme == "wss" ? "https" : u.scheme == "ws" ? "http" : u.scheme;
  std::optional<std::string> proxy;
  if (scheme == "http") {
    proxy = first_set(getenv, {"http_proxy"});
  } else {
    std::string upper;
    for (char c : scheme) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    proxy = first_set(getenv, {scheme + "_proxy", upper + "_PROXY"});
  }
  if (!proxy) proxy = first_set(getenv, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  if (proxy->find("://") == std::string::npos) proxy->insert(0, "http://");
  return proxy;
}

std::string proxy_display(std::string_view proxy) {
  const std::size_t start = proxy.find("://");
  const std::size_t host = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t end = std::min(proxy.find_first_of("/?#", host), proxy.size());
  const std::size_t at = proxy.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(proxy);
  return std::string(proxy.substr(0, host)) + std::string(proxy.substr(at + 1));
}

}  // namespace kiv
