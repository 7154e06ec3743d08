// access-key's pure side: list collection, the creation object for
// combinations of options, the request text, the inline map rendering, and
// the list, detail and token views.
#include <gtest/gtest.h>

#include "commands/gateway/access_key_views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE, kivtest::expected::GRAY;
using Strings = std::vector<std::string>;

// Checks the access-key helpers against literal text, so a change of one blank, one member's place
// or one colour code fails here. On the way out, AccessKeyOptions go through access_key_body, and
// the result is read twice: as text with json_body and as a yes or no with binds_anything. On the
// way back, parsed answers go into the render functions, whose whole output is compared. The tests
// share only the options builder and the colour helpers, no state, so they can run in any order.
TEST(CollectList, SplitsTrimsDropsEmptiesAndKeepsDuplicates) {
  const struct {
    Strings in;
    // Empty pieces go but repeats stay: "a,,b," and ",a" give a, b, a. Trimming touches only the
    // ends of a piece, so the double blank in "inner  blank" survives.
    Strings out;
  } cases[] = {
      {{}, {}},
      {{"a,b", "c"}, {"a", "b", "c"}},
      {{"a", "b,c"}, {"a", "b", "c"}},
      {{"gh, notion", "docs"}, {"gh", "notion", "docs"}},
      {{" x ", "\ty\t"}, {"x", "y"}},
      {{","}, {}},
      {{""}, {}},
      {{"a,,b,", ",a"}, {"a", "b", "a"}},
      {{"has space,  inner  blank "}, {"has space", "inner  blank"}},
  };
  // Inside the loop c is the case and hides the colour helper c, so no coloured text can be built
  // there.
  for (const auto& c : cases) EXPECT_EQ(_collect_list(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Sets only the action and the name and leaves every other option at its default, so a test spells
// out just the options it is about.
AccessKeyOptions named(std::string name) {
  AccessKeyOptions o;
  o.action = "create";
  o.key_name = std::move(name);
  return o;
}

TEST(AccessKeyBody, MembersInOrderAndOptionalPartsOnlyWhenTheyHoldSomething) {
  // Lets each table row build its options in one expression. The change is made to a fresh object
  // returned by value, so no row can affect another.
  const auto with = [](auto change) {
    AccessKeyOptions o = named("k");
    change(o);
    return o;
  };
  // The common start of every expected body. Bodies are compared as text, so the order of the
  // members is checked along with their values.
  const std::string head = R"({"name":"k","namespace":"team-a",)";
  const struct {
    const char* what;
    AccessKeyOptions options;
    std::string body;
  } cases[] = {
      {"providers given twice, one value with a comma and a blank",
       with([](AccessKeyOptions& o) { o.providers = {"gh, notion", "docs"}; }),
       head + R"("providers":["gh","notion","docs"],"modelProviders":[],"description":"","expiresAt":""})"},
      {"only a model provider",
       with([](AccessKeyOptions& o) { o.model_providers = {"anthropic"}; }),
       head + R"("providers":[],"modelProviders":["anthropic"],"description":"","expiresAt":""})"},
      {"description and expiry",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         o.description = "CI bot";
         o.expires = "2026-07-01T00:00:00Z";
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"CI bot","expiresAt":"2026-07-01T00:00:00Z"})"},
      {"a zero limit sends no limits",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         // Zero is treated like a limit that was never set: the whole "limits" member is missing,
         // not sent as an empty object or as 0.
         o.max_requests_per_day = 0;
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":""})"},
      {"both limits",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         o.max_requests_per_day = 100;
         // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so the option and
         // the JSON number both have to hold 64 bits to bring it through unchanged.
         o.max_tokens_per_day = 5000000000;
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":"",)" +
           R"("limits":{"maxRequestsPerDay":100,"maxTokensPerDay":5000000000}})"},
      {"only the token limit",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         // Each limit is added by itself: the unset request limit leaves no member behind, neither
         // as 0 nor as null.
         o.max_tokens_per_day = 7;
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":"","limits":{"maxTokensPerDay":7}})"},
      {"only a denied MCP tool",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         o.denied_mcp_tools = {"x"};
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":"",)" +
           R"("restrictions":{"deniedMcpTools":["x"]}})"},
      {"methods upper-cased; a lone comma still adds its member",
       with([](AccessKeyOptions& o) {
         o.providers = {"p"};
         // One value is first split at the comma and then upper-cased piece by piece, giving GET
         // and POST.
         o.allowed_http_methods = {"get,post"};
         // The given list is not empty although it collects to nothing, so allowedCIDRs is sent as
         // []. Whether a restriction appears depends on the list as given, not on what is left
         // after splitting.
         o.allowed_cidrs = {","};
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":"",)" +
           R"("restrictions":{"allowedCIDRs":[],"allowedHttpMethods":["GET","POST"]}})"},
      {"every restriction, in the platform's order whatever the order given",
       with([](AccessKeyOptions& o) {
         // The fields are set in exactly the reverse of the expected order, from models back to
         // CIDRs.
         o.providers = {"p"};
         o.allowed_models = {"m1,m2"};
         o.denied_mcp_tools = {"d"};
         o.allowed_mcp_tools = {"a"};
         o.denied_http_paths = {"/admin"};
         o.allowed_http_paths = {"/v1/*"};
         o.allowed_http_methods = {"Delete"};
         o.allowed_cidrs = {"10.0.0.0/8", "192.168.0.0/16"};
         // Only zero suppresses a limit. A negative number is sent as it stands, so a test for
         // "greater than zero" in the builder would break this case.
         o.max_requests_per_day = -1;
       }),
       head + R"("providers":["p"],"modelProviders":[],"description":"","expiresAt":"",)" +
           R"("limits":{"maxRequestsPerDay":-1},)" +
           R"("restrictions":{"allowedCIDRs":["10.0.0.0/8","192.168.0.0/16"],"allowedHttpMethods":["DELETE"],)" +
           R"("allowedHttpPaths":["/v1/*"],"deniedHttpPaths":["/admin"],"allowedMcpTools":["a"],)" +
           R"("deniedMcpTools":["d"],"allowedModels":["m1","m2"]}})"},
  };
  for (const auto& c : cases) {
    const JsonValue body = access_key_body(c.options, "team-a");
    EXPECT_EQ(json_body(body), c.body) << c.what;
    // Holds for every row because each one names at least one provider or model provider that
    // survives splitting.
    EXPECT_TRUE(binds_anything(body)) << c.what;
  }
}

TEST(AccessKeyBody, BindingsThatCollectToNothingBindNothing) {
  // No value, an empty value, and a comma between blanks all collect to nothing. Here the
  // collected lists decide, unlike restrictions, where the given list does. Both kinds of binding
  // get the same input, since one remaining entry in either would be enough to bind something.
  for (const Strings& given : {Strings{}, Strings{""}, Strings{" , "}}) {
    AccessKeyOptions o = named("k");
    o.providers = given;
    o.model_providers = given;
    EXPECT_FALSE(binds_anything(access_key_body(o, "ns"))) << ::testing::PrintToString(given);
  }
}

TEST(AccessKeyBody, AdminNamespaceAndTextAsGiven) {
  AccessKeyOptions o = named("Grüße");
  o.providers = {"p"};
  EXPECT_EQ(json_body(access_key_body(o, "*")),
            R"({"name":"Gr\u00fc\u00dfe","namespace":"*","providers":["p"],"modelProviders":[],)"
            R"("description":"","expiresAt":""})");
}

TEST(RequestText, OneLineWithBlanksAfterSeparatorsAndAsciiOnly) {
  JsonValue v = JsonValue::object();
  // The members are added in an order that is not alphabetical, and the expected text repeats it,
  // so the object has to keep insertion order.
  v["name"] = "k";
  v["providers"] = JsonValue::array({"a", "b"});
  v["limits"] = JsonValue{{"maxRequestsPerDay", 5}};
  v["description"] = "é \"q\"";
  EXPECT_EQ(request_text(v),
            R"({"name": "k", "providers": ["a", "b"], "limits": {"maxRequestsPerDay": 5}, "description": "\u00e9 \"q\""})");
}

TEST(RenderInline, WritesValuesTheWayTheDetailViewShowsMaps) {
  // Read straight from text, as the platform's answers are, so numbers keep
  // the form they were sent in.
  const struct {
    // Strings, keys included, stand in single quotes, so an inner single quote and a backslash are
    // escaped. Control characters come out as visible escapes, for example ESC as \x1b, while
    // letters such as ü stay as they are. The 30-digit number fits neither a 64-bit integer nor a
    // double exactly, so its digits must be carried over as text.
    const char* in;
    std::string out;
  } cases[] = {
      {R"({"maxRequestsPerDay": 100})", "{'maxRequestsPerDay': 100}"},
      {R"({"allowedCIDRs": ["10.0.0.0/8", "::1/128"], "allowedHttpMethods": []})",
       "{'allowedCIDRs': ['10.0.0.0/8', '::1/128'], 'allowedHttpMethods': []}"},
      {R"({"a": true, "b": false, "c": null, "d": 1.5, "e": -3})", "{'a': True, 'b': False, 'c': None, 'd': 1.5, 'e': -3}"},
      {R"({"nested": {"x": [1, {"y": "z"}]}, "empty": {}})", "{'nested': {'x': [1, {'y': 'z'}]}, 'empty': {}}"},
      {R"({"q": "it's", "b": "a\\b"})", R"({'q': 'it\'s', 'b': 'a\\b'})"},
      {R"({"it's": "x"})", R"({'it\'s': 'x'})"},
      {R"({"ctl": "a\nb\tc\u001b[31md"})", R"({'ctl': 'a\nb\tc\x1b[31md'})"},
      {R"({"big": 123456789012345678901234567890})", "{'big': 123456789012345678901234567890}"},
      {R"(["Provider/gone", "ModelProvider/old"])", "['Provider/gone', 'ModelProvider/old']"},
      {R"({"ünï": "cödé"})", "{'ünï': 'cödé'}"},
  };
  for (const auto& c : cases) {
    const JsonDoc doc = JsonDoc::from(c.in);
    // Ends the whole test at the first text that does not parse, because the root is used right
    // after.
    ASSERT_TRUE(doc.ok()) << c.in;
    EXPECT_EQ(render_inline(doc.root()), c.out) << c.in;
  }
}

TEST(AccessKeyDetail, EveryLineWhenEverythingIsThere) {
  const Json key = Json::parse(R"({
    "name": "ci-bot", "namespace": "team-a", "description": "CI bot",
    "providers": ["github", "notion"], "modelProviders": ["anthropic"],
    "expiresAt": "2026-07-01T00:00:00Z",
    "limits": {"maxRequestsPerDay": 100},
    "restrictions": {"allowedCIDRs": ["10.0.0.0/8"], "allowedMcpTools": ["search"]},
    "revoked": true, "requestsToday": 12, "tokensToday": 3400,
    "danglingRefs": ["Provider/notion"]
  })");
  // Values start at the same column: each label is padded to 16 characters, which is
  // "modelProviders:" with its 15 and one blank. In the danglingRefs line the colour starts after
  // the two blanks of the indent and covers label and value.
  EXPECT_EQ(render_access_key(key, "ci-bot"),
            c(BOLD, "AccessKey/ci-bot") + " (namespace: team-a)\n" +
                "  description:    CI bot\n"
                "  providers:      github, notion\n"
                "  modelProviders: anthropic\n"
                "  expiresAt:      2026-07-01T00:00:00Z\n"
                "  limits:         {'maxRequestsPerDay': 100}\n"
                "  restrictions:   {'allowedCIDRs': ['10.0.0.0/8'], 'allowedMcpTools': ['search']}\n"
                "  revoked:        True\n"
                "  requestsToday:  12\n"
                "  tokensToday:    3400\n"
                "  " + c(YELLOW, "danglingRefs:   ['Provider/notion']") + "\n");
}

TEST(AccessKeyDetail, OnlyTheHeadBindingsAndRevokedForABareKey) {
  // Empty strings, lists and maps, and a null counter, are all treated as absent and give no line.
  // The two binding lines are the exception and show "-", and a missing "revoked" reads as False.
  const Json bare = Json::parse(R"({"name": "k", "namespace": "ns", "providers": [], "modelProviders": [],
    "description": "", "expiresAt": "", "limits": {}, "restrictions": {}, "danglingRefs": [],
    "requestsToday": null})");
  const std::string expected = c(BOLD, "AccessKey/k") + " (namespace: ns)\n" +
                               "  providers:      -\n"
                               "  modelProviders: -\n"
                               "  revoked:        False\n";
  EXPECT_EQ(render_access_key(bare, "k"), expected);
  // Zero counters are still counters.
  const Json counted = Json::parse(R"({"name": "k", "namespace": "ns", "requestsToday": 0})");
  // Null hides the counter above and 0 shows it here, so the view must test for presence, not for
  // a true value.
  EXPECT_EQ(render_access_key(counted, "k"), expected + "  requestsToday:  0\n");
  // A key whose record lacks its name is shown under the name asked for.
  EXPECT_EQ(render_access_key(Json::object(), "asked").rfind(c(BOLD, "AccessKey/asked") + " (namespace: )\n", 0), 0u);
}

TEST(AccessKeyDetail, PlatformTextCannotDriveTheTerminal) {
  // The JSON escapes decode to real ESC, BEL and line break characters, so the view receives what
  // a terminal would act on: a clear-screen sequence and a window-title sequence.
  const Json key = Json::parse(R"({"name": "k\u001b[2J", "namespace": "n", "description": "a\u001b]0;x\u0007",
    "providers": ["p\nq"]})");
  const std::string shown = render_access_key(key, "k");
  // Looks for ESC together with what follows it, since the view writes ESC itself for its own
  // colours.
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos);
  // The line break inside the provider name becomes a blank. Left in, it would let a name start a
  // line of its own that looks like part of the view.
  EXPECT_NE(shown.find("  providers:      p q\n"), std::string::npos);
}

TEST(AccessKeyList, EmptyAnswers) {
  const std::string none = c(DIM, "No AccessKeys found.") + "\n";
  EXPECT_EQ(render_access_key_list(Json::array()), none);
  // A null answer is shown like an empty list, not as an error.
  EXPECT_EQ(render_access_key_list(nullptr), none);
}

TEST(AccessKeyList, HeaderRuleAndRowsWithLongValuesUncut) {
  // The second name has 40 characters, more than its column of 28, and lacks modelProviders
  // altogether.
  const Json keys = Json::parse(R"([
    {"name": "ci-bot", "namespace": "team-a", "providers": ["github", "notion"], "modelProviders": ["anthropic"],
     "revoked": false},
    {"name": "a-very-long-access-key-name-of-40-chars!", "namespace": "ns", "providers": [], "revoked": true}
  ])");
  // The columns are 28, 14, 26 and 18 wide with one blank between them: "ci-bot" is 6 plus 22. A
  // longer value is not cut and pushes the rest of its row to the right. Lists are joined with a
  // bare comma here, but with a comma and a blank in the detail view.
  const std::string expected =
      c(DIM, "NAME" + sp(24) + " NAMESPACE" + sp(5) + " PROVIDERS" + sp(17) + " MODEL-PROVIDERS" + sp(3) + " REVOKED") +
      "\n" + c(GRAY, rule(100)) + "\n" +
      c(WHITE, "ci-bot" + sp(22)) + " team-a" + sp(8) + " github,notion" + sp(13) + " anthropic" + sp(9) + " no\n" +
      c(WHITE, "a-very-long-access-key-name-of-40-chars!") + " ns" + sp(12) + " -" + sp(25) + " -" + sp(17) + " yes\n";
  EXPECT_EQ(render_access_key_list(keys), expected);
}

TEST(TokenViews, CreateAndRotatePrintTheTokenOnce) {
  // The token is read from rawKey, and the create and rotate views both take it from an answer of
  // this shape.
  const Json answer = Json::parse(R"({"name": "k", "rawKey": "kiv_ak_s3cr3t"})");
  EXPECT_EQ(render_creating("k"), "Creating AccessKey/" + c(BOLD, "k") + "...\n");
  EXPECT_EQ(render_created("k", answer), c(GREEN, "✓") + " AccessKey/" + c(BOLD, "k") + " created.\n\n  " +
                                             c("\x1b[33m\x1b[1m", "Save this token now — it is shown only once:") +
                                             "\n\n    kiv_ak_s3cr3t\n\n");
  EXPECT_EQ(render_rotated("k", answer), c(GREEN, "✓") + " AccessKey/" + c(BOLD, "k") + " rotated.\n\n  " +
                                             c("\x1b[33m\x1b[1m", "New token (shown once):") + "\n\n    kiv_ak_s3cr3t\n\n");
  // An answer without the token prints an empty token line.
  const std::string without = render_created("k", Json::object());
  // The four blanks of the indent stay even with no token behind them.
  const std::string tail = "only once:" + std::string(RESET) + "\n\n    \n\n";
  // Compares only the end of the text. The subtraction relies on the output being at least as long
  // as the tail; otherwise it wraps round and substr throws.
  EXPECT_EQ(without.substr(without.size() - tail.size()), tail);
  EXPECT_EQ(render_done("k", "revoked"), c(GREEN, "✓") + " AccessKey/" + c(BOLD, "k") + " revoked.\n");
}

}  // namespace
}  // namespace kiv
