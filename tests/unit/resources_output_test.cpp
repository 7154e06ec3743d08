// The YAML of -o yaml: what each kind of value becomes, and that a YAML
// reader gives back the same text for every string.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "commands/resources/output.hpp"
#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {
namespace {

std::string yaml_of(std::string_view json) {
  const JsonDoc doc = JsonDoc::from(json);
  EXPECT_TRUE(doc.ok()) << json;
  return render_yaml(doc.root());
}

TEST(RenderYaml, EachKindOfValue) {
  const struct {
    const char* json;
    const char* yaml;
  } cases[] = {
      // Texts that a reader would take for something else keep their quotes.
      {R"({"k": "123"})", "k: \"123\"\n"},
      {R"({"k": "1.10"})", "k: \"1.10\"\n"},
      {R"({"k": "-5"})", "k: \"-5\"\n"},
      {R"({"k": "true"})", "k: \"true\"\n"},
      {R"({"k": "Yes"})", "k: \"Yes\"\n"},
      {R"({"k": "off"})", "k: \"off\"\n"},
      {R"({"k": "null"})", "k: \"null\"\n"},
      {R"({"k": "~"})", "k: \"~\"\n"},
      {R"({"k": ""})", "k: \"\"\n"},
      {R"({"k": "2025-01-31"})", "k: \"2025-01-31\"\n"},
      {R"({"k": ".inf"})", "k: \".inf\"\n"},
      {R"({"k": "0x1F"})", "k: \"0x1F\"\n"},
      {R"({"k": "1_000"})", "k: \"1_000\"\n"},
      {R"({"k": "1:20"})", "k: \"1:20\"\n"},
      {R"({"k": "1e-3"})", "k: \"1e-3\"\n"},
      {R"({"y": "n"})", "\"y\": \"n\"\n"},  // the key too: a YAML 1.1 boolean
      {R"({"123": "key"})", "\"123\": key\n"},
      // Plain texts stay plain; YAML's own syntax is quoted.
      {R"({"k": "plain words"})", "k: plain words\n"},
      {R"({"k": "5d"})", "k: 5d\n"},
      {R"({"k": "0 7 * * *"})", "k: 0 7 * * *\n"},
      {R"({"k": "Zürich"})", "k: Zürich\n"},
      {R"({"k": "a: b"})", "k: \"a: b\"\n"},
      {R"({"k": "#tag"})", "k: \"#tag\"\n"},
      // Multi-line texts: a literal block where it gives the text back
      // exactly, escapes otherwise.
      {R"({"k": "one\ntwo\n"})", "k: |\n  one\n  two\n"},
      {R"({"k": "one\n  indented\n"})", "k: |\n  one\n    indented\n"},
      {R"({"k": "one\n", "z": 1})", "k: |\n  one\n\nz: 1\n"},  // a blank line ends the block
      {R"({"k": "one\ntwo"})", "k: \"one\\ntwo\"\n"},
      {R"({"k": "one\n\n"})", "k: \"one\\n\\n\"\n"},
      {R"({"k": "  lead\nx\n"})", "k: \"  lead\\nx\\n\"\n"},
      {R"({"k": "red \u001b[31m\n"})", "k: \"red \\x1b[31m\\n\"\n"},
      // Controls are escapes, never bytes.
      {R"({"k": "bell\u0007"})", "k: \"bell\\x07\"\n"},
      // Numbers as received, null, booleans, empty containers, order.
      {R"({"i": 1, "m": -5, "f": 0.5, "e": 1e300, "big": 123456789012345678901234567890})",
       "i: 1\nm: -5\nf: 0.5\ne: 1e+300\nbig: 123456789012345678901234567890\n"},
      {R"({"z": null, "a": true, "l": [], "o": {}})", "z: null\na: true\nl: []\no: {}\n"},
      {R"([{"b": 1, "a": [2, "x"]}])", "- b: 1\n  a:\n    - 2\n    - x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_of(c.json), c.yaml) << c.json;
}

TEST(RenderYaml, EveryStringReadsBackAsTheSameString) {
  for (const char* text : {"123", "true", "no", "", "one\ntwo\n", "one\ntwo", "one\n\n", "  lead\nx\n", "\ttab\n",
                           "a: b", "- item", "[x]", "{x}", "'q'", "\"dq\"", "red \x1b[31m\n", "é\nü\n", "x\r\ny\n",
                           "trailing \n", "\xe2\x80\xa8", "%tag", "@at", "`tick", "!bang", "*ref", "&anchor", "? q"}) {
    JsonValue record = JsonValue::object();
    record["k"] = text;
    const std::string yaml = yaml_of(record.dump());
    const YAML::Node back = YAML::Load(yaml);
    EXPECT_EQ(back["k"].as<std::string>(), text) << yaml;
  }
}

TEST(RenderManifest, NameAndNamespaceToMetadataObservedMembersToStatus) {
  const JsonDoc doc = JsonDoc::from(
      R"({"name": "gh", "namespace": "t", "age": "5d", "provider": "github", "lastUsedAge": "1h",
          "policy": {"allow": ["*"]}})");
  EXPECT_EQ(render_manifest(doc.root(), "Provider"),
            "kind: Provider\n"
            "metadata:\n"
            "  name: gh\n"
            "  namespace: t\n"
            "spec:\n"
            "  provider: github\n"
            "  policy:\n"
            "    allow:\n"
            "      - \"*\"\n"
            "status:\n"
            "  age: 5d\n"
            "  lastUsedAge: 1h\n");
  const JsonDoc bare = JsonDoc::from(R"({"apiVersion": "kiv.dev/v1beta2", "name": "x", "phase": "Ready"})");
  EXPECT_EQ(render_manifest(bare.root(), "Agent"),
            "apiVersion: kiv.dev/v1beta2\nkind: Agent\nmetadata:\n  name: x\nspec: {}\nstatus:\n  phase: Ready\n");
  const JsonDoc nameless = JsonDoc::from(R"({"provider": "github"})");  // left for the platform to refuse
  EXPECT_EQ(render_manifest(nameless.root(), "Provider"), "kind: Provider\nmetadata: {}\nspec:\n  provider: github\n");
}

}  // namespace
}  // namespace kiv
