// `-o json|yaml|name` of the nouns' own detail views (`kiv skill describe`,
// `kiv memory show-version`): the answer as data with the conventions of
// `kiv get`, and a refused format.
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

// Members in an order of the platform's own, and texts a reader could take
// for other types.
const char* const SKILL =
    R"({"name":"pdf-tools","description":"Fill PDFs","files":[{"path":"SKILL.md"}],"fileCount":1,"version":"1.10"})";
const char* const VERSION =
    R"({"id":"v-7","memory":"notes","path":"/prefs/a.md","operation":"update","redacted":false,)"
    R"("content":"Use British spelling.\nAlways.\n"})";

class NounOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.raw("GET", "/skills/pdf-tools", 200, {{"Content-Type", "application/json"}}, SKILL);
    platform.raw("GET", "/memories/notes/versions/v-7", 200, {{"Content-Type", "application/json"}}, VERSION);
    home.login(platform);
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(NounOutput, EachFormatPrintsTheRecordAsData) {
  const std::vector<std::string> skill = {"skill", "describe", "pdf-tools"};
  const std::vector<std::string> version = {"memory", "show-version", "notes", "v-7"};
  const struct {
    const std::vector<std::string>& command;
    const char* format;
    std::string out;
  } cases[] = {
      {skill, "json",
       "{\n"
       "  \"name\": \"pdf-tools\",\n"
       "  \"description\": \"Fill PDFs\",\n"
       "  \"files\": [\n"
       "    {\n"
       "      \"path\": \"SKILL.md\"\n"
       "    }\n"
       "  ],\n"
       "  \"fileCount\": 1,\n"
       "  \"version\": \"1.10\"\n"
       "}\n"},
      {skill, "yaml",
       "name: pdf-tools\n"
       "description: Fill PDFs\n"
       "files:\n"
       "  - path: SKILL.md\n"
       "fileCount: 1\n"
       "version: \"1.10\"\n"},
      {skill, "name", "skill/pdf-tools\n"},
      {version, "json",
       "{\n"
       "  \"id\": \"v-7\",\n"
       "  \"memory\": \"notes\",\n"
       "  \"path\": \"/prefs/a.md\",\n"
       "  \"operation\": \"update\",\n"
       "  \"redacted\": false,\n"
       "  \"content\": \"Use British spelling.\\nAlways.\\n\"\n"
       "}\n"},
      {version, "yaml",
       "id: v-7\n"
       "memory: notes\n"
       "path: /prefs/a.md\n"
       "operation: update\n"
       "redacted: false\n"
       "content: |\n"
       "  Use British spelling.\n"
       "  Always.\n"},
      // A version is named by its id within its Memory.
      {version, "name", "memory/notes/v-7\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-o", c.format});
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(NounOutput, AnUnknownFormatIsAUsageErrorBeforeAnyCall) {
  platform.allow_unused_routes();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"skill", "describe", "pdf-tools", "-o", "wide"},
                                               {"mem", "show-version", "notes", "v-7", "--output", "table"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    for (const char* format : {"json", "yaml", "name"}) EXPECT_NE(r.err.find(format), std::string::npos) << r;
  }
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
