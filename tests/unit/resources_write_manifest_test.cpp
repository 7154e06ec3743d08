// The line-oriented manifest rewrites: content-file lines and their blocks,
// where content files are found, the first name line, the kind, document
// separators and legacy kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "commands/resources/manifest.hpp"
#include "support/in_process.hpp"

namespace kiv {
namespace {

// ── content-file lines ───────────────────────────────────────────────────

TEST(ContentFileLine, WhatMatchesAndWhatThePathIs) {
  // The indent is a run of spaces and tabs, and the path is a single run without white space. One
  // quote comes off each end independently, whether or not the two match: "open.md loses its only
  // quote, and "x"" loses the first and the last and keeps x". White space inside the path makes
  // the line no match, even between quotes.
  const struct {
    const char* line;
    const char* indent;  // nullptr: not a content-file line
    const char* path;
  } cases[] = {
      {"    contentFile: ./prompts/system.md", "    ", "./prompts/system.md"},
      {"contentFile: a.md", "", "a.md"},
      {"\t contentFile:\ta.md \t", "\t ", "a.md"},
      {"  contentFile: 'quoted.md'", "  ", "quoted.md"},
      {"  contentFile: \"quoted.md\"  ", "  ", "quoted.md"},
      {"  contentFile: \"open.md", "  ", "open.md"},
      {"  contentFile: close.md'", "  ", "close.md"},
      {"  contentFile:x.md", "  ", "x.md"},
      {"  contentFile: a\"b.md", "  ", "a\"b.md"},
      {"  contentFile: \"x\"\"", "  ", "x\""},
      {"  contentFile: ~/notes/plan.md", "  ", "~/notes/plan.md"},
      {"  contentFile: dir/ünïcode.md", "  ", "dir/ünïcode.md"},
      // Not content-file lines: they stay as they are.
      {"  contentFile: my prompt.md", nullptr, nullptr},
      {"  contentFile: \"my prompt.md\"", nullptr, nullptr},
      {"  - contentFile: x.md", nullptr, nullptr},
      {"  other: 1 contentFile: x.md", nullptr, nullptr},
      {"  contentFile:", nullptr, nullptr},
      {"  contentFile:   ", nullptr, nullptr},
      {"  contentfile: x.md", nullptr, nullptr},
      {"  contentFile: x.md\f", nullptr, nullptr},
      {"  contentFile: a\xC2\xA0" "b.md", nullptr, nullptr},  // a no-break space is white space too
  };
  for (const auto& c : cases) {
    const auto m = match_content_file_line(c.line);
    if (!c.indent) {
      EXPECT_FALSE(m) << c.line;
      // A row without an indent has no match to look into, so the comparisons below are skipped.
      continue;
    }
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->indent, c.indent) << c.line;
    EXPECT_EQ(m->path, c.path) << c.line;
  }
}

TEST(ContentBlock, IndentsEveryLineAndDropsTrailingBlankLines) {
  // Text lines get the key's indent plus two spaces, so an indent of four puts them at six. Blank
  // lines inside the text get that indent as well, while those at the end are dropped. A block
  // with text ends without a line feed; a file that is empty or all blank leaves the header line
  // with its line feed.
  const struct {
    const char* indent;
    const char* file;
    const char* block;
  } cases[] = {
      {"    ", "line one\nline two\n", "    content: |\n      line one\n      line two"},
      {"    ", "a\n\n\tb\n  \n\n\n", "    content: |\n      a\n      \n      \tb"},  // blank inside kept
      {"", "no line end", "content: |\n  no line end"},
      {"  ", "", "  content: |\n"},
      {"  ", "\n \n\t\n", "  content: |\n"},
      {"  ", "  indented\n", "  content: |\n      indented"},
      {"\t", "x: \"quoted\" 'too'\n", "\tcontent: |\n\t  x: \"quoted\" 'too'"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_block(c.indent, c.file), c.block) << c.file;
}

TEST(ResolveContentFiles, ReplacesEveryLineInOnePassKeepingTheLineEnds) {
  const std::map<std::string, std::string> files = {
      {"./prompts/system.md", "You are helpful.\n\nBe brief.\n\n\n"},
      {"rules.md", "contentFile: nested.md\n"},  // inserted text is not scanned again
      {"empty.md", ""},
  };
  // Records the paths in the order they are read, which shows that the quotes are off before the
  // reader sees them.
  std::vector<std::string> asked;
  // files.at throws for a path that is not in the map, so reading list.md or nested.md would fail
  // the test.
  auto read = [&](const std::string& path) {
    asked.push_back(path);
    return files.at(path);
  };
  const std::string manifest =
      "kind: Agent\n"
      "spec:\n"
      "  system:\n"
      "    contentFile: ./prompts/system.md\n"
      "  rules:\n"
      "    contentFile: 'rules.md'\n"
      "  - contentFile: list.md\n"
      "  notes:\n"
      "    contentFile: empty.md\n"
      "  tail: 1";
  // The line feed after a replaced line stays where it was. For empty.md the block "    content:
  // |\n" is followed by that line feed, which gives the blank line before "tail".
  EXPECT_EQ(_resolve_content_files(manifest, read),
            "kind: Agent\n"
            "spec:\n"
            "  system:\n"
            "    content: |\n"
            "      You are helpful.\n"
            "      \n"
            "      Be brief.\n"
            "  rules:\n"
            "    content: |\n"
            "      contentFile: nested.md\n"
            "  - contentFile: list.md\n"
            "  notes:\n"
            "    content: |\n"
            "\n"
            "  tail: 1");
  // One read for each replaced line, from top to bottom; the list item is not among them.
  EXPECT_EQ(asked, (std::vector<std::string>{"./prompts/system.md", "rules.md", "empty.md"}));

  // The last line without a line end gets none after its block either.
  EXPECT_EQ(_resolve_content_files("a:\n  contentFile: empty.md", read), "a:\n  content: |\n");
  EXPECT_EQ(_resolve_content_files("no content files\n", read), "no content files\n");
}

TEST(ContentFilePath, HomeThenTheManifestFolder) {
  // The home lookup is passed in, so the results do not depend on the accounts of the machine. An
  // empty user name asks for the current user's home, as in "~" or "~/notes/plan.md".
  auto home_of = [](std::string_view user) -> std::optional<std::string> {
    if (user.empty()) return "/home/me";
    // The slash at the end must not be doubled when the rest is joined: "~bob/plan.md" gives
    // /home/bob/plan.md.
    if (user == "bob") return "/home/bob/";
    // A home that is only a slash must stay one; trimming it away would turn "~root" into an empty
    // path.
    if (user == "root") return "/";
    return std::nullopt;
  };
  const struct {
    const char* path;
    const char* base;
    const char* where;
  } cases[] = {
      {"./prompts/system.md", "/home/u/agents", "/home/u/agents/./prompts/system.md"},
      {"system.md", "/home/u/agents", "/home/u/agents/system.md"},
      {"../shared/x.md", "/srv/m", "/srv/m/../shared/x.md"},
      {"/etc/prompt.md", "/home/u/agents", "/etc/prompt.md"},
      {"x.md", "/", "/x.md"},
      {"~", "/m", "/home/me"},
      {"~/notes/plan.md", "/m", "/home/me/notes/plan.md"},
      {"~bob/plan.md", "/m", "/home/bob/plan.md"},
      {"~root", "/m", "/"},
      {"~nobody-here/plan.md", "/m", "/m/~nobody-here/plan.md"},  // unknown user: left as a relative path
      {"a~/b.md", "/m", "/m/a~/b.md"},
  };
  // Paths are joined and not normalised, so "./" and "../" stay in the result. A tilde counts only
  // as the first character: "a~/b.md" is an ordinary relative path.
  for (const auto& c : cases) EXPECT_EQ(content_file_path(c.path, c.base, home_of), c.where) << c.path;
}

// ── names and kinds ──────────────────────────────────────────────────────

TEST(FirstName, TheFirstIndentedNameLineOfTheWholeText) {
  // The key needs white space before it, and that white space may include line ends, which
  // explains the blank-line row. Only the value is replaced, up to the next white space: a comment
  // after it stays, and quotes around the old name go with it. Text without such a line, or with
  // no value after the colon, comes back unchanged.
  const struct {
    const char* text;
    const char* renamed;  // with the name "my-override"
  } cases[] = {
      {"kind: Agent\nmetadata:\n  name: bot\nspec:\n  name: inner\n",
       "kind: Agent\nmetadata:\n  name: my-override\nspec:\n  name: inner\n"},
      // A name that is itself the word "name": the key stays.
      {"metadata:\n  name: name\n", "metadata:\n  name: my-override\n"},
      // The second document's name is not touched.
      {"metadata:\n  name: a\n---\nmetadata:\n  name: b\n", "metadata:\n  name: my-override\n---\nmetadata:\n  name: b\n"},
      // Top level without indent: no name line...
      {"name: top\n", "name: top\n"},
      // ...unless a blank line above it lets the match start there.
      {"kind: X\n\nname: top\n", "kind: X\n\nname: my-override\n"},
      // White space after the colon may run over the line end.
      {"metadata:\n  name:\n    spaced\n", "metadata:\n  name:\n    my-override\n"},
      {"\tname:\t\"quoted\" # note\n", "\tname:\tmy-override # note\n"},
      {"  displayName: x\n  - name: y\n  nickname: z\n", "  displayName: x\n  - name: y\n  nickname: z\n"},
      {"  name:", "  name:"},
      {"  name:   \n\n", "  name:   \n\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_first_name(c.text, "my-override"), c.renamed) << c.text;
  EXPECT_FALSE(find_first_name("kind: Memory\nspec: {}\n"));
  const auto span = find_first_name("metadata:\n  name: bot\n");
  ASSERT_TRUE(span);
  // "metadata:\n" takes 10 characters and "  name: " takes 8, so the value starts at offset 18.
  EXPECT_EQ(span->pos, 18u);
  EXPECT_EQ(span->len, 3u);
}

TEST(FirstName, ALongRunOfBlankLinesIsScannedOnce) {
  // White space before the key may span lines, so each blank line is a possible start of a match.
  // A scan that began again at each of them would take about 200000 * 200000 / 2 steps, which is
  // 20 billion.
  std::string text(200000, '\n');
  text += " \n  name: far\n";
  // Skips the long run and compares only what follows it, so a failure does not print 200000 blank
  // lines.
  EXPECT_EQ(replace_first_name(text, "x").substr(200000), " \n  name: x\n");
}

// The key must start its line, so an indented "kind" is passed over even when it comes first. The
// value may stand on the next line and ends at white space, which leaves "# c" out. A key with
// nothing but white space after it counts as no kind at all.
TEST(ManifestKind, TheValueAfterTheFirstTopLevelKind) {
  EXPECT_EQ(manifest_kind("apiVersion: v1\nkind: Agent\nmetadata: {}\n"), "Agent");
  EXPECT_EQ(manifest_kind("kind:\n  Memory\n"), "Memory");
  EXPECT_EQ(manifest_kind("  kind: Nested\nkind: Skill # c\n"), "Skill");
  EXPECT_EQ(manifest_kind("spec:\n  kind: Nested\n"), std::nullopt);
  EXPECT_EQ(manifest_kind("kind:   "), std::nullopt);
  EXPECT_EQ(manifest_kind(""), std::nullopt);
}

TEST(ManifestKind, DisplayWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"AgentWorkload", "agent"}, {"Agent", "agent"},       {"ModelBinding", "model"},
      {"Provider", "provider"},   {"Memory", "memory"},     {"ModelProvider", "modelprovider"},
      {"unknown", "unknown"},     {"SKILL", "skill"},
  };
  // AgentWorkload and ModelBinding are shortened to "agent" and "model"; the other rows are just
  // lower-cased, including a kind that is not known.
  for (const auto& [kind, word] : cases) EXPECT_EQ(kind_display_word(kind), word) << kind;
  EXPECT_EQ(capitalised("agent"), "Agent");
  EXPECT_EQ(capitalised("modelprovider"), "Modelprovider");
  // The rest of the word is lowered as well, not just the first letter raised.
  EXPECT_EQ(capitalised("mEMORY"), "Memory");
  EXPECT_EQ(capitalised(""), "");
}

// A lone quote character is not a pair, so it stays as text. Two quotes with nothing between them
// give an empty text that still remembers its quote.
TEST(Scalars, QuotesComeOffAsAMatchingPairOnly) {
  const struct {
    const char* value;
    const char* text;
    char quote;
  } cases[] = {
      {"bot", "bot", 0},         {"\"bot\"", "bot", '"'}, {"'bot'", "bot", '\''}, {"\"bot'", "\"bot'", 0},
      {"\"", "\"", 0},           {"''", "", '\''},       {"a\"b\"", "a\"b\"", 0},
  };
  for (const auto& c : cases) {
    const Scalar s = split_quotes(c.value);
    EXPECT_EQ(s.text, c.text) << c.value;
    EXPECT_EQ(s.quote, c.quote) << c.value;
    // Putting the quotes back must give the exact input, so a name can be changed between the two
    // calls without changing its quoting style.
    EXPECT_EQ(with_quotes(s), c.value) << c.value;
  }
}

// The suffix has to go inside the quotes: "bot" becomes "bot-" and six characters, then the
// closing quote. Appending it to the raw value would put it after the closing quote.
TEST(CreateFromManifest, AQuotedAgentNameKeepsItsQuotesAroundTheSuffix) {
  testing_run::InProcess k;
  k.login();
  std::ofstream(k.home() / "a.yaml") << "kind: Agent\nmetadata:\n  name: \"bot\"\n";
  k.http.json("POST", "/apply", "{}");
  ASSERT_EQ(k.run({"create", "-f", (k.home() / "a.yaml").string()}), 0) << k.err();
  const std::string body = k.http.requests().at(0).body;
  // regex_match must fit the whole body, so this also shows that nothing but the name has changed.
  EXPECT_TRUE(std::regex_match(body, std::regex("kind: Agent\nmetadata:\n  name: \"bot-[a-z0-9]{6}\"\n"))) << body;
  // Four characters of "bot-" and six of the suffix make 10. The suffix is random, so the expected
  // output is built from the request.
  const std::string id = body.substr(body.find("bot-"), 10);
  // The messages show the name without its quotes, although the request carries them.
  EXPECT_NE(k.out().find("Creating agent \x1b[1m" + id + "\x1b[0m from "), std::string::npos) << k.out();
  EXPECT_NE(k.out().find(" Agent \x1b[1m" + id + "\x1b[0m created."), std::string::npos) << k.out();
}

// ── documents ────────────────────────────────────────────────────────────

TEST(SplitDocuments, AtSeparatorLinesDroppingBlankDocuments) {
  // A separator is three dashes at the start of a line with only spaces or tabs after them. A
  // fourth dash, an indent or a comment makes it ordinary text. The line feed before a separator
  // stays with its document, and documents of white space alone are dropped.
  const struct {
    const char* text;
    std::vector<std::string> docs;
  } cases[] = {
      {"a: 1\n---\nb: 2\n---\n", {"a: 1\n", "b: 2\n"}},
      {"---\na: 1\n---   \t\n\n  \n---\nb: 2", {"a: 1\n", "b: 2"}},
      {"a: 1\n----\nb: 2\n", {"a: 1\n----\nb: 2\n"}},
      {"a: 1\n --- \nb: |\n  ---x\n", {"a: 1\n --- \nb: |\n  ---x\n"}},
      {"a: 1\n--- # comment\n", {"a: 1\n--- # comment\n"}},
      {"\n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_documents(c.text), c.docs) << c.text;
}

// Two steps for AgentWorkload: the kind line is written anew, which also tidies
// "kind:AgentWorkload  ", then "  type: service" goes in below the first top-level spec line. The
// second step is left out when an indented "type: service" line is already there or no spec line
// exists. A spec line that ends the text without a line feed gets one before the new line and none
// after it.
TEST(LegacyKinds, RewrittenDocumentByDocument) {
  const struct {
    const char* doc;
    const char* sent;
  } cases[] = {
      // AgentWorkload with a spec line: kind renamed and the type inserted after spec.
      {"kind: AgentWorkload\nmetadata:\n  name: bot\nspec:\n  image: x\n",
       "kind: Agent\nmetadata:\n  name: bot\nspec:\n  type: service\n  image: x\n"},
      // Already says it is a service: only the kind changes.
      {"kind: AgentWorkload\nspec:\n  type: service\n", "kind: Agent\nspec:\n  type: service\n"},
      {"kind:AgentWorkload  \nspec:  \n\ttype:service \n", "kind: Agent\nspec:  \n\ttype:service \n"},
      // No spec line: no type line.
      {"kind: AgentWorkload\nmetadata:\n  name: bot\n", "kind: Agent\nmetadata:\n  name: bot\n"},
      // Only the first top-level spec line; an indented one does not count.
      {"kind: AgentWorkload\nx:\n  spec:\nspec:\nspec:\n", "kind: Agent\nx:\n  spec:\nspec:\n  type: service\nspec:\n"},
      // A top-level "type: service" is not the indented line looked for.
      {"kind: AgentWorkload\ntype: service\nspec:\n", "kind: Agent\ntype: service\nspec:\n  type: service\n"},
      {"kind: AgentWorkload\nspec:", "kind: Agent\nspec:\n  type: service"},
      // AgentDefinition: renamed, nothing inserted.
      {"kind: AgentDefinition\nspec:\n  x: 1\n", "kind: Agent\nspec:\n  x: 1\n"},
      // Other kinds and near misses pass unchanged.
      {"kind: Agent\nspec:\n  x: 1\n", "kind: Agent\nspec:\n  x: 1\n"},
      {"kind: AgentWorkloads\nspec:\n", "kind: AgentWorkloads\nspec:\n"},
      {"  kind: AgentWorkload\nspec:\n", "  kind: AgentWorkload\nspec:\n"},
      {"kind: Memory\n", "kind: Memory\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_legacy_kind(c.doc), c.sent) << c.doc;
}

TEST(ShortId, SixCharactersFromLowerCaseLettersAndDigits) {
  const std::regex shape("[a-z0-9]{6}");
  std::set<std::string> seen;
  for (int k = 0; k < 50; ++k) {
    const std::string id = _generate_short_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // Asks only that the ids are not all the same. Repeats are allowed, since the ids are random
  // among 36^6, about 2.2 billion, and a stricter check could fail by chance.
  EXPECT_GT(seen.size(), 1u);
}

// ── line ends, end to end in process ─────────────────────────────────────

TEST(ApplyLineEnds, CrLfAndLoneCrBecomeLineFeedsBeforeAnyRewrite) {
  testing_run::InProcess k;
  k.login();
  std::filesystem::create_directories(k.home() / "m");
  // Binary mode keeps the carriage returns as written on every platform.
  std::ofstream(k.home() / "m" / "p.md", std::ios::binary) << "one\rtwo\r\n\r\n";
  std::ofstream(k.home() / "m" / "a.yaml", std::ios::binary)
      << "kind: AgentWorkload\r\nmetadata:\r  name: a\r\nspec:\r\n  p:\r\n    contentFile: p.md\r\n---\r\n";
  k.http.json("POST", "/apply", R"({"name": "b", "action": "created"})");
  // The --name option replaces the "a" of the manifest, which is on a line of its own only once
  // the lone carriage return has become a line feed.
  ASSERT_EQ(k.run({"apply", "-f", (k.home() / "m" / "a.yaml").string(), "--name", "b"}), 0) << k.err();
  // The separator at the end of the manifest opens an empty document, which must not be sent as a
  // second request.
  ASSERT_EQ(k.http.requests().size(), 1u);
  // All the rewrites meet here: line ends, name, kind with the inserted type, and the content
  // file. p.md reads as "one", "two" and a blank line after its line ends are changed, and the
  // block drops the blank one.
  EXPECT_EQ(k.http.requests()[0].body,
            "kind: Agent\nmetadata:\n  name: b\nspec:\n  type: service\n  p:\n    content: |\n      one\n      two\n");

  // The same from standard input.
  testing_run::InProcess piped;
  piped.login();
  piped.http.json("POST", "/apply", R"({"name": "x"})");
  // "\r\r\n" is a lone carriage return and then a CR LF pair, so it becomes two line feeds, not
  // one or three.
  ASSERT_EQ(piped.run({"apply", "-f", "-"}, "metadata:\r\n  name: x\r\r\n"), 0) << piped.err();
  EXPECT_EQ(piped.http.requests()[0].body, "metadata:\n  name: x\n\n");
  // The answer carries no "action", and the line then says "applied".
  EXPECT_EQ(piped.out(), "Applying stdin...\n\x1b[32m✓\x1b[0m \x1b[1mx\x1b[0m applied.\n");
}

// A stream that only reads lines gets the whole input line by line.
TEST(ReadAll, TheLineByLineFallbackEndsEveryLine) {
  // Leaves read_all as Io defines it, so the test runs the base class's version on top of
  // read_line.
  class LinesOnly final : public Io {
   public:
    bool stdin_is_tty() const override { return false; }
    bool stdout_is_tty() const override { return false; }
    std::optional<std::string> read_line(std::string_view, bool) override {
      // Only nullopt ends the input. The empty second line is a line like the others and must not
      // stop the reading.
      if (next_ == lines_.size()) return std::nullopt;
      return lines_[next_++];
    }

   protected:
    void write_out(std::string_view) override {}
    void write_err(std::string_view) override {}

   private:
    std::vector<std::string> lines_{"kind: Agent", "", "x: 1"};
    std::size_t next_ = 0;
  } io;
  // The last line gets a line feed too, because read_line gives no sign of whether the input had
  // one.
  EXPECT_EQ(io.read_all(), "kind: Agent\n\nx: 1\n");
  // StringIo hands over the rest of its text as it is: read_line takes "a" with its CR LF,
  // read_all then gives "b" without an added line feed, and a further call finds nothing left.
  StringIo exact("a\r\nb");
  EXPECT_EQ(exact.read_line("", false), "a");
  EXPECT_EQ(exact.read_all(), "b");
  EXPECT_EQ(exact.read_all(), "");
}

}  // namespace
}  // namespace kiv
