// `kiv memory` / `kiv mem` through the built binary against the fake
// platform: the write rule, content from stdin, import and export of a small
// tree, listings, versions, redaction, restore and archive.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

using namespace expected;

// GoogleTest builds a new fixture for each test, so routes, recorded requests, files and the login
// don't carry over from one test to the next.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform, "tok-m"); }
  FakePlatform platform;
  KivHome home;
};

TEST_F(Memory, PutOfANewEntryCreatesItWithoutAnErrorLine) {
  // Put tries an update first and creates the entry only when that gets a 404. The URL drops the
  // leading "/" of the path, while the body of the create keeps it.
  platform.error("PUT", "/memories/notes/entries/a.md", 404, Json("Entry not found"));
  platform.json("POST", "/memories/notes/entries", {{"path", "/a.md"}}, 201);
  // There is no --content here, so the text is read from stdin. Its "\r\n" must reach the platform
  // unchanged, unlike in an import, which turns it into "\n".
  const auto r = run_kiv(home, {"mem", "put", "notes", "/a.md"}, {.stdin_data = "from a pipe\r\nkept as is"});
  ASSERT_EQ(r.status, 0) << r;
  // The 404 of the first request is an expected step and must not show up as an error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, TICK + " Created /a.md\n");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The order matters: the update comes first, and the create repeats the same content with the
  // path added.
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"content":"from a pipe\r\nkept as is"})");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-m");
  EXPECT_EQ(reqs[1].body, R"({"path":"/a.md","content":"from a pipe\r\nkept as is"})");
}

TEST_F(Memory, AFailedUpdateOtherThanAMissingEntryIsReportedOnceAndCreatesNothing) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string detail;
  } cases[] = {
      {{"mem", "put", "notes", "/a.md", "--content", "x"}, 409, "memory 'notes' is archived (read-only)"},
      {{"memory", "import", "notes", "--from-dir", "seed"}, 409, "memory 'notes' is archived (read-only)"},
      {{"mem", "put", "notes", "/a.md", "--content", "x"}, 403, "forbidden"},
  };
  // Used by the import case, whose single file leads to the same update request as the two puts.
  write_file(home.path() / "seed" / "a.md", "A");
  platform.allow_unused_routes();  // the create must not be reached
  for (const auto& c : cases) {
    platform.clear_requests();
    // Set again in each round because the status and the detail differ: 409 twice, then 403.
    platform.error("PUT", "/memories/notes/entries/a.md", c.status, Json(c.detail));
    platform.json("POST", "/memories/notes/entries", {{"path", "/a.md"}}, 201);
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RED + "Error: " + c.detail + RESET + "\n");
    const auto reqs = platform.requests();
    // One request means that no create followed. If any failure led to a create, a write refused
    // with 409 or 403 would be tried a second time by another way.
    ASSERT_EQ(reqs.size(), 1u) << r;
    EXPECT_EQ(reqs[0].method, "PUT");
  }
}

TEST_F(Memory, ImportWalksTheTreeAndSkipsBinaryFiles) {
  const fs::path seed = home.path() / "seed";
  // The carriage return is there to be dropped: the requests below carry "A\n".
  write_file(seed / "notes" / "a.md", "A\r\n");
  write_file(seed / ".profile", "hidden");
  // 0x89 can't start a character in UTF-8 and 0xFF can't occur in it at all, so this file is not
  // text and must be skipped.
  write_file(seed / "img.png", std::string("\x89PNG\xff", 5));
  write_file(seed / "notes-b.md", "B");
  // One entry exists already, the others are new.
  platform.json("PUT", "/memories/notes/entries/.profile?namespace=team-a", Json::object());
  // These two entries answer 404, so each needs a second request that creates it. The entry for
  // .profile above is updated by its first request.
  platform.error("PUT", "/memories/notes/entries/notes/a.md?namespace=team-a", 404, Json("Entry not found"));
  platform.error("PUT", "/memories/notes/entries/notes-b.md?namespace=team-a", 404, Json("Entry not found"));
  platform.json("POST", "/memories/notes/entries?namespace=team-a", Json::object(), 201);

  const auto r = run_kiv(home, {"memory", "import", "notes", "--from-dir", "seed", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  // The count is of entries written, whether updated or created: one update and two creates make
  // 3. The skipped file is not counted and doesn't change the status.
  EXPECT_EQ(r.out, "  " + YELLOW + "skip" + RESET + " /img.png (binary)\n" + TICK + " Imported 3 entries from seed\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> seen;
  // Joined into one string per request, so that the comparison covers method, target, body and
  // order together.
  for (const auto& q : platform.requests()) seen.push_back(q.method + " " + q.target + " " + q.body);
  // Paths are ordered part by part, so "notes" and what is in it come before "notes-b.md". Sorting
  // whole strings would turn this round, since "-" sorts before "/". A hidden file is imported
  // like any other.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(PUT /memories/notes/entries/.profile?namespace=team-a {"content":"hidden"})",
                      R"(PUT /memories/notes/entries/notes/a.md?namespace=team-a {"content":"A\n"})",
                      R"(POST /memories/notes/entries?namespace=team-a {"path":"/notes/a.md","content":"A\n"})",
                      R"(PUT /memories/notes/entries/notes-b.md?namespace=team-a {"content":"B"})",
                      R"(POST /memories/notes/entries?namespace=team-a {"path":"/notes-b.md","content":"B"})",
                  }));
}

TEST_F(Memory, ImportOfANonFolderSendsNothing) {
  write_file(home.path() / "file.txt", "x");
  // A plain file and a name that doesn't exist get the same message.
  for (const char* dir : {"file.txt", "missing"}) {
    const auto r = run_kiv(home, {"memory", "import", "notes", "--from-dir", dir});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, RED + "Error: '" + dir + "' is not a directory." + RESET + "\n");
  }
  // The single byte 0xFF is enough to make a file binary. The folder's name starts with a dot,
  // which shows that hidden folders are walked too.
  write_file(home.path() / "empty" / ".keep-dir" / "x.bin", std::string("\xff", 1));
  const auto r = run_kiv(home, {"memory", "import", "notes", "--from-dir", "empty"});
  // An import that finds nothing to send still succeeds and reports 0 entries.
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "  " + YELLOW + "skip" + RESET + " /.keep-dir/x.bin (binary)\n" + TICK + " Imported 0 entries from empty\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Memory, ExportWritesTheTreeAndRefusesPathsThatLeaveIt) {
  // Here the listing is an object with an "entries" member; the next two tests answer with a bare
  // array. Export must read both forms.
  platform.json("GET", "/memories/notes/entries",
                {{"entries", Json::array({{{"path", "/x/y.md"}, {"sizeBytes", 3}, {"contentSha256", "ab"}},
                                          {{"path", "/../escape.md"}, {"sizeBytes", 1}, {"contentSha256", "cd"}},
                                          {{"path", "//top.md"}, {"sizeBytes", 0}, {"contentSha256", "ef"}},
                                          {{"path", "/my notes.md"}, {"sizeBytes", 0}, {"contentSha256", "ef"}}})}});
  platform.json("GET", "/memories/notes/entries/x/y.md", {{"path", "/x/y.md"}, {"content", "Grüße\n"}});
  // One leading "/" is removed for the URL and the other stays, so the target has "//". The local
  // file is still out/top.md. The answer has no content, which gives an empty file.
  platform.json("GET", "/memories/notes/entries//top.md", {{"path", "//top.md"}});
  // The space is encoded in the URL but kept in the file name. The answer has no path, so the name
  // has to come from the listing.
  platform.json("GET", "/memories/notes/entries/my%20notes.md", {{"content", "spaced"}});
  // An older file at the same place, to show that export replaces it.
  write_file(home.path() / "out" / "x" / "y.md", "old");

  const auto r = run_kiv(home, {"memory", "export", "notes", "--to-dir", "out"});
  // The refused entry makes the status 1, but the other three of the four are still written.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, TICK + " Exported 3 entries to out\n");
  EXPECT_EQ(r.err, YELLOW + "Warning:" + RESET + " skipping entry '/../escape.md': it would be written outside out\n" + RED +
                       "Error: 1 entry was not exported." + RESET + "\n");
  EXPECT_EQ(read_file(home.path() / "out" / "x" / "y.md"), "Grüße\n");
  EXPECT_EQ(read_file(home.path() / "out" / "top.md"), "");
  EXPECT_EQ(read_file(home.path() / "out" / "my notes.md"), "spaced");
  // From the folder out, "../escape.md" would land right here in the home folder.
  EXPECT_FALSE(fs::exists(home.path() / "escape.md"));
}

TEST_F(Memory, ExportNeverWritesThroughALinkThatLeavesTheFolder) {
  fs::create_directories(home.path() / "out");
  fs::create_directories(home.path() / "elsewhere");
  // The path x/y.md looks as if it stays below out, but through this link it would be written to
  // elsewhere/y.md. A check of the path's text alone would miss that.
  fs::create_directory_symlink(home.path() / "elsewhere", home.path() / "out" / "x");
  platform.json("GET", "/memories/notes/entries", Json::array({{{"path", "/x/y.md"}, {"sizeBytes", 3}, {"contentSha256", "ab"}}}));
  platform.json("GET", "/memories/notes/entries/x/y.md", {{"content", "c"}});
  // The trailing "/" is kept as typed in the message below.
  const auto r = run_kiv(home, {"memory", "export", "notes", "--to-dir", "out/"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, TICK + " Exported 0 entries to out/\n");
  EXPECT_EQ(r.err, YELLOW + "Warning:" + RESET + " skipping entry '/x/y.md': it would be written through the link x\n" +
                       RED + "Error: 1 entry was not exported." + RESET + "\n");
  // Not even an empty file may be left behind the link.
  EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
}

TEST_F(Memory, ExportGoesOnPastAnEntryThatCannotBeALocalFile) {
  // The file name is 303 bytes long, 300 times "n" plus ".md", while common Linux file systems
  // allow 255. Opening it fails, so this entry tests an error of the system and not a check of the
  // path.
  const std::string too_long = "/" + std::string(300, 'n') + ".md";
  // The order counts. "/a" is written as a file first, so the folder a that "/a/b.md" needs can't
  // be made any more. The bad entry at the head shows that export goes on after a failure.
  platform.json("GET", "/memories/notes/entries",
                Json::array({{{"path", too_long}, {"sizeBytes", 1}, {"contentSha256", "ab"}},
                             {{"path", "ok.md"}, {"sizeBytes", 2}, {"contentSha256", "cd"}},
                             {{"path", "/a"}, {"sizeBytes", 1}, {"contentSha256", "ef"}},
                             {{"path", "/a/b.md"}, {"sizeBytes", 1}, {"contentSha256", "ef"}}}));
  platform.json("GET", "/memories/notes/entries" + too_long, {{"content", "x"}});
  // Without its leading "/" the path still names an entry below the memory.
  platform.json("GET", "/memories/notes/entries/ok.md", {{"content", "ok"}});
  platform.json("GET", "/memories/notes/entries/a", {{"content", "a"}});
  platform.json("GET", "/memories/notes/entries/a/b.md", {{"content", "b"}});
  const auto r = run_kiv(home, {"memory", "export", "notes", "--to-dir", "out"});
  EXPECT_EQ(r.status, 1) << r;
  // Of the four entries, ok.md and a were written. The warnings for the other two go to stderr in
  // the order of the listing.
  EXPECT_EQ(r.out, TICK + " Exported 2 entries to out\n");
  EXPECT_EQ(r.err, YELLOW + "Warning:" + RESET + " skipping entry '" + too_long.substr(0, 0) + too_long +
                       "': cannot write " + too_long.substr(1) + ": File name too long\n" + YELLOW + "Warning:" + RESET +
                       " skipping entry '/a/b.md': the file a is in the way\n" + RED +
                       "Error: 2 entries were not exported." + RESET + "\n");
  // The file a must keep its content although a later entry wanted a folder of that name.
  EXPECT_EQ(read_file(home.path() / "out" / "ok.md"), "ok");
  EXPECT_EQ(read_file(home.path() / "out" / "a"), "a");
}

TEST_F(Memory, ListingAndCat) {
  // With --namespace and --depth both given, the namespace comes first in the query.
  platform.json("GET", "/memories/m/entries?namespace=team-a&depth=2",
                Json::array({{{"path", "/prefs/a.md"}, {"sizeBytes", 12}, {"contentSha256", "0123456789abcdef"},
                              {"updatedAt", "2025-03-01T10:20:30Z"}}}));
  platform.json("GET", "/memories/m/entries/prefs/a.md", {{"path", "/prefs/a.md"}, {"content", "Use British spelling."}});
  auto r = run_kiv(home, {"memory", "ls", "m", "-n", "team-a", "--depth", "2"});
  ASSERT_EQ(r.status, 0) << r;
  // The path column is as wide as its longest value plus two: "/prefs/a.md" has 11 characters, so
  // 13. With 8 for the size, 14 for the hash, 19 for the time and three spaces between them the
  // rule is 57 long. The hash is cut to 12 characters.
  EXPECT_EQ(r.out, "\n  " + AMBER + BOLD + "Entries in memory 'm'" + RESET + "\n\n  " + DIM + "PATH" + std::string(9, ' ') +
                       " SIZE     SHA256         UPDATED" + RESET + "\n  " + GRAY + rule(57) + RESET + "\n  " + WHITE +
                       "/prefs/a.md  " + RESET + " 12      " + " " + GRAY + "0123456789ab  " + RESET + " " + GRAY +
                       "2025-03-01 10:20:30" + RESET + "\n\n");
  r = run_kiv(home, {"mem", "cat", "m", "/prefs/a.md"});
  ASSERT_EQ(r.status, 0) << r;
  // The stored content has no final line feed, so cat adds one.
  EXPECT_EQ(r.out, "Use British spelling.\n");
}

TEST_F(Memory, VersionsRedactionRestoreAndArchive) {
  // In the query the space is encoded while the slashes stay as they are.
  platform.json("GET", "/memories/m/versions?path=/prefs/my%20a.md&limit=5",
                Json::array({{{"id", "v-2"}, {"operation", "redact"}, {"path", "/prefs/my a.md"},
                              {"createdBy", {{"kind", "user"}, {"name", "ana"}}}, {"createdAt", "2025-03-02T08:00:00Z"}}}));
  // Without --limit kiv asks for 50 versions.
  platform.json("GET", "/memories/m/versions?limit=50", Json::array());
  platform.json("POST", "/memories/m/versions/v-1/redact", {{"id", "v-1"}, {"redacted", true}});
  platform.json("GET", "/memories/m/versions/v-1",
                {{"id", "v-1"}, {"memory", "m"}, {"path", "/prefs/my a.md"}, {"operation", "update"}, {"sizeBytes", 0},
                 {"createdAt", "2025-03-01T10:00:00Z"}, {"createdBy", {{"kind", "agent"}, {"name", "digest"}}},
                 {"redacted", true}, {"redactedAt", "2025-03-02T08:00:00Z"}});
  // The platform answers with the id v-3, but the message below names v-1, the version that was
  // asked for.
  platform.json("POST", "/memories/m/versions/v-1/restore?namespace=t", {{"id", "v-3"}});
  platform.json("POST", "/memories/m/archive", {{"archived", true}});

  auto r = run_kiv(home, {"memory", "versions", "m", "--path", "/prefs/my a.md", "--limit", "5"});
  ASSERT_EQ(r.status, 0) << r;
  // The ID and PATH columns grow with their content: 3 + 2 = 5 for "v-2" and 14 + 2 = 16 for the
  // path. The BY column shows just the name, while show-version puts the kind before it, as in
  // "agent/digest".
  EXPECT_EQ(r.out, "\n  " + AMBER + BOLD + "Memory versions for 'm'" + RESET + "\n\n  " + DIM + "ID    OP       PATH" +
                       std::string(12, ' ') + " BY" + std::string(12, ' ') + " CREATED" + RESET + "\n  " + GRAY +
                       rule(5 + 16 + 44) + RESET + "\n  " + WHITE + "v-2  " + RESET + " redact  " + " /prefs/my a.md  " +
                       " ana" + std::string(11, ' ') + " " + GRAY + "2025-03-02 08:00:00" + RESET + "\n\n");
  r = run_kiv(home, {"memory", "versions", "m"});
  // An empty list prints this sentence in place of a table with no rows.
  EXPECT_EQ(r.out, "No versions found.\n");
  r = run_kiv(home, {"memory", "redact", "m", "v-1"});
  EXPECT_EQ(r.out, TICK + " Redacted v-1\n");
  r = run_kiv(home, {"memory", "show-version", "m", "v-1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "\n  " + BOLD + "Version:" + RESET + " v-1\n"
                   "  Memory         m\n"
                   "  Path           /prefs/my a.md\n"
                   "  Operation      update\n"
                   "  Size           0 bytes\n"
                   "  Created        2025-03-01 10:00:00\n"
                   "  By             agent/digest\n"
                   "  Redacted       yes (2025-03-02 08:00:00)\n");
  r = run_kiv(home, {"memory", "restore", "m", "v-1", "-n", "t"});
  EXPECT_EQ(r.out, TICK + " Restored v-1\n");
  r = run_kiv(home, {"memory", "archive", "m"});
  EXPECT_EQ(r.out, TICK + " Memory m archived (read-only)\n");
  // Redact, restore and archive say everything in the URL, so their POST must have an empty body.
  for (const auto& q : platform.requests()) {
    if (q.method == "POST") {
      EXPECT_EQ(q.body, "") << q.target;
    }
  }
}

TEST_F(Memory, NoActionReachesTheHandler) {
  for (const char* group : {"memory", "mem"}) {
    // A group without an action passes the argument parser and fails in the command itself, hence
    // status 1 and a message without colour.
    const auto r = run_kiv(home, {group});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Unknown memory action: (none)\n");
    EXPECT_EQ(r.out, "");
  }
  const auto r = run_kiv(home, {"memory", "ls"});
  // Here the parser stops the run, which gives status 2 and not 1.
  EXPECT_EQ(r.status, 2) << r;  // the Memory's name is required
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
