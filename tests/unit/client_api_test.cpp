// api_call against the fake platform: the request it sends and how a caller
// intercepts its failure and carries on.
#include <gtest/gtest.h>

#include "client/api.hpp"
#include "support/deps_fixture.hpp"
#include "support/fake_platform.hpp"
#include "util/json_value.hpp"

namespace kiv {
namespace {

using kivtest::FakePlatform;
using Json = JsonValue;
using testing_deps::TestDeps;

// The suffix is added to the address only. The namespace given here does not reach the request by
// itself: the targets checked below carry no query.
Context ctx_for(const FakePlatform& p, const std::string& suffix = "") {
  return Context{p.url() + suffix, "tok", "team-a"};
}

TEST(ApiCall, SendsUpperCaseMethodBearerAndJsonBody) {
  FakePlatform platform;
  platform.json("POST", "/agents", {{"ok", true}});
  platform.json("DELETE", "/agents/x", Json::object());
  platform.json("PUT", "/apply", Json::object());
  const Context ctx = ctx_for(platform, "///");  // trailing slashes of the address are dropped
  TestDeps t;
  // The options take a pointer to the body, so these values are named and outlive the calls
  // instead of being temporaries.
  const Json empty = Json::object(), a1 = {{"a", 1}}, title = {{"title", "café ☕"}};

  // The method is typed in lower case while the route is registered as POST, so an answer already
  // shows that it was converted.
  EXPECT_EQ(to_value(api_call(t.deps, "post", "/agents", {.json_body = &empty, .ctx = ctx}).root()), (Json{{"ok", true}}));
  api_call(t.deps, "delete", "/agents/x", {.ctx = ctx});
  // Both bodies are given on purpose: the raw one must be sent, and the content type must follow
  // it to YAML.
  api_call(t.deps, "PUT", "/apply", {.json_body = &a1, .raw_body = std::string("kind: Agent\nname: é\n"), .ctx = ctx});
  api_call(t.deps, "POST", "/agents", {.json_body = &title, .ctx = ctx});

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/agents");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].body, "");
  // A request without a body still announces JSON.
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].body, "kind: Agent\nname: é\n");  // a raw body wins, as it is
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/yaml");
  EXPECT_EQ(reqs[3].body, R"({"title":"caf\u00e9 \u2615"})");
}

TEST(ApiCall, InterceptedFailureHasPrintedItsLineAndTheCallerGoesOn) {
  FakePlatform platform;
  platform.error("GET", "/agents/a/usage", 404, Json("not tracked"));
  platform.json("GET", "/agents/a", {{"name", "a"}});
  TestDeps t;
  // Starts at a value that differs from the expected status, so a call that does not throw fails
  // the check below.
  int status = -1;
  try {
    api_call(t.deps, "GET", "/agents/a/usage", {.ctx = ctx_for(platform)});
  } catch (const ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(t.io.err_text(), "\x1b[31mError: not tracked\x1b[0m\n");
  // The same deps serve a second call, which shows that the failure left them usable.
  EXPECT_EQ(to_value(api_call(t.deps, "GET", "/agents/a", {.ctx = ctx_for(platform)}).root()), (Json{{"name", "a"}}));
}

// ExitRequest does not derive from std::exception, so a general handler around a call cannot
// swallow the exit by accident. Code that wants to go on has to catch it by name.
TEST(ApiCall, ExitRequestPassesGeneralHandlers) {
  FakePlatform platform;
  platform.error("GET", "/x", 500);
  TestDeps t;
  bool general = false, by_name = false;
  try {
    try {
      api_call(t.deps, "GET", "/x", {.ctx = ctx_for(platform)});
    } catch (const std::exception&) {
      general = true;
    }
  } catch (const ExitRequest&) {
    by_name = true;
  }
  EXPECT_FALSE(general);
  EXPECT_TRUE(by_name);
}

TEST(ApiCall, SilentServerAfterTheRequestIsAnErrorNotUnreachable) {
  FakePlatform platform;
  platform.hang("GET", "/slow");
  TestDeps t;
  // The connection succeeds and only the answer stays away, so the wait ends at the timeout given
  // here and must be worded differently from a failed connection.
  EXPECT_THROW(api_call(t.deps, "GET", "/slow", {.timeout = 1, .ctx = ctx_for(platform)}), ExitRequest);
  const std::string err = t.io.err_text();
  EXPECT_EQ(err.rfind("\x1b[31mError: ", 0), 0u) << err;
  EXPECT_EQ(err.find("Cannot reach"), std::string::npos) << err;
}

TEST(ApiStream, GivesTheOpenAnswerLineByLine) {
  FakePlatform platform;
  // The pieces do not match the lines: "tw" and "o\r\n" have to be joined. Only the \n is removed,
  // so the \r stays, and the last line is delivered although no newline ends it.
  platform.stream("GET", "/logs", {{"one\n"}, {"tw"}, {"o\r\nthree", std::chrono::milliseconds(50)}});
  TestDeps t;
  auto s = api_stream(t.deps, "GET", "/logs", {.ctx = ctx_for(platform)});
  std::vector<std::string> lines;
  std::string line;
  while (s->read_line(line)) lines.push_back(line);
  s->close();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", "three"}));
}

TEST(ApiStream, ErrorStatusIsReportedBeforeAnythingIsHandedOver) {
  FakePlatform platform;
  platform.error("GET", "/logs", 404, Json("Agent not found"));
  TestDeps t;
  // The throw comes from api_stream itself, so a caller that receives a stream need not check its
  // status before reading.
  EXPECT_THROW(api_stream(t.deps, "GET", "/logs", {.ctx = ctx_for(platform)}), ExitRequest);
  EXPECT_EQ(t.io.err_text(), "\x1b[31mError: Agent not found\x1b[0m\n");
}

}  // namespace
}  // namespace kiv
