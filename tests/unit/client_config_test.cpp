/*
 * Checks two pure functions on addresses: one derives a short context name from an address and a
 * namespace, the other completes an address as typed at login.
 */
#include <gtest/gtest.h>

#include "client/config.hpp"

namespace kiv {
namespace {

TEST(ContextName, DerivedFromHostAndNamespace) {
  const struct {
    const char* url;
    const char* ns;
    const char* want;
  } cases[] = {
      {"https://api.example.com", "", "example"},
      {"https://example.com:8443", "", "example"},
      {"http://10.1.2.3:8000", "", "2"},
      {"http://localhost:8000", "", "localhost:8000"},
      {"https://api.example.com/base/path", "team-a", "team-a@example"},
      {"https://api.example.com", "*", "admin@example"},
      {"api.example.com", "", "example"},
  };
  for (const auto& c : cases) EXPECT_EQ(_url_to_context_name(c.url, c.ns), c.want) << c.url;
}

// Only four groups of one to three digits, with an optional port, get http; anything else without
// a scheme gets https.
TEST(LoginAddress, SchemeAddedAndTrailingSlashesRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5:8080", "http://10.0.0.5:8080"},
      {"10.0.0.5", "http://10.0.0.5"},
      {"api.example.com/", "https://api.example.com"},
      {"http://host/", "http://host"},
      {"https://host///", "https://host"},
      {"localhost:8000", "https://localhost:8000"},
      {"1.2.3.4.5", "https://1.2.3.4.5"},
      {"1234.1.1.1", "https://1234.1.1.1"},
      {"10.0.0.5:", "https://10.0.0.5:"},
      {"HTTP://host", "https://HTTP://host"},  // the scheme test is case-sensitive
      {"10.0.0.5/api", "https://10.0.0.5/api"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_url(in), want) << in;
}

}  // namespace
}  // namespace kiv
