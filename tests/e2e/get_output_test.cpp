// `kiv get ... -o json|yaml|name`: the platform's answer as data, with no
// styles, titles or hints; a refused format; and the round trip of one
// resource through `-o yaml`, an edit and `kiv apply`.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Lists the recorded requests as "METHOD target" in the order requests() returns them. The JSON
// case uses it to show that a call the styled view makes is absent.
std::vector<std::string> targets(const FakePlatform& p) {
  std::vector<std::string> t;
  for (const auto& r : p.requests()) t.push_back(r.method + " " + r.target);
  return t;
}

// Records whose member order, number-like texts and non-ASCII the output
// must keep.
Json providers() {
  // The values are picked to break a careless writer: a null that must not be dropped, "1.10"
  // which would turn into 1.1 as a number, a true that must stay a boolean, and ü, which JSON
  // output escapes and YAML output keeps.
  return Json::array({
      {{"name", "gh"}, {"provider", "github"}, {"host", nullptr}, {"age", "5d"}, {"repos", Json::array({"o/r"})}},
      {{"name", "ping"}, {"provider", "slack"}, {"version", "1.10"}, {"note", "Zürich"}, {"ready", true}},
  });
}

// A flat record whose members the YAML case expects sorted into sections: name and namespace under
// metadata; phase, age and tokensToday under status; the rest under spec. The empty list and the
// two-line text exercise `[]` and the block form.
Json agent() {
  return {{"name", "digest"},
          {"namespace", "team-a"},
          {"type", "service"},
          {"phase", "Running"},
          {"age", "2d"},
          {"models", Json::array({"claude-sonnet-4-6"})},
          {"services", Json::array()},
          {"schedule", "0 7 * * *"},
          {"tokensToday", 1200},
          {"instructions", "Read the news.\nWrite a digest.\n"}};
}

class GetOutput : public ::testing::Test {
 protected:
  // The lists and the single records are separate routes, so a test can ask for either. The agent
  // list holds one service and one task for the filter case, and the events answer is an object
  // around its list.
  void SetUp() override {
    platform.allow_unused_routes();
    platform.json("GET", "/services", providers());
    platform.json("GET", "/services/gh", providers()[0]);
    platform.json("GET", "/agents/digest", agent());
    platform.json("GET", "/agents", Json::array({agent(), {{"name", "bot"}, {"type", "task"}}}));
    platform.json("GET", "/agents/s1/events",
                  {{"events", Json::array({{{"type", "agent.message"}, {"content", "hi"}}})}});
    platform.json("GET", "/secrets/s", {{"name", "s"}, {"keys", Json::array({"token", "true"})}, {"age", "1h"}});
    platform.json("GET", "/secrets", Json::array({{{"name", "s"}, {"keys", Json::array({"token"})}}}));
    home.login(platform);
  }
  FakePlatform platform;
  KivHome home;
};

// Compares the text byte for byte, so indentation, member order and escapes are all part of the
// contract. Scripts reading this output get one array for a list, even when the platform sent an
// object with an events member.
TEST_F(GetOutput, JsonIsTheAnswerAsReceivedWithListsAsOneArray) {
  auto r = run_kiv(home, {"get", "providers", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"name\": \"gh\",\n"
            "    \"provider\": \"github\",\n"
            "    \"host\": null,\n"
            "    \"age\": \"5d\",\n"
            "    \"repos\": [\n"
            "      \"o/r\"\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"ping\",\n"
            "    \"provider\": \"slack\",\n"
            "    \"version\": \"1.10\",\n"
            "    \"note\": \"Z\\u00fcrich\",\n"
            "    \"ready\": true\n"
            "  }\n"
            "]\n");

  r = run_kiv(home, {"get", "events", "s1", "--output", "json"});  // a list the platform wraps
  EXPECT_EQ(r.out, "[\n  {\n    \"type\": \"agent.message\",\n    \"content\": \"hi\"\n  }\n]\n") << r;

  // Drops the requests of the two runs above, so that the target check below sees this run alone.
  platform.clear_requests();
  r = run_kiv(home, {"get", "agent", "digest", "-o", "json"});  // one record; the usage view is not data
  EXPECT_EQ(r.status, 0) << r;
  // 46 is the length of the expected start: 2 characters for the brace and its newline, 20 for the
  // name line with its newline, and 24 for the namespace line up to its comma.
  EXPECT_EQ(r.out.substr(0, 46), "{\n  \"name\": \"digest\",\n  \"namespace\": \"team-a\",") << r;
  EXPECT_EQ(targets(platform), std::vector<std::string>{"GET /agents/digest"});
}

// The prefix is the singular type name whatever word was typed, so `sb gh` prints provider/gh. In
// the filter row the platform still answers with both agents, so kiv itself has to drop digest,
// which is a service.
TEST_F(GetOutput, NameIsOneTypeSlashNameLinePerResource) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"get", "providers", "-o", "name"}, "provider/gh\nprovider/ping\n"},
      {{"get", "sb", "gh", "-o", "name"}, "provider/gh\n"},
      {{"get", "agents", "-o", "name"}, "agent/digest\nagent/bot\n"},
      {{"get", "agents", "--type", "task", "-o", "name"}, "agent/bot\n"},  // the filter still holds
      {{"get", "agent", "digest", "-o", "name"}, "agent/digest\n"},
      {{"get", "secret", "s", "-o", "name"}, "secret/s\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

// Two shapes come out of -o yaml: secrets as plain data, and agents or providers as manifests with
// kind, metadata, spec and status. The order of members within a section follows the record.
TEST_F(GetOutput, YamlKeepsOrderAndTypesAndGivesManifestsOfWhatApplyTakes) {
  // A secret's values never leave the platform: its record stays data.
  auto r = run_kiv(home, {"get", "secret", "s", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r;
  // The key name "true" is text, so it is quoted; bare, a YAML reader would take it for a boolean.
  // The name token needs no quotes.
  EXPECT_EQ(r.out, "name: s\nkeys:\n  - token\n  - \"true\"\nage: 1h\n");
  r = run_kiv(home, {"get", "secrets", "-o", "yaml"});
  EXPECT_EQ(r.out, "- name: s\n  keys:\n    - token\n") << r;

  r = run_kiv(home, {"get", "agent", "digest", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r;
  // The instructions end in a newline, so an empty line follows the block before status. A `|`
  // block keeps one final newline and ignores further blank lines, so the value reads back
  // unchanged. The schedule can stay unquoted because its `*` is not the first character.
  EXPECT_EQ(r.out,
            "kind: Agent\n"
            "metadata:\n"
            "  name: digest\n"
            "  namespace: team-a\n"
            "spec:\n"
            "  type: service\n"
            "  models:\n"
            "    - claude-sonnet-4-6\n"
            "  services: []\n"
            "  schedule: 0 7 * * *\n"
            "  instructions: |\n"
            "    Read the news.\n"
            "    Write a digest.\n"
            "\n"
            "status:\n"
            "  phase: Running\n"
            "  age: 2d\n"
            "  tokensToday: 1200\n");

  r = run_kiv(home, {"get", "providers", "-o", "yaml"});  // one manifest per record
  EXPECT_EQ(r.status, 0) << r;
  // The `---` stands between the two manifests, not before the first or after the last. Quotes
  // keep "1.10" a text, host stays as an explicit null, and no namespace line appears because
  // these records have none.
  EXPECT_EQ(r.out,
            "kind: Provider\n"
            "metadata:\n"
            "  name: gh\n"
            "spec:\n"
            "  provider: github\n"
            "  host: null\n"
            "  repos:\n"
            "    - o/r\n"
            "status:\n"
            "  age: 5d\n"
            "---\n"
            "kind: Provider\n"
            "metadata:\n"
            "  name: ping\n"
            "spec:\n"
            "  provider: slack\n"
            "  version: \"1.10\"\n"
            "  note: Zürich\n"
            "status:\n"
            "  ready: true\n");
}

// An unsupported format is refused with status 2 before any request, and the message must list the
// three accepted ones.
TEST_F(GetOutput, AnUnknownFormatIsAUsageErrorNamingTheFormats) {
  const auto r = run_kiv(home, {"get", "agents", "-o", "wide"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  for (const char* format : {"json", "yaml", "name"}) EXPECT_NE(r.err.find(format), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
}

// Here the format is valid but does not fit the type: metrics has no -o json, and events, which
// does take -o json, has no -o name. The message must mention -o so the user can tell which option
// was refused.
TEST_F(GetOutput, FormatsThatNameNothingAreRefusedBeforeAnyCall) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "metrics", "-o", "json"}, {"get", "events", "s1", "-o", "name"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("-o"), std::string::npos) << r;
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(GetOutput, PlatformTextWithControlsComesOutWithoutEscapeSequences) {
  // The name holds an escape sequence that sets the terminal title, ended by the bell character;
  // the provider holds colour sequences and line breaks. The same record is served singly and
  // inside a list, so both ways of writing it are covered.
  const Json hostile = {{"name", "evil\x1b]0;owned\x07"}, {"provider", "\x1b[31mred\nline\x1b[0m\n"}};
  platform.json("GET", "/services/evil", hostile);
  platform.json("GET", "/model-providers", Json::array({hostile}));
  // Three formats by two commands give six runs.
  for (const char* format : {"json", "yaml", "name"}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "provider", "evil", "-o", format},
                                                 {"get", "mp", "-o", format}}) {
      const auto r = run_kiv(home, args);
      EXPECT_EQ(r.status, 0) << r;
      // Without this, a run that printed nothing would pass the two searches below.
      EXPECT_FALSE(r.out.empty()) << format;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << format << "\n" << r.out;
      EXPECT_EQ(r.out.find('\x07'), std::string::npos) << format << "\n" << r.out;
    }
  }
}

// Takes the output of one command, changes one line and feeds it to the other. It fails if -o yaml
// writes the schedule line differently, if apply refuses the file, or if apply alters the text
// before posting it.
TEST_F(GetOutput, OneAgentRoundTripsThroughYamlAnEditAndApply) {
  platform.json("POST", "/apply", {{"name", "digest"}, {"action", "configured"}});
  auto r = run_kiv(home, {"get", "agent", "digest", "-o", "yaml"});
  ASSERT_EQ(r.status, 0) << r;
  std::string manifest = r.out;
  const std::string from = "schedule: 0 7 * * *", to = "schedule: 0 9 * * 1-5";
  // Has to stop the test: replace() throws when given the npos of a failed search.
  ASSERT_NE(manifest.find(from), std::string::npos) << manifest;
  manifest.replace(manifest.find(from), from.size(), to);
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before kiv starts.
  std::ofstream(home.path() / "digest.yaml") << manifest;

  // The name is relative while the file was written under home.path(), so this relies on run_kiv
  // starting kiv in that directory.
  r = run_kiv(home, {"apply", "-f", "digest.yaml"});
  EXPECT_EQ(r.status, 0) << r;
  const auto posted = platform.requests("/apply");
  // An assertion rather than an expectation, because posted[0] is read right after it.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, manifest);  // what apply reads is what -o yaml wrote, edit included
  EXPECT_NE(posted[0].body.find("kind: Agent\nmetadata:\n  name: digest\n"), std::string::npos);
}

// The counterpart of the escape checks above: without -o the same record goes through the styled
// view, where escape codes must be present.
TEST_F(GetOutput, WithoutTheOptionTheViewsAreUnchanged) {
  const auto r = run_kiv(home, {"get", "sb", "gh"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("Provider:"), std::string::npos) << r;
  EXPECT_NE(r.out.find('\x1b'), std::string::npos);  // styled as the views are
}

}  // namespace
}  // namespace kivtest
