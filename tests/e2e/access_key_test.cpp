// `kiv access-key` (and its alias `ak`) against the fake platform: every
// action's request and body, what is printed, the token printed only where
// the platform hands one out, and the refusals that send nothing.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;
// A made-up token that the fake platform hands out. Tests compare the printed text with it and
// search the stored config for it, so one value serves both checks.
const std::string SECRET = "kiv_ak_Zq8sEcReT";

// Turns the recorded requests into lines of method and target, such as "GET /access-keys", in the
// order requests() gives them. One vector comparison then checks the number of calls, their order,
// their paths and their queries, and no call can go unnoticed.
std::vector<std::string> sent(const FakePlatform& p) {
  std::vector<std::string> t;
  for (const auto& r : p.requests()) t.push_back(r.method + " " + r.target);
  return t;
}

// Each test starts logged in to its own fake platform, with the token tok-1 and the namespace
// team-a. GoogleTest builds a new fixture for each test, so routes, recorded requests and the
// stored config do not carry over from one to the next.
class AccessKey : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform, "tok-1", "team-a"); }
  FakePlatform platform;
  KivHome home;
};

// Runs create with most kinds of flag at once. Repeated and comma-separated --provider values are
// merged in order and trimmed, so "gh, notion" and then "docs" give three providers. The methods
// in "get,post" are sent in upper case, and the limit 100 is sent as a number, not as a string.
TEST_F(AccessKey, CreateSendsTheObjectAsRawTextAndPrintsTheTokenOnce) {
  platform.json("POST", "/access-keys", {{"name", "ci-bot"}, {"rawKey", SECRET}}, 201);
  const auto r = run_kiv(home, {"access-key", "create", "--name", "ci-bot", "--provider", "gh, notion", "--provider",
                                "docs", "--model-provider", "anthropic", "-d", "CI bot", "--expires",
                                "2026-07-01T00:00:00Z", "--max-requests-per-day", "100", "--allowed-cidr",
                                "10.0.0.0/8", "--allowed-http-method", "get,post", "--allowed-mcp-tool", "search",
                                "--allowed-model", "claude-sonnet-4-5"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Creating AccessKey/" + BOLD + "ci-bot" + RESET + "...\n" + TICK + " AccessKey/" + BOLD + "ci-bot" +
                       RESET + " created.\n\n  " + YELLOW + BOLD + "Save this token now — it is shown only once:" +
                       RESET + "\n\n    " + SECRET + "\n\n");

  const auto reqs = platform.requests();
  // Has to be an ASSERT: with no recorded request, reqs[0] below would read past the end of the
  // vector.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/access-keys");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  // The object is written as JSON text but announced as application/yaml, unlike the calls without
  // a body, which send application/json. The body is compared as a string, so key order and the
  // spaces after colons and commas are part of what is checked.
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/yaml");
  EXPECT_EQ(reqs[0].body,
            R"({"name": "ci-bot", "namespace": "team-a", "providers": ["gh", "notion", "docs"], )"
            R"("modelProviders": ["anthropic"], "description": "CI bot", "expiresAt": "2026-07-01T00:00:00Z", )"
            R"("limits": {"maxRequestsPerDay": 100}, "restrictions": {"allowedCIDRs": ["10.0.0.0/8"], )"
            R"("allowedHttpMethods": ["GET", "POST"], "allowedMcpTools": ["search"], )"
            R"("allowedModels": ["claude-sonnet-4-5"]}})");
  // Printed, never stored.
  EXPECT_EQ(home.config_text().find(SECRET), std::string::npos);
}

// Each case logs in with its own context namespace and adds its extra flags to the same create
// command. A context of "*" is sent as it stands, -n wins over the context ("other" over "*"), and
// a daily limit of 0 leaves out the whole limits object while restrictions are still sent. Empty
// providers, description and expiresAt stay in the body, but limits and restrictions appear only
// when they hold something.
TEST_F(AccessKey, CreateTakesItsNamespaceFromTheFlagOrTheContext) {
  platform.json("POST", "/access-keys", {{"rawKey", SECRET}});
  const struct {
    std::vector<std::string> extra;
    const char* ns;  // as stored in the context
    std::string body;
  } cases[] = {
      {{}, "team-a",
       R"({"name": "k", "namespace": "team-a", "providers": [], "modelProviders": ["anthropic"], )"
       R"("description": "", "expiresAt": ""})"},
      {{}, "*",
       R"({"name": "k", "namespace": "*", "providers": [], "modelProviders": ["anthropic"], )"
       R"("description": "", "expiresAt": ""})"},
      {{"-n", "other"}, "*",
       R"({"name": "k", "namespace": "other", "providers": [], "modelProviders": ["anthropic"], )"
       R"("description": "", "expiresAt": ""})"},
      {{"--max-requests-per-day", "0", "--denied-mcp-tool", "x"}, "team-a",
       R"({"name": "k", "namespace": "team-a", "providers": [], "modelProviders": ["anthropic"], )"
       R"("description": "", "expiresAt": "", "restrictions": {"deniedMcpTools": ["x"]}})"},
  };
  for (const auto& c : cases) {
    home.login(platform, "tok-1", c.ns);
    // Recorded requests add up over the runs of a test, so without this the count of one below
    // would fail from the second case on.
    platform.clear_requests();
    std::vector<std::string> args = {"ak", "create", "--name", "k", "--model-provider", "anthropic"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_kiv(home, args);
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(platform.requests().size(), 1u);
    EXPECT_EQ(platform.requests()[0].target, "/access-keys");  // no namespace query on create
    EXPECT_EQ(platform.requests()[0].body, c.body);
  }
}

// A list flag whose value splits into nothing counts as not given: " , " and "" are refused just
// like a missing flag. An --allowed-model is a restriction and not a binding, so it does not
// satisfy the rule either.
TEST_F(AccessKey, CreateWithoutBindingsIsAUsageErrorAndSendsNothing) {
  const std::string refusal = RED + "✗" + RESET + " At least one of --provider or --model-provider is required.\n";
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"access-key", "create", "--name", "k"},
           std::vector<std::string>{"ak", "create", "--name", "k", "--provider", " , ", "--allowed-model", "m"},
           std::vector<std::string>{"ak", "create", "--name", "k", "-n", "x", "--model-provider", ""},
       }) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
  }
  // With -n the context is not needed to build the object, so the usage
  // error comes first even without a login; without -n the login does.
  KivHome fresh;
  auto r = run_kiv(fresh, {"ak", "create", "--name", "k", "-n", "x"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.err, refusal);
  const std::string not_logged_in =
      RED + "Not logged in." + RESET + " Run: " + BOLD + "kiv login <url>" + RESET + "\n";
  // The second case has both -n and a provider, so it passes the usage check that stopped the run
  // above with status 2 and gets as far as the missing login, which ends with status 1.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"ak", "create", "--name", "k"},
           std::vector<std::string>{"ak", "create", "--name", "k", "-n", "x", "--provider", "p"},
       }) {
    r = run_kiv(fresh, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_logged_in);
  }
  // Nothing clears the recorded requests in this test, so this single check covers all the runs
  // above.
  EXPECT_TRUE(platform.requests().empty());
}

// These mistakes show in the arguments alone: a word where a number is needed, a create without
// --name, a show without a key name, and an unknown action. Only the status and the empty stdout
// are fixed here, so the wording on stderr may change without breaking the test.
TEST_F(AccessKey, TheCommandTreeRefusesWhatItCanSee) {
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"ak", "create", "--name", "k", "--provider", "p", "--max-requests-per-day", "ten"},
           std::vector<std::string>{"ak", "create", "--provider", "p"},
           std::vector<std::string>{"ak", "show"},
           std::vector<std::string>{"access-key", "explode"},
       }) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(platform.requests().empty());
}

// Create prints its "Creating" line before the outcome is known, so that line stays on stdout even
// after a 409. Rotate prints nothing until it has succeeded, so its stdout is empty after a 403.
// In both cases the platform's detail text follows "Error: " in red on stderr.
TEST_F(AccessKey, AFailedCreateOrRotatePrintsNoToken) {
  platform.error("POST", "/access-keys", 409, Json("AccessKey ci-bot already exists"));
  auto r = run_kiv(home, {"ak", "create", "--name", "ci-bot", "--provider", "gh"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Creating AccessKey/" + BOLD + "ci-bot" + RESET + "...\n");
  EXPECT_EQ(r.err, RED + "Error: AccessKey ci-bot already exists" + RESET + "\n");

  platform.error("POST", "/access-keys/ci-bot/rotate", 403, Json("AccessKey is revoked"));
  r = run_kiv(home, {"ak", "rotate", "ci-bot"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: AccessKey is revoked" + RESET + "\n");
  // Nothing anywhere shows the login token either.
  EXPECT_EQ(r.err.find("tok-1"), std::string::npos);
}

// The query has a fixed order of provider, model_provider and namespace, whatever the order of the
// flags: here -n comes first on the command line and last in the target. The first record carries
// a rawKey, and the exact comparison of the whole table shows that it is left out.
TEST_F(AccessKey, ListWithFiltersInTheirOrderAndTheTable) {
  platform.json("GET", "/access-keys?provider=gh&model_provider=anthropic&namespace=ns",
                Json::parse(R"([
                  {"name": "ci-bot", "namespace": "ns", "providers": ["gh", "docs"], "modelProviders": ["anthropic"],
                   "revoked": false, "rawKey": "never-shown"},
                  {"name": "old", "namespace": "ns", "providers": [], "modelProviders": [], "revoked": true}
                ])"));
  const auto r = run_kiv(home, {"ak", "list", "-n", "ns", "--model-provider", "anthropic", "--provider", "gh"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // Pads by bytes, which is enough for the ASCII cells used here: "ns" at width 14 gets 12 spaces.
  // The text must not be longer than w, or the unsigned subtraction wraps round to a huge count
  // and the string constructor throws.
  auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
  // The columns are 28, 14, 26 and 18 wide with one space between them, and the last one is not
  // padded. Lists are joined by a comma without a space, and an empty list shows as "-". The
  // header comes to 97 characters while the rule is asked for 100, so changing a column does not
  // move the rule.
  EXPECT_EQ(r.out, DIM + pad("NAME", 28) + " " + pad("NAMESPACE", 14) + " " + pad("PROVIDERS", 26) + " " +
                       pad("MODEL-PROVIDERS", 18) + " REVOKED" + RESET + "\n" + GRAY + rule(100) + RESET + "\n" +
                       WHITE + pad("ci-bot", 28) + RESET + " " + pad("ns", 14) + " " + pad("gh,docs", 26) + " " +
                       pad("anthropic", 18) + " no\n" + WHITE + pad("old", 28) + RESET + " " + pad("ns", 14) + " " +
                       pad("-", 26) + " " + pad("-", 18) + " yes\n");
  EXPECT_EQ(sent(platform), (std::vector<std::string>{"GET /access-keys?provider=gh&model_provider=anthropic&namespace=ns"}));
}

// The fixture's namespace team-a is not used as a filter: without -n, list asks for /access-keys
// with no query, whereas create fills in the namespace of the context. An empty list is a success
// and prints one dim line in place of the table.
TEST_F(AccessKey, ListEmptyAndWithoutFilters) {
  platform.json("GET", "/access-keys", Json::array());
  platform.json("GET", "/access-keys?provider=p&namespace=ns", Json::array());
  auto r = run_kiv(home, {"access-key", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, DIM + "No AccessKeys found." + RESET + "\n");
  r = run_kiv(home, {"access-key", "list", "--provider", "p", "-n", "ns"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(platform), (std::vector<std::string>{"GET /access-keys", "GET /access-keys?provider=p&namespace=ns"}));
}

// The answer is valid JSON of the wrong shape. A list wrapped in "items" is not unwrapped here,
// although `kiv anomalies list` accepts one. The empty stdout shows that the table header waits
// until the shape has been checked.
TEST_F(AccessKey, ListAnswerThatIsNotAListIsAnError) {
  platform.json("GET", "/access-keys", Json::parse(R"({"items": [{"name": "k"}]})"));
  const auto r = run_kiv(home, {"ak", "list"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: the platform's answer to GET /access-keys is not a list of AccessKeys" + RESET + "\n");
}

// Limits and restrictions are printed as maps on one line with single-quoted strings, and a quote
// inside a string gets a backslash, so the path /repos/it's appears as '/repos/it\'s'. The revoked
// flag reads "False" here but "no" in the list table. Values start in the same column because the
// labels are padded to the longest one, modelProviders.
TEST_F(AccessKey, ShowRendersBindingsAndInlineMaps) {
  platform.json("GET", "/access-keys/ci-bot?namespace=ns",
                Json::parse(R"({"name": "ci-bot", "namespace": "ns", "providers": ["gh"], "modelProviders": [],
                  "limits": {"maxRequestsPerDay": 100}, "restrictions": {"allowedHttpPaths": ["/repos/it's"]},
                  "revoked": false, "tokensToday": 42})"));
  const auto r = run_kiv(home, {"ak", "show", "ci-bot", "-n", "ns"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, BOLD + "AccessKey/ci-bot" + RESET + " (namespace: ns)\n" +
                       "  providers:      gh\n"
                       "  modelProviders: -\n"
                       "  limits:         {'maxRequestsPerDay': 100}\n"
                       "  restrictions:   {'allowedHttpPaths': ['/repos/it\\'s']}\n"
                       "  revoked:        False\n"
                       "  tokensToday:    42\n");
  EXPECT_EQ(sent(platform), (std::vector<std::string>{"GET /access-keys/ci-bot?namespace=ns"}));
}

// Runs three actions on one key. Revoke passes -n on as a query, while rotate and delete are run
// without it and send no namespace, even though the login has one. Only rotate prints a token.
// Requests are not cleared between the cases, so the comparison after the loop checks all three
// calls and their order.
TEST_F(AccessKey, RevokeRotateAndDelete) {
  platform.json("POST", "/access-keys/ci-bot/revoke?namespace=ns", {{"revoked", true}});
  platform.json("POST", "/access-keys/ci-bot/rotate", {{"name", "ci-bot"}, {"rawKey", SECRET}});
  platform.json("DELETE", "/access-keys/ci-bot", Json::object());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"ak", "revoke", "ci-bot", "-n", "ns"}, TICK + " AccessKey/" + BOLD + "ci-bot" + RESET + " revoked.\n"},
      {{"ak", "rotate", "ci-bot"}, TICK + " AccessKey/" + BOLD + "ci-bot" + RESET + " rotated.\n\n  " + YELLOW + BOLD +
                                       "New token (shown once):" + RESET + "\n\n    " + SECRET + "\n\n"},
      {{"access-key", "delete", "ci-bot"}, TICK + " AccessKey/" + BOLD + "ci-bot" + RESET + " deleted.\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(sent(platform), (std::vector<std::string>{"POST /access-keys/ci-bot/revoke?namespace=ns",
                                                      "POST /access-keys/ci-bot/rotate", "DELETE /access-keys/ci-bot"}));
  // The three calls have nothing to send, yet each still names application/json as its content
  // type.
  for (const auto& q : reqs) {
    EXPECT_EQ(q.body, "");
    EXPECT_EQ(q.header("Content-Type"), "application/json");
    EXPECT_EQ(q.header("Authorization"), "Bearer tok-1");
  }
}

// The key name becomes one segment of the request path. A name of "..", one with a slash and one
// with a percent sign are refused with status 2, while a space is accepted and encoded as %20.
TEST_F(AccessKey, NamesThatWouldLeaveTheirSegmentAreRefused) {
  for (const char* name : {"..", "a/b", "50%"}) {
    const auto r = run_kiv(home, {"ak", "delete", name});
    EXPECT_EQ(r.status, 2) << r;
  }
  // Has to come before the last run, which does send a request.
  EXPECT_TRUE(platform.requests().empty());
  // Ordinary names that need encoding still reach their key.
  platform.json("DELETE", "/access-keys/key%20one", Json::object());
  const auto r = run_kiv(home, {"ak", "delete", "key one"});
  EXPECT_EQ(r.status, 0) << r;
}

// The bare command gets past the command tree and is refused by the handler, hence status 1, where
// an unknown action such as "explode" ends with status 2. The message names access-key even when
// the alias was typed.
TEST_F(AccessKey, WithoutAnActionTheHandlerSaysSoWithStatusOne) {
  for (const char* word : {"access-key", "ak"}) {
    const auto r = run_kiv(home, {word});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown access-key command: (none)\n");
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(AccessKey, TheAliasBehavesExactlyLikeTheLongName) {
  platform.json("GET", "/access-keys", Json::parse(R"([{"name": "k", "namespace": "n", "providers": ["p"]}])"));
  const auto long_name = run_kiv(home, {"access-key", "list"});
  const auto alias = run_kiv(home, {"ak", "list"});
  // The long name must succeed first; otherwise two runs that fail in the same way would compare
  // as equal and the test would pass.
  ASSERT_EQ(long_name.status, 0) << long_name;
  EXPECT_EQ(alias.status, long_name.status);
  EXPECT_EQ(alias.out, long_name.out);
  EXPECT_EQ(alias.err, long_name.err);
  EXPECT_EQ(sent(platform), (std::vector<std::string>{"GET /access-keys", "GET /access-keys"}));

  // The help differs only in the name on the usage line; the actions are
  // listed under the alias too.
  auto long_help = run_kiv(home, {"access-key", "--help"}).out;
  const auto alias_help = run_kiv(home, {"ak", "--help"}).out;
  const auto at = long_help.find("kiv access-key [OPTIONS]");
  // When the usage text is missing, find returns npos, and the replace below would throw
  // std::out_of_range instead of showing the help.
  ASSERT_NE(at, std::string::npos) << long_help;
  long_help.replace(at, std::string("kiv access-key").size(), "kiv ak");
  // Only the name on the usage line was replaced, so equality also means that the examples keep
  // the long name under the alias; the last check below looks for exactly that.
  EXPECT_EQ(alias_help, long_help);
  EXPECT_NE(alias_help.find("  rotate "), std::string::npos) << alias_help;
  EXPECT_NE(alias_help.find("\nExamples:\n  kiv access-key create --name ci-bot \\\n"), std::string::npos);
}

}  // namespace
}  // namespace kivtest
