// `kiv apply -f` against the fake platform: documents posted one by one as
// YAML, content files inlined from the manifest's folder, --name, standard
// input, the answers reported, and manifests or content files that cannot be
// read (nothing sent).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

using namespace expected;

// Builds the expected stdout line for one accepted document. The action is the word from the
// platform's answer, or "applied" when the answer carries none, as with the second document of the
// first test.
std::string applied(const std::string& name, const std::string& action) {
  return GREEN + "✓" + RESET + " " + BOLD + name + RESET + " " + action + ".\n";
}

// Bodies posted to /apply, in the order the fake platform recorded them. Comparing the whole
// vector checks the number and the order of the documents as well as their text.
std::vector<std::string> bodies(const FakePlatform& platform) {
  std::vector<std::string> b;
  for (const auto& r : platform.requests("/apply")) b.push_back(r.body);
  return b;
}

// GoogleTest builds a new fixture for each test, so recorded requests, routes and the logged-in
// home never carry over from one test to another.
class Apply : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform, "tok-1"); }
  // Answers each document in turn with the next of `answers`.
  void answer(std::vector<Json> answers) {
    // The lambda isn't mutable, so its own captures are const when it runs. The counter sits
    // behind a shared pointer so that it can advance, outlive this call and stay common to any
    // copies of the handler. With two answers, the first two posts take index 0 and 1, and a third
    // makes at() throw instead of reading past the end.
    auto next = std::make_shared<std::size_t>(0);
    platform.handler("POST", "/apply", [answers = std::move(answers), next](const Request&) {
      return Response::json(answers.at((*next)++));
    });
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(Apply, DocumentsFromAFileWithContentFilesFromItsFolder) {
  const fs::path dir = home.path() / "agents";
  // CRLF must become LF, and the blank lines at the end must vanish. The blank line in the middle
  // stays and comes out as six spaces, the indentation of its block.
  write_file(dir / "prompts" / "system.md", "You are the digest agent.\r\n\r\nBe brief.\r\n\r\n\r\n");
  // A carriage return on its own also ends a line, so this content is sent as two lines.
  write_file(dir / "notes.md", "lone\rcarriage\r");
  // The manifest itself has CRLF line ends. Its AgentWorkload goes out as kind Agent with "type:
  // service" as the first entry under spec, while the Memory document gets no such line. One
  // content path is bare and the other quoted, and the blank document after the last separator
  // must not be posted.
  write_file(dir / "digest.yaml",
        "kind: AgentWorkload\r\n"
        "metadata:\r\n"
        "  name: digest\r\n"
        "spec:\r\n"
        "  system:\r\n"
        "    contentFile: ./prompts/system.md\r\n"
        "---\r\n"
        "kind: Memory\r\n"
        "metadata:\r\n"
        "  name: notes\r\n"
        "spec:\r\n"
        "  seed:\r\n"
        "    contentFile: \"notes.md\"\r\n"
        "---\r\n"
        "\r\n");
  answer({{{"name", "digest"}, {"action", "created"}}, {{"name", "notes"}}});
  // Run from elsewhere: content files are found beside the manifest.
  fs::create_directories(home.path() / "elsewhere");
  // The manifest path is relative to the working directory, but the content paths are relative to
  // the manifest. Neither content file exists under "elsewhere", so resolving them against the
  // working directory would fail.
  const auto r = run_kiv(home, {"apply", "-f", "../agents/digest.yaml"}, {.cwd = home.path() / "elsewhere"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Applying ../agents/digest.yaml...\n" + applied("digest", "created") + applied("notes", "applied"));
  EXPECT_EQ(r.err, "");
  // The contentFile key stands at four spaces, so "content: |" takes its place there and the text
  // is indented to six.
  EXPECT_EQ(bodies(platform), (std::vector<std::string>{
                                  "kind: Agent\n"
                                  "metadata:\n"
                                  "  name: digest\n"
                                  "spec:\n"
                                  "  type: service\n"
                                  "  system:\n"
                                  "    content: |\n"
                                  "      You are the digest agent.\n"
                                  "      \n"
                                  "      Be brief.\n",
                                  "kind: Memory\n"
                                  "metadata:\n"
                                  "  name: notes\n"
                                  "spec:\n"
                                  "  seed:\n"
                                  "    content: |\n"
                                  "      lone\n"
                                  "      carriage\n",
                              }));
  for (const auto& req : platform.requests("/apply")) {
    EXPECT_EQ(req.target, "/apply");  // no namespace query
    EXPECT_EQ(req.header("Content-Type"), "application/yaml");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-1");
  }
}

TEST_F(Apply, NameReplacesOnlyTheFirstNameLine) {
  // The first name has the value "name", the same word as its key. A plain text replacement of the
  // old value would hit the key and spoil the line.
  write_file(home.path() / "two.yaml",
        "kind: Agent\nmetadata:\n  name: name\n---\nkind: Agent\nmetadata:\n  name: second\n");
  answer({{{"name", "my-override"}, {"action", "configured"}}, {{"name", "second"}, {"action", "unchanged"}}});
  const auto r = run_kiv(home, {"apply", "-f", "two.yaml", "--name", "my-override"});
  ASSERT_EQ(r.status, 0) << r;
  // The override is used up by the first document. The second keeps its own name, so --name works
  // once per run and not once per document.
  EXPECT_EQ(bodies(platform), (std::vector<std::string>{"kind: Agent\nmetadata:\n  name: my-override\n",
                                                        "kind: Agent\nmetadata:\n  name: second\n"}));
  EXPECT_EQ(r.out, "Applying two.yaml...\n" + applied("my-override", "configured") + applied("second", "unchanged"));
}

TEST_F(Apply, FromStandardInput) {
  answer({{{"name", "bot"}, {"action", "created"}}});
  // With "-" the progress line says "stdin" in place of a path. AgentDefinition is sent as Agent
  // too, but without the added type line that AgentWorkload gets.
  const auto r = run_kiv(home, {"apply", "-f", "-"},
                         {.stdin_data = "kind: AgentDefinition\nmetadata:\n  name: bot\nspec:\n  image: x\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Applying stdin...\n" + applied("bot", "created"));
  EXPECT_EQ(bodies(platform), (std::vector<std::string>{"kind: Agent\nmetadata:\n  name: bot\nspec:\n  image: x\n"}));
}

TEST_F(Apply, AContentFileCannotBeResolvedFromStandardInput) {
  // The content file is looked up before anything is announced, so stdout stays empty. The quotes
  // around the path in the YAML don't reach the message, which shows just one pair.
  const auto r = run_kiv(home, {"apply", "-f", "-"},
                         {.stdin_data = "kind: Agent\nspec:\n  system:\n    contentFile: 'prompt.md'\n"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED +
                       "Error: contentFile 'prompt.md' cannot be used when reading YAML from stdin (no base directory "
                       "to resolve against)" +
                       RESET + "\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Apply, ARefusedDocumentEndsTheRunAfterReportingWhatWasApplied) {
  write_file(home.path() / "three.yaml", "metadata:\n  name: a\n---\nmetadata:\n  name: b\n---\nmetadata:\n  name: c\n");
  // Chooses the answer by the body rather than by a counter, so document b is the one refused. The
  // detail of the 422 answer becomes the error text.
  platform.handler("POST", "/apply", [](const Request& req) {
    if (req.body.find("name: b") != std::string::npos)
      return Response::json({{"detail", "Invalid manifest: spec is required"}}, 422);
    return Response::json({{"name", "a"}, {"action", "created"}});
  });
  const auto r = run_kiv(home, {"apply", "-f", "three.yaml"});
  // One refusal makes the whole run fail, yet the line for document a stays on stdout because it
  // really was applied.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Applying three.yaml...\n" + applied("a", "created"));
  EXPECT_EQ(r.err, RED + "Error: Invalid manifest: spec is required" + RESET + "\n");
  EXPECT_EQ(bodies(platform).size(), 2u);  // the third document is not sent
}

TEST_F(Apply, ManifestsAndContentFilesThatCannotBeReadSendNothing) {
  const fs::path dir = home.path();
  // The bytes 0xff and 0xfe never occur in UTF-8.
  write_file(dir / "binary.yaml", "name: \xff\xfe\n");
  fs::create_directories(dir / "folder.yaml");
  write_file(dir / "bad-content.yaml", "spec:\n  contentFile: missing.md\n");
  // The expected error is about the bytes and not about a missing file, so the tilde must have led
  // to bin.md in the test's home.
  write_file(dir / "binary-content.yaml", "spec:\n  contentFile: ~/bin.md\n");
  // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte.
  write_file(dir / "bin.md", "\xc3\x28");
  write_file(dir / "dir-content.yaml", "spec:\n  contentFile: folder.yaml\n");
  // An empty -f value counts as missing and ends with status 1, whereas leaving the option out
  // ends with status 2, as the last test shows. The create rows expect the same messages as their
  // apply counterparts.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"apply", "-f", "missing.yaml"}, "Error: cannot read 'missing.yaml': No such file or directory"},
      {{"apply", "-f", "folder.yaml"}, "Error: cannot read 'folder.yaml': Is a directory"},
      {{"apply", "-f", "binary.yaml"}, "Error: cannot read 'binary.yaml': not valid UTF-8 text"},
      {{"apply", "-f", "bad-content.yaml"}, "Error: contentFile 'missing.md' not readable: No such file or directory"},
      {{"apply", "-f", "binary-content.yaml"}, "Error: contentFile '~/bin.md' not readable: not valid UTF-8 text"},
      {{"apply", "-f", "dir-content.yaml"}, "Error: contentFile 'folder.yaml' not readable: Is a directory"},
      {{"apply", "-f", ""}, "Error: -f <file> is required"},
      {{"create", "-f", "missing.yaml"}, "Error: cannot read 'missing.yaml': No such file or directory"},
      {{"create", "-f", "bad-content.yaml"}, "Error: contentFile 'missing.md' not readable: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, RED + c.err + RESET + "\n") << r;
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    write_file(dir / "locked.yaml", "metadata:\n  name: x\n");
    fs::permissions(dir / "locked.yaml", fs::perms::none);
    const auto r = run_kiv(home, {"apply", "-f", "locked.yaml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, RED + "Error: cannot read 'locked.yaml': Permission denied" + RESET + "\n");
  }
  // Covers every run above at once, since the requests are never cleared in between.
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Apply, TheFileOptionIsRequired) {
  const auto r = run_kiv(home, {"apply"});
  // A command line without -f is a usage error, told apart by status 2 from the status 1 of a file
  // that can't be read.
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
