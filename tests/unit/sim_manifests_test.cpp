// The simulator's reading of manifests (YAML to JSON values) and of request
// paths and queries: what every simulated endpoint relies on.
#include <gtest/gtest.h>

#include "api/router.hpp"
#include "state/yaml_json.hpp"

#include <yaml-cpp/yaml.h>

namespace kivsim {
namespace {

// Plain scalars become numbers, booleans or null where they fit. Quotes or a !!str tag keep them
// text, and so does a shape that is no number, such as 1.2.3. An exponent makes a floating-point
// number, so 1e3 is written as 1000.0.
TEST(SimYaml, ScalarsTakeTheTypesOfTheCoreSchemaAndQuotedOnesStayText) {
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: 1", R"({"a":1})"},
      {"a: -12", R"({"a":-12})"},
      {"a: 0.5", R"({"a":0.5})"},
      {"a: 1e3", R"({"a":1000.0})"},
      {"a: '1'", R"({"a":"1"})"},
      {"a: \"0.5\"", R"({"a":"0.5"})"},
      {"a: true\nb: False", R"({"a":true,"b":false})"},
      {"a: yes", R"({"a":"yes"})"},  // a text in YAML 1.2
      {"a:\nb: ~\nc: null", R"({"a":null,"b":null,"c":null})"},
      {"a: !!str 12", R"({"a":"12"})"},
      {"a: 99999999999999999999", R"({"a":1e+20})"},  // beyond 64 bits: a number still
      {"a: 1.2.3", R"({"a":"1.2.3"})"},
      {"z: 1\na: 2\nm: 3", R"({"z":1,"a":2,"m":3})"},  // the order written
      {"a: [x, 'y', 3]\nb: {c: d}", R"({"a":["x","y",3],"b":{"c":"d"}})"},
      {"text: |\n  two\n  lines\n", R"({"text":"two\nlines\n"})"},
  };
  for (const auto& c : cases) {
    const std::vector<Json> docs = yaml_documents(c.yaml);
    ASSERT_EQ(docs.size(), 1u) << c.yaml;
    // Comparing the written text, not the values, also checks the order of the keys and the
    // difference between 1 and 1.0.
    EXPECT_EQ(dump(docs[0]), c.json) << c.yaml;
  }
}

TEST(SimYaml, EmptyDocumentsAreSkippedAndBadYamlThrows) {
  // The separators make three documents, and only the middle one has content.
  EXPECT_EQ(yaml_documents("---\n---\na: 1\n---\n").size(), 1u);
  EXPECT_EQ(yaml_documents("").size(), 0u);
  EXPECT_THROW(yaml_documents("a: [1, 2\n"), YAML::Exception);
}

TEST(SimRouter, PatternsTakeOneSegmentOrTheRestAndDecodeThem) {
  Router r;
  r.add("GET", "/agents/{}", [](Call&) { return Response{}; });
  r.add("GET", "/memories/{}/entries/{*}", [](Call&) { return Response{}; });
  const struct {
    const char* method;
    const char* path;
    // found means that method and path both fit a route; known means that the path fits under some
    // method. DELETE on /agents/digest is known but not found.
    bool found, known;
    std::vector<std::string> params;
  } cases[] = {
      {"GET", "/agents/digest", true, true, {"digest"}},
      {"GET", "/agents/a%2Fb", true, true, {"a/b"}},  // an encoded "/" stays in its segment
      {"DELETE", "/agents/digest", false, true, {}},
      {"GET", "/agents", false, false, {}},
      {"GET", "/agents/digest/logs", false, false, {}},
      {"GET", "/memories/notes/entries/a.md", true, true, {"notes", "a.md"}},
      {"GET", "/memories/notes/entries/people/al%20ice.md", true, true, {"notes", "people/al ice.md"}},
      {"GET", "/memories/notes/entries", false, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> params;
    bool known = false;
    // The path is split before it is decoded, so "a%2Fb" is one segment and fits {}. {*} joins the
    // remaining segments with "/" and needs at least one.
    const auto* fn = r.find(c.method, path_segments(c.path), params, known);
    EXPECT_EQ(fn != nullptr, c.found) << c.method << " " << c.path;
    EXPECT_EQ(known, c.known) << c.method << " " << c.path;
    // The parameters are compared only after a match; what find leaves in them otherwise is not
    // laid down here.
    if (fn) {
      EXPECT_EQ(params, c.params) << c.path;
    }
  }
}

TEST(SimRouter, QueriesAreDecodedAndTheFirstOfARepeatedKeyCounts) {
  const auto q = parse_query("tail=50&follow=false&path=%2Fa+b&x=1&x=2&flag");
  EXPECT_EQ(q.at("tail"), "50");
  // Both decodings in one value: %2F becomes "/" and the plus sign a space.
  EXPECT_EQ(q.at("path"), "/a b");
  EXPECT_EQ(q.at("x"), "1");
  // A key without "=" is present with an empty value, not left out.
  EXPECT_EQ(q.at("flag"), "");
  EXPECT_TRUE(parse_query("").empty());
}

}  // namespace
}  // namespace kivsim
