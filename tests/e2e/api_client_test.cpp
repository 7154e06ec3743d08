// The uniform failure path of every platform call, seen through `kiv login`
// (the one call that needs nothing stored): error statuses, unreachable
// servers, TLS verification, answers that are not JSON, redirects.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

std::string unreachable_prefix(const std::string& url) { return RED + "Cannot reach Kiv server at " + url + ": "; }
const std::string HINT = "  Run " + BOLD + "kiv login <url>" + RESET + " to configure.\n";

TEST(ApiErrors, ErrorStatusesGiveOneRedLine) {
  FakePlatform platform;
  KivHome home;
  const struct {
    std::function<void()> route;
    std::string line;
  } cases[] = {
      {[&] { platform.error("GET", "/auth/whoami", 404, Json("Agent not found")); }, "Error: Agent not found"},
      {[&] { platform.error_text("GET", "/auth/whoami", 500, "<html>boom</html>"); },
       "Error: HTTP Error 500: Internal Server Error"},
      {[&] { platform.error("GET", "/auth/whoami", 403); }, "Error: HTTP Error 403: Forbidden"},  // {} without detail
      {[&] { platform.json("GET", "/auth/whoami", Json::array({"x"}), 422); },
       "Error: HTTP Error 422: Unprocessable Entity"},
      {[&] { platform.error("GET", "/auth/whoami", 400, Json::array({{{"msg", "bad"}}})); },
       "Error: [{\"msg\": \"bad\"}]"},
      {[&] { platform.raw("GET", "/auth/whoami", 302, {{"Location", "/elsewhere"}}, ""); },
       "Error: HTTP Error 302: Found"},
  };
  for (const auto& c : cases) {
    c.route();
    const auto r = run_kiv(home, {"login", platform.url(), "--token", "t"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, RED + c.line + RESET + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(platform.requests("/elsewhere").empty());  // a token never follows a redirect
  EXPECT_FALSE(home.has_config());
}

TEST(ApiErrors, SuccessWhoseBodyIsNotJsonEndsWithStatusOne) {
  FakePlatform platform;
  KivHome home;
  platform.raw("GET", "/auth/whoami", 200, {{"Content-Type", "text/html"}}, "<html>portal</html>");
  const auto r = run_kiv(home, {"login", platform.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind(RED + "Error: ", 0), 0u) << r;
  EXPECT_FALSE(home.has_config());
}

TEST(ApiErrors, RefusedConnectionIsUnreachableWithHint) {
  KivHome home;
  std::string url;
  {
    FakePlatform gone;  // a port that was just free, now closed
    url = gone.url();
  }
  const auto r = run_kiv(home, {"login", url, "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  ASSERT_EQ(r.err.rfind(unreachable_prefix(url), 0), 0u) << r;
  EXPECT_EQ(r.err.substr(r.err.size() - HINT.size()), HINT) << r;
}

TEST(Proxy, EnvironmentSettingsAreHonoured) {
  FakePlatform proxy;
  proxy.json("GET", "http://platform.invalid/auth/whoami", {{"namespace", "n"}, {"tokenName", "t"}});
  KivHome home;
  auto r = run_kiv(home, {"login", "http://platform.invalid", "--token", "t"}, {.env = {{"http_proxy", proxy.url()}}});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("Authorization"), "Bearer t");

  // no_proxy sends the request directly: here, to a closed port.
  r = run_kiv(home, {"login", "http://127.0.0.1:1", "--token", "t"},
              {.env = {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(Tls, VerifiesAgainstTheTrustStoreOpenSslFinds) {
  FakePlatform platform(Tls::Trusted);
  platform.json("GET", "/auth/whoami", {{"namespace", "team-a"}, {"tokenName", "t"}});
  KivHome home;
  // Not trusted by the system store: reported as unreachable, nothing sent.
  auto r = run_kiv(home, {"login", platform.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind(unreachable_prefix(platform.url()), 0), 0u) << r;
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());

  // Trusted through SSL_CERT_FILE, as for any OpenSSL program; "localhost:PORT" gets https.
  r = run_kiv(home, {"login", "localhost:" + std::to_string(platform.port()), "--token", "t"},
              {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(home.config()["contexts"]["team-a@localhost:" + std::to_string(platform.port())]["url"], platform.url());
}

TEST(Tls, ABundlePlantedBesideACopyOfTheProgramIsNotTrusted) {
  // Whoever can write beside a copy of kiv (say in /tmp) must not choose
  // whom it trusts: an installed-looking layout, PREFIX/bin/kiv with
  // PREFIX/share/kiv/ca-bundle.pem holding the CA that signed the server.
  FakePlatform platform(Tls::Trusted);
  platform.allow_unused_routes();  // the refused handshake never reaches it
  platform.json("GET", "/auth/whoami", {{"namespace", "n"}, {"tokenName", "t"}});
  KivHome home;
  const auto prefix = home.path() / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "share" / "kiv");
  std::filesystem::copy_file(kiv_binary(), prefix / "bin" / "kiv");
  std::filesystem::copy_file(FakePlatform::ca_file(), prefix / "share" / "kiv" / "ca-bundle.pem");
  const auto r = run_process((prefix / "bin" / "kiv").string(), {"login", platform.url(), "--token", "t"},
                             {.env = {{"HOME", home.path().string()}}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind(unreachable_prefix(platform.url()), 0), 0u) << r;
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_FALSE(home.has_config());
}

TEST(Tls, UntrustedIssuerOrWrongHostNameIsRefused) {
  for (Tls kind : {Tls::Untrusted, Tls::WrongHost}) {
    FakePlatform platform(kind);
    platform.allow_unused_routes();  // a refused handshake never reaches the route
    platform.json("GET", "/auth/whoami", {{"namespace", "n"}, {"tokenName", "t"}});
    KivHome home;
    const auto r = run_kiv(home, {"login", platform.url(), "--token", "t"},
                           {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.rfind(unreachable_prefix(platform.url()), 0), 0u) << r;
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_FALSE(home.has_config());
  }
}

}  // namespace
}  // namespace kivtest
