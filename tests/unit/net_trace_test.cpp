// What the API trace may show: secrets masked wherever they stand, and the
// variable's words read as documented.
#include <gtest/gtest.h>

#include "net/trace.hpp"

namespace kiv {
namespace {

TEST(Redact, SecretsBecomeStars) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      // Query items named t or token, wherever they stand in the query.
      {"wss://h/api/agents/a/exec?t=s3cr3t", "wss://h/api/agents/a/exec?t=***"},
      {"wss://h/x?t=s3cr3t&cols=80", "wss://h/x?t=***&cols=80"},
      {"https://h/x?a=1&token=s3cr3t&b=2", "https://h/x?a=1&token=***&b=2"},
      {"https://h/x?a=1&access_token=s3cr3t", "https://h/x?a=1&access_token=***"},
      {"https://h/x?TOKEN=s3cr3t#frag", "https://h/x?TOKEN=***#frag"},
      // Encoded: a value with escapes is masked whole, an escaped name is
      // still its name.
      {"wss://h/x?t=ab%26cd%3D%3D&n=1", "wss://h/x?t=***&n=1"},
      {"https://h/x?%74oken=s3cr3t", "https://h/x?%74oken=***"},
      {"https://h/x?to%6Ben=s3cr3t end", "https://h/x?to%6Ben=*** end"},
      // Names that only resemble them stay.
      {"https://h/logs?tail=50&follow=true&at=1", "https://h/logs?tail=50&follow=true&at=1"},
      {"https://h/x?t=", "https://h/x?t="},
      // Headers.
      {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization: ***"},
      {"authorization:Basic dXNlcjpwdw==\r\nAccept: */*", "authorization: ***\r\nAccept: */*"},
      {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: ***"},
      // Credentials in an address, a proxy's above all.
      {"via http://ops:pa%40ss@proxy.corp:3128", "via http://***@proxy.corp:3128"},
      {"https://user@h/x", "https://***@h/x"},
      {"https://h/x?next=a@b", "https://h/x?next=a@b"},  // an "@" after the host is no credential
      {"GET https://h/api/agents", "GET https://h/api/agents"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.shown) << c.text;
}

TEST(Redact, TheRequestsOwnTokenWherever) {
  const std::vector<std::string> secrets = header_secrets({"Content-Type: application/json",
                                                           "Authorization: Bearer tok-123456"});
  EXPECT_EQ(redact("GET https://h/api/agents/tok-123456/logs", secrets), "GET https://h/api/agents/***/logs");
  EXPECT_EQ(redact("GET https://h/api/agents/tok", {"tok"}), "GET https://h/api/agents/tok");  // too short to mean it
}

TEST(DebugVariable, ApiAmongItsWords) {
  const struct {
    const char* value;
    bool api;
  } cases[] = {
      {"api", true}, {"API", true}, {"http,api", true}, {"api, http", true}, {" api ", true},
      {"", false},   {"1", false},  {"apis", false},    {"all", false},      {"rapid", false},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_wants_api(c.value), c.api) << c.value;
}

}  // namespace
}  // namespace kiv
