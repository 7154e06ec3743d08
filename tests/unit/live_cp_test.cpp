// `kiv cp` without a container: the arguments, the quoting, the scripts, and
// the failures a run can meet before or after its one call (in process,
// against a scripted platform). Real copies through a shell are end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/common/safe_extract.hpp"
#include "commands/live/archive.hpp"
#include "commands/live/cp.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/runner.hpp"
#include "util/base64.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;
namespace fs = std::filesystem;

using kivtest::expected::RESET, kivtest::expected::RED;

// Tests the copy command from the inside out: first the helpers that split arguments, quote paths
// and build shell text, then whole runs against scripted answers. remote_path feeds
// download_script, while cp_temp_name feeds piece_scripts, whose result finish_script needs. The
// in-process tests share a fixture that logs in and gives them a folder for local files. An answer
// has to be scripted before the run that uses it, and the requests of all runs in one test gather
// in the same client.
TEST(CpArgs, SplitAtTheFirstColon) {
  const struct {
    std::string text;
    // No agent and an empty path are different results: "digest:" names an agent with an empty
    // path, while ":/x" has nothing before the colon and stays a local path as a whole.
    std::optional<std::string> agent;
    std::string path;
  } cases[] = {
      {"digest:/workspace/out", "digest", "/workspace/out"}, {"digest:", "digest", ""},    {"a:b:c", "a", "b:c"},
      {"./report.csv", std::nullopt, "./report.csv"},        {":/x", std::nullopt, ":/x"}, {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const CpArg a = _parse_cp_arg(c.text);
    EXPECT_EQ(a.agent, c.agent) << c.text;
    EXPECT_EQ(a.path, c.path) << c.text;
  }
}

TEST(CpQuoting, EveryPathIsOneWordThatStandsForItself) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // is added and the word is opened again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  for (const std::string text : {"plain", "it's", "a b", "$(touch pwned) `x` $HOME", "''", "\\n\n\t*?", ""}) {
    // A real shell reads the word back. printf %s adds no line break, so the output must equal the
    // text byte for byte, and an unquoted $(...) would show up as a difference. The empty text
    // must still give a word.
    const auto r = kivtest::run_process("/bin/sh", {"-c", "printf %s " + shell_quote(text)});
    EXPECT_EQ(r.out, text);
  }
}

TEST(CpRemote, ParentAndBaseOfTheRemotePath) {
  const struct {
    // Trailing slashes go before the split, so "/workspace/out/" still has the base "out". A path
    // without a folder part gets the parent "/", and "notes.txt" is therefore looked for in the
    // root, whereas "rel/dir//" keeps its relative parent "rel".
    std::string typed, path, parent, base;
  } cases[] = {
      {"/workspace/out", "/workspace/out", "/workspace", "out"},
      {"/workspace/out/", "/workspace/out", "/workspace", "out"},
      {"/etc", "/etc", "/", "etc"},
      {"notes.txt", "notes.txt", "/", "notes.txt"},
      {"rel/dir//", "rel/dir", "rel", "dir"},
  };
  for (const auto& c : cases) {
    const RemotePath r = remote_path(c.typed);
    EXPECT_EQ(r.path, c.path) << c.typed;
    EXPECT_EQ(r.parent, c.parent) << c.typed;
    EXPECT_EQ(r.base, c.base) << c.typed;
  }
}

TEST(CpScripts, TheShellTextOfBothDirections) {
  // Parent and base are quoted separately. tar runs inside the parent, so the archive holds names
  // relative to it, and the && keeps tar from running in another folder when cd fails.
  EXPECT_EQ(download_script(remote_path("/work space/it's")),
            "cd '/work space' && tar czf - 'it'\\''s' 2>/dev/null | base64 2>/dev/null");
  // A name that begins with "-" is not taken for an option.
  EXPECT_EQ(download_script(remote_path("/tmp/-rf")),
            "cd '/tmp' && tar czf - './-rf' 2>/dev/null | base64 2>/dev/null");
  EXPECT_EQ(upload_script("/workspace/in", "QUJD"),
            "mkdir -p '/workspace/in' && printf '%s' 'QUJD' | base64 -d | tar xzf - -C '/workspace/in'");
}

TEST(CpPieces, TheStepsOfACopyInPieces) {
  // The figures POSIX cksum prints for the same bytes.
  EXPECT_EQ(posix_cksum(""), 4294967295u);
  EXPECT_EQ(posix_cksum("abc"), 1219131554u);
  // POSIX cksum runs over the bytes and then over their count. 100000 is 0x0186A0, so this case
  // needs three bytes for the count, where "abc" needs one.
  EXPECT_EQ(posix_cksum(std::string(100000, 'x')), 1627735810u);

  EXPECT_EQ(cp_temp_name("/w/in/", "0123"), "/w/in/.kiv-cp-0123.tgz");
  // An empty folder means the current one. Joining it with a bare slash would put the temporary
  // file in the root.
  EXPECT_EQ(cp_temp_name("", "0123"), "./.kiv-cp-0123.tgz");
  // The leading "./" keeps mkdir, rm and tar from reading "-dir" as options.
  const PieceScripts s = piece_scripts("-dir", cp_temp_name("-dir", "ab"));
  // With set -C the > refuses to overwrite a file that is already there, and the parentheses
  // confine that setting to the subshell. The ready word is printed only when both steps worked.
  EXPECT_EQ(s.start, "mkdir -p './-dir' && (set -C && : > './-dir/.kiv-cp-ab.tgz') && echo kiv-cp-ready");
  EXPECT_EQ(s.remove, "rm -f './-dir/.kiv-cp-ab.tgz'");
  // The pieces arrive as arguments and are joined before one decoder reads them. Appending with >>
  // lets later calls continue the same file, so they must come in order.
  EXPECT_EQ(piece_script("/t/x.tgz"),
            "for p in \"$@\"; do printf '%s' \"$p\"; done | base64 -d >> '/t/x.tgz' && echo kiv-cp-piece");
  // cksum prints the sum and the size, which set -- splits into $1 and $2. A mismatch removes the
  // temporary file and stops before anything is unpacked. tar's status is saved in r because the
  // rm that follows would replace it.
  EXPECT_EQ(finish_script(s, 3, 1219131554u),
            "set -- $(cksum < './-dir/.kiv-cp-ab.tgz'); if [ \"$1 $2\" != '1219131554 3' ]; then echo \"received: $1 "
            "$2\"; rm -f './-dir/.kiv-cp-ab.tgz'; exit 1; fi; tar xzf './-dir/.kiv-cp-ab.tgz' -C './-dir'; r=$?; rm -f "
            "'./-dir/.kiv-cp-ab.tgz'; [ $r = 0 ] && echo kiv-cp-done");
  // A megabyte is 1,000,000 bytes here. 12.3 of 50 is 24.6 percent and shows as 24, so the figure
  // is cut, not rounded.
  EXPECT_EQ(render_cp_progress("a:/w", 12'300'000, 50'000'000), "Copying 12.3 MB of 50.0 MB to a:/w... 24%");
}

TEST(CpLocal, DestinationsAreShownNormalised) {
  const struct {
    std::string typed, shown;
  } cases[] = {
      {"./out", "out"}, {"out/", "out"}, {"a//b/./c/", "a/b/c"}, {"a/../b", "b"},
      {".", "."},       {"/", "/"},      {"/tmp/x", "/tmp/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised_local(c.typed), c.shown) << c.typed;
}

// Keeps the local files in a folder below the temporary HOME, so they disappear with it when k is
// destroyed.
class CpInProcess : public ::testing::Test {
 protected:
  CpInProcess() {
    k.login();
    here = k.home() / "work";
    fs::create_directories(here);
  }
  InProcess k;
  fs::path here;
};

TEST_F(CpInProcess, DirectionErrorsNeedNoCall) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cp", "a:/x", "b:/y"}, "Error: cannot copy from one agent to another directly.\n"},
      {{"cp", "x", "y"}, "Error: one of src or dst must be an agent reference (agent:path).\n"},
      {{"cp", ":x", "y"}, "Error: one of src or dst must be an agent reference (agent:path).\n"},
      {{"cp", "/no/such/file", "a:/x"}, "Error: local path '/no/such/file' does not exist.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.run(c.args), 1);
    EXPECT_EQ(k.err(), c.err);
    EXPECT_EQ(k.out(), "");
  }
  EXPECT_EQ(k.run({"cp", "../x:/y", "z"}), 2);  // an agent name that would leave its path segment
  // Covers every run above, because the client belongs to k and outlives each run.
  EXPECT_TRUE(k.http.requests().empty());
}

TEST_F(CpInProcess, WhatTheAgentAnswersCanEndTheDownload) {
  const std::string dest = (here / "got").string();
  const struct {
    // Output of nothing but white space counts as no output. "QUJDR" has 5 data characters, and
    // the one left after the group of four carries only 6 bits, too few for a byte. "QUJD" decodes
    // properly, but to "ABC", which is no archive.
    std::string answer;
    int status;
    std::string err;
  } cases[] = {
      {R"({"output": ""})", 1, "Error: no output from agent. Check the remote path.\n"},
      {R"({"output": "  \n\t "})", 1, "Error: no output from agent. Check the remote path.\n"},
      // stdout wins over output when present, even empty.
      {R"({"stdout": "", "output": "QUJD"})", 1, "Error: no output from agent. Check the remote path.\n"},
      {R"({"output": "QUJDR"})", 1,
       "Error: failed to decode response: number of data characters (5) cannot be 1 more than a multiple of 4\n"},
      {R"({"output": "QUJD"})", 1, RED + "Error: cannot read the archive: Unrecognized archive format" + RESET + "\n"},
  };
  for (const auto& c : cases) {
    k.http.json("POST", "/agents/a/exec", c.answer);
    EXPECT_EQ(k.run({"cp", "a:/w/f", dest}), c.status) << c.answer;
    EXPECT_EQ(k.err(), c.err) << c.answer;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(std::distance(fs::directory_iterator(here), fs::directory_iterator()), 0);  // no temporary folder left
  }
  ASSERT_FALSE(k.http.requests().empty());
  EXPECT_EQ(k.http.requests()[0].body,
            R"({"command":["sh","-c","cd '/w' && tar czf - 'f' 2>/dev/null | base64 2>/dev/null"]})");
}

TEST_F(CpInProcess, AnUploadSendsTheArchiveInsideTheScript) {
  // The stream is a temporary, so it is closed and its text written by the end of this statement,
  // before the run reads the file.
  std::ofstream(here / "n.txt") << "note";
  k.http.json("POST", "/agents/a/exec?namespace=team", R"({"output": "anything"})");
  const std::string src = (here / "n.txt").string();
  EXPECT_EQ(k.run({"cp", src, "a:/w/in", "-n", "team"}), 0) << k.err();
  EXPECT_EQ(k.out(), src + " → a:/w/in/\n");
  ASSERT_EQ(k.http.requests().size(), 1u);
  const std::string body = k.http.requests()[0].body;
  const std::string head = R"({"command":["sh","-c","mkdir -p '/w/in' && printf '%s' ')";
  ASSERT_EQ(body.rfind(head, 0), 0u) << body;
  // Base64 has no single quote in its alphabet, so the next one after the head closes the archive
  // text.
  const std::size_t end = body.find('\'', head.size());
  std::string reason;
  const auto archive = base64_decode(body.substr(head.size(), end - head.size()), reason);
  ASSERT_TRUE(archive);
  const fs::path out = here / "unpacked";
  fs::create_directories(out);
  // Unpacks what was sent, to compare content instead of archive bytes. Any entry reported as
  // skipped becomes a test failure.
  extract_archive(*archive, ArchiveKind::TarGz, out, {.top = "n.txt", .make_links = true},
                  [](std::string_view m, Skip, const std::string& w) { ADD_FAILURE() << m << ": " << w; });
  std::ifstream in(out / "n.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "note");
  EXPECT_EQ(body.substr(end), R"(' | base64 -d | tar xzf - -C '/w/in'"]})");
}

}  // namespace
}  // namespace kiv
