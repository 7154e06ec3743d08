// The layers of the simulator (sim/): the HTTP server core knows nothing of
// the platform, the platform's state nothing of its API, the API nothing of
// the demo seed or the program; every #include "..." points down or stays in
// its folder. The server's internals (server/detail/) are the server's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/includes.hpp"

namespace {

// The layer of a path below sim/ ("api/agents.cpp" -> 2, "seed.hpp" -> 3).
int rank(const std::string& rel) {
  static const std::map<std::string, int> ranks = {
      {"server", 0}, {"state", 1}, {"api", 2}, {"seed.hpp", 3}, {"seed.cpp", 3}, {"main.cpp", 4}};
  const std::size_t slash = rel.find('/');
  const auto it = ranks.find(slash == std::string::npos ? rel : rel.substr(0, slash));
  return it == ranks.end() ? -1 : it->second;
}

// Why `from` may not include `to`, or empty when it may.
std::string refusal(const std::string& from, const std::string& to) {
  const int a = rank(from), b = rank(to);
  if (a < 0) return "a file outside the known layers";
  if (b < 0) return "an include outside the known layers";
  if (b > a) return "an include that goes up";
  if (to.rfind("server/detail/", 0) == 0 && from.rfind("server/", 0) != 0)
    return "an include of the server's internals";
  return "";
}

TEST(SimLayering, EveryIncludeGoesDownOrStaysInItsFolder) {
  const auto root = std::filesystem::path(KIV_SOURCE_DIR) / "sim";
  const std::size_t files = kivtest::for_each_include(root, [](const kivtest::Include& i) {
    EXPECT_EQ(refusal(i.from, i.to), "") << i.where;
  });
  EXPECT_GT(files, 20u);
}

TEST(SimLayering, TheRulesThemselves) {
  EXPECT_EQ(refusal("api/agents.cpp", "state/views.hpp"), "");
  EXPECT_EQ(refusal("api/agents.cpp", "server/platform_server.hpp"), "");
  EXPECT_EQ(refusal("main.cpp", "seed.hpp"), "");
  EXPECT_EQ(refusal("state/platform.cpp", "api/routes.hpp"), "an include that goes up");
  EXPECT_EQ(refusal("server/platform_server.cpp", "state/errors.hpp"), "an include that goes up");
  EXPECT_EQ(refusal("server/serve_tls.cpp", "server/detail/http_session.hpp"), "");
  EXPECT_EQ(refusal("api/router.hpp", "server/detail/connection.hpp"), "an include of the server's internals");
  EXPECT_EQ(refusal("api/router.cpp", "seed.hpp"), "an include that goes up");
  EXPECT_EQ(refusal("state/world.hpp", "client/config.hpp"), "an include outside the known layers");
}

}  // namespace
