// The one proxy choice every connection makes, from the variables as libcurl
// documents them.
#include <map>

#include <gtest/gtest.h>

#include "net/proxy.hpp"

namespace kiv {
namespace {

GetEnv env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyFor, VariablesByScheme) {
  const struct {
    const char* url;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> proxy;
  } cases[] = {
      {"https://kiv.example.com/agents", {}, std::nullopt},
      {"https://kiv.example.com/agents", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https://kiv.example.com/agents", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
       "http://low:1"},
      {"https://kiv.example.com/", {{"https_proxy", "p:3128"}}, "http://p:3128"},  // no scheme: http
      {"https://kiv.example.com/", {{"http_proxy", "http://p:1"}}, std::nullopt},   // only for http
      {"https://kiv.example.com/", {{"ALL_PROXY", "socks5h://s:1080"}}, "socks5h://s:1080"},
      {"https://kiv.example.com/", {{"all_proxy", "http://a:1"}, {"https_proxy", "http://h:1"}}, "http://h:1"},
      {"https://kiv.example.com/", {{"https_proxy", ""}, {"all_proxy", "http://a:1"}}, "http://a:1"},  // empty is unset
      {"http://kiv.example.com/", {{"http_proxy", "http://p:1"}}, "http://p:1"},
      // Upper-case HTTP_PROXY can be set by a web server's CGI environment: never read.
      {"http://kiv.example.com/", {{"HTTP_PROXY", "http://evil:1"}}, std::nullopt},
      {"wss://kiv.example.com/agents/a/exec", {{"https_proxy", "http://p:1"}}, "http://p:1"},
      {"ws://127.0.0.1:8000/x", {{"http_proxy", "http://p:1"}}, "http://p:1"},
      {"https://kiv.example.com/", {{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, std::nullopt},
      {"https://kiv.example.com/", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "*"}}, std::nullopt},
      {"https://kiv.example.com/", {{"https_proxy", "http://p:1"}, {"no_proxy", "other.com"}, {"NO_PROXY", "*"}},
       "http://p:1"},  // the lower-case name wins
      {"https://user:pw@10.1.2.3:8443/", {{"https_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, std::nullopt},
  };
  for (const auto& t : cases) EXPECT_EQ(proxy_for(t.url, env_of(t.env)), t.proxy) << t.url;
}

TEST(NoProxy, NamesDomainsAndAddresses) {
  const struct {
    const char* list;
    const char* host;
    bool matches;
  } cases[] = {
      {"ample.com", "ample.com", true},
      {"ample.com", "www.ample.com", true},
      {"ample.com", "www.example.com", false},
      {"ample.com", "ample.com.org", false},
      {".ample.com", "www.ample.com", true},
      {".ample.com", "ample.com", true},
      {"AMPLE.com", "Www.Ample.COM", true},
      {"ample.com", "ample.com.", true},  // a fully qualified name
      {"one.org, ample.com", "ample.com", true},
      {"one.org two.org", "two.org", true},
      {"*", "anything", true},
      {"*.ample.com", "www.ample.com", false},  // "*" is only a wildcard alone
      {"", "ample.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"192.168.0.0/16", "192.169.0.1", false},
      {"10.0.0.0/33", "10.0.0.1", false},  // more bits than the address has
      {"::1", "[::1]", true},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.1", "::1", false},
      {"localhost", "127.0.0.1", false},  // names are not resolved
  };
  for (const auto& t : cases) EXPECT_EQ(no_proxy_matches(t.list, t.host), t.matches) << t.list << " / " << t.host;
}

TEST(ProxyDisplay, CredentialsAreLeftOut) {
  EXPECT_EQ(proxy_display("http://ops:s3cret@proxy.corp:3128"), "http://proxy.corp:3128");
  EXPECT_EQ(proxy_display("http://proxy.corp:3128"), "http://proxy.corp:3128");
  EXPECT_EQ(proxy_display("socks5h://u@s:1080/"), "socks5h://s:1080/");
}

}  // namespace
}  // namespace kiv
