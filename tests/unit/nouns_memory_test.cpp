// Memory: the list and detail views, the request paths and their query
// encodings, entry paths in URLs, the listings and one version to the byte,
// and whole `kiv memory` command lines in process (write rule, content
// sources, the action table).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/nouns/memory/memory_requests.hpp"
#include "commands/nouns/memory/memory_views.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Json = testing_json::Json;
using testing_run::InProcess;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE, kivtest::expected::AMBER, kivtest::expected::GRAY;

const std::string TICK = c(GREEN, "✓") + " ";

// ── List and detail ──────────────────────────────────────────────────────

TEST(MemoryList, WholeTable) {
  const std::string sixty(60, 'd');
  Json answer = Json::parse(R"([
    {"name": "notes", "phase": "Ready", "entryCount": 12, "totalSizeHuman": "4.2 KB", "versionCount": 3,
     "description": "Team notes"},
    {"name": "scratchpad"}
  ])");
  answer[1]["description"] = sixty;
  // NAME 10+2; rule 12 + 10 + 8 + 10 + 9 + 24.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Memories") + "\n\n" +
      "  " + c(DIM, "NAME" + sp(8) + " PHASE" + sp(5) + " ENTRIES " + " SIZE" + sp(6) + " VERSIONS " + " DESCRIPTION") +
      "\n" + "  " + c(GRAY, rule(73)) + "\n" +
      "  " + c(WHITE, "notes" + sp(7)) + " " + c(GREEN, "Ready" + sp(5)) + " 12" + sp(6) + " 4.2 KB" + sp(4) + " 3" +
      sp(8) + " " + c(GRAY, "Team notes") + "\n" +
      "  " + c(WHITE, "scratchpad  ") + " " + c(YELLOW, "Pending" + sp(3)) + " 0" + sp(7) + " —" + sp(9) + " 0" + sp(8) +
      " " + c(GRAY, std::string(40, 'd')) + "\n" +
      "\n";
  EXPECT_EQ(render_memory_list(answer), expected);
  EXPECT_EQ(render_memory_list(nullptr), "No memories found.\n");
}

TEST(MemoryList, PhaseColours) {
  struct Case {
    const char* phase;
    std::string colour;
  };
  for (const Case& k : {Case{"Ready", GREEN}, Case{"Pending", YELLOW}, Case{"Archived", GRAY}, Case{"Failed", RED},
                        Case{"Other", GRAY}}) {
    const Json answer = Json::array({{{"name", "m"}, {"phase", k.phase}}});
    EXPECT_NE(render_memory_list(answer).find(k.colour + std::string(k.phase)), std::string::npos) << k.phase;
    EXPECT_NE(render_memory_detail(answer[0]).find("  Phase                " + c(k.colour, k.phase) + "\n"),
              std::string::npos)
        << k.phase;
  }
}

TEST(MemoryDetail, AllFields) {
  const std::string sixty(60, 'd');
  Json m = Json::parse(R"({
    "name": "notes", "entryCount": 12, "totalSizeHuman": "4.2 KB", "versionCount": 3,
    "oldestVersionAt": "2025-01-01T00:00:00Z", "archived": true, "retention": {"versionDays": 7},
    "message": "quota near"
  })");
  m["description"] = sixty;
  const std::string expected = "\n  " + c(BOLD, "Memory:") + " " + c(WHITE, "notes") + "\n\n" +
                               "  Phase                " + c(YELLOW, "Pending") + "\n" +
                               "  Description          " + sixty + "\n" +
                               "  Entries              12\n"
                               "  Total size           4.2 KB\n"
                               "  Versions             3\n"
                               "  Oldest version       2025-01-01T00:00:00Z\n"
                               "  Archived             yes ()\n"
                               "  Retention            7d / keep ≥ 5/path\n"
                               "  Message              " + c(RED, "quota near") + "\n" +
                               "\n";
  EXPECT_EQ(render_memory_detail(m), expected);
}

TEST(MemoryDetail, ArchivedLine) {
  struct Case {
    const char* record;
    std::string line;  // "" when there is none
  };
  const std::vector<Case> cases = {
      {R"({"name": "m", "archived": true, "archivedAt": "2025-02-01T09:30:00.5Z"})",
       "  Archived             yes (2025-02-01 09:30:00)\n"},
      {R"({"name": "m", "archived": true, "archivedAt": null})", "  Archived             yes ()\n"},
      {R"({"name": "m", "archived": false, "archivedAt": "2025-02-01T09:30:00Z"})", ""},
  };
  for (const auto& k : cases) {
    const std::string out = render_memory_detail(Json::parse(k.record));
    if (k.line.empty()) {
      EXPECT_EQ(out.find("Archived"), std::string::npos) << k.record;
    } else {
      EXPECT_NE(out.find(k.line), std::string::npos) << k.record << out;
    }
  }
}

TEST(MemoryDetail, RetentionOnlyWhenGiven) {
  for (const char* r : {R"({"name": "m"})", R"({"name": "m", "retention": {}})", R"({"name": "m", "retention": null})"}) {
    EXPECT_EQ(render_memory_detail(Json::parse(r)).find("Retention"), std::string::npos) << r;
  }
  EXPECT_NE(render_memory_detail(Json::parse(R"({"retention": {"minVersionsKept": 2}})")).find("30d / keep ≥ 2/path"),
            std::string::npos);
}

// ── Requests ─────────────────────────────────────────────────────────────

TEST(MemoryRequests, ListingQueries) {
  const std::optional<std::string> none;
  const struct {
    std::string got, want;
  } cases[] = {
      {memory_entries_path("m", none), "/memories/m/entries"},
      {memory_entries_path("m", "team-a", none, 2), "/memories/m/entries?namespace=team-a&depth=2"},
      {memory_entries_path("m", none, std::string("/my notes"), 0), "/memories/m/entries?path_prefix=/my%20notes&depth=0"},
      {memory_entries_path("m", none, std::string(""), std::nullopt), "/memories/m/entries"},
      {memory_entries_path("m", "t", std::string("/a&b=c?d#(e)Ü"), std::nullopt),
       "/memories/m/entries?namespace=t&path_prefix=/a%26b%3Dc%3Fd%23%28e%29%C3%9C"},
      {memory_versions_path("m", none, "", 50), "/memories/m/versions?limit=50"},
      {memory_versions_path("m", none, "", 0), "/memories/m/versions"},
      {memory_versions_path("m", "t", "/prefs/a b.md", 5), "/memories/m/versions?namespace=t&path=/prefs/a%20b.md&limit=5"},
      {memory_version_path("m", "v-1", "", none), "/memories/m/versions/v-1"},
      {memory_version_path("m", "v-1", "/restore", "t"), "/memories/m/versions/v-1/restore?namespace=t"},
      {memory_archive_path("m", "t"), "/memories/m/archive?namespace=t"},
      {memory_entry_path("m", "/notes.md", "t"), "/memories/m/entries/notes.md?namespace=t"},
      // Joined as typed: no "/" is added.
      {memory_entry_path("m", "notes.md", none), "/memories/m/entriesnotes.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MemoryRequests, TypedEntryPathsStayAsTypedOrAreRefused) {
  const struct {
    std::string typed;
    std::optional<std::string> in_url;
    std::string why;
  } cases[] = {
      {"/preferences/formatting.md", "/preferences/formatting.md", ""},
      {"/a-b_c.~!$&'()*+,;=:@/x", "/a-b_c.~!$&'()*+,;=:@/x", ""},
      {"/über.md", "/%C3%BCber.md", ""},
      {"/my notes.md", std::nullopt, "a blank"},
      {"/a\tb", std::nullopt, "a control character"},
      {"/a?namespace=other", std::nullopt, "'?'"},
      {"/a#b", std::nullopt, "'#'"},
      {"/a%2F..", std::nullopt, "'%'"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(typed_entry_in_url(c.typed, &why), c.in_url) << c.typed;
    EXPECT_EQ(why, c.why) << c.typed;
  }
  EXPECT_EQ(named_entry_in_url("/my notes/50%?#.md"), "/my%20notes/50%25%3F%23.md");
}

// ── Views ────────────────────────────────────────────────────────────────

TEST(MemoryViews, EntryListing) {
  const Json answer = Json::parse(R"({"entries": [
    {"path": "/a", "sizeBytes": 12, "contentSha256": "0123456789abcdef0123", "updatedAt": "2025-03-01T10:20:30.5Z"},
    {"path": "/b.md", "sizeBytes": 1234567, "contentSha256": "ffff"}
  ]})");
  // W is the longest path (5), plus 2; the rule W + 44.
  const std::string expected = "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Entries in memory 'notes'") + "\n\n" +
                               "  " + c(DIM, "PATH    SIZE     SHA256         UPDATED") + "\n" +
                               "  " + c(GRAY, rule(51)) + "\n" +
                               "  " + c(WHITE, "/a     ") + " 12      " + " " + c(GRAY, "0123456789ab  ") + " " +
                               c(GRAY, "2025-03-01 10:20:30") + "\n" +
                               "  " + c(WHITE, "/b.md  ") + " 1234567 " + " " + c(GRAY, "ffff" + sp(10)) + " " +
                               c(GRAY, "") + "\n\n";
  EXPECT_EQ(render_memory_entries(answer, "notes"), expected);
  // The bare list reads the same.
  EXPECT_EQ(render_memory_entries(Json::parse(R"([{"path": "/a", "sizeBytes": 12, "contentSha256":
    "0123456789abcdef0123", "updatedAt": "2025-03-01T10:20:30.5Z"}, {"path": "/b.md", "sizeBytes": 1234567,
    "contentSha256": "ffff"}])"), "notes"), expected);
}

TEST(MemoryViews, AShortPathKeepsTheLeastWidth) {
  const std::string out = render_memory_entries(Json::parse(R"([{"path": "/a", "sizeBytes": 1, "contentSha256": "x"}])"), "m");
  EXPECT_NE(out.find(std::string(DIM) + "PATH   SIZE "), std::string::npos);
  EXPECT_NE(out.find(c(GRAY, rule(50))), std::string::npos);
}

TEST(MemoryViews, EmptyAnswers) {
  for (const Json& a : {Json::parse("[]"), Json::parse(R"({"entries": []})"), Json::parse("{}"), Json()}) {
    EXPECT_EQ(render_memory_entries(a, "m"), "No entries found.\n");
  }
  EXPECT_EQ(render_memory_versions(Json::parse("[]"), "m"), "No versions found.\n");
  EXPECT_EQ(render_memory_versions(Json::parse("{}"), "m"), "No versions found.\n");
}

TEST(MemoryViews, VersionListing) {
  const Json answer = Json::parse(R"([
    {"id": "v-12345", "operation": "update", "path": "/prefs/formatting.md",
     "createdBy": {"kind": "agent", "name": "digest"}, "createdAt": "2025-03-01T10:20:30Z"},
    {"id": "v-2", "operation": "create", "path": "/a", "createdBy": null}
  ])");
  // I = 7 + 2, P = 20 + 2, rule I + P + 44.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Memory versions for 'notes'") + "\n\n" +
      "  " + c(DIM, "ID" + sp(7) + " OP" + sp(6) + " PATH" + sp(18) + " BY" + sp(12) + " CREATED") + "\n" +
      "  " + c(GRAY, rule(75)) + "\n" +
      "  " + c(WHITE, "v-12345  ") + " update  " + " /prefs/formatting.md  " + " digest" + sp(8) + " " +
      c(GRAY, "2025-03-01 10:20:30") + "\n" +
      "  " + c(WHITE, "v-2" + sp(6)) + " create  " + " /a" + sp(20) + " " + sp(14) + " " + c(GRAY, "") + "\n\n";
  EXPECT_EQ(render_memory_versions(answer, "notes"), expected);
}

TEST(MemoryViews, OneVersion) {
  const Json full = Json::parse(R"({"id": "v-9", "memory": "notes", "path": "/a.md", "operation": "update",
    "sizeBytes": 42, "createdAt": "2025-03-01T10:20:30Z", "createdBy": {"kind": "agent", "name": "digest"},
    "redacted": true, "redactedAt": "2025-03-02T00:00:00Z", "content": "line\n"})");
  EXPECT_EQ(render_memory_version(full), "\n  " + c(BOLD, "Version:") + " v-9\n"
                                         "  Memory         notes\n"
                                         "  Path           /a.md\n"
                                         "  Operation      update\n"
                                         "  Size           42 bytes\n"
                                         "  Created        2025-03-01 10:20:30\n"
                                         "  By             agent/digest\n"
                                         "  Redacted       yes (2025-03-02 00:00:00)\n"
                                         "\n  " + c(GRAY, "─ content ─") + "\n\nline\n");
  EXPECT_EQ(render_memory_version(Json::parse(R"({"id": "v-1", "redacted": false, "content": "x"})")),
            "\n  " + c(BOLD, "Version:") + " v-1\n"
            "  Memory         \n"
            "  Path           \n"
            "  Operation      \n"
            "  Size           0 bytes\n"
            "  Created        \n"
            "  By             /\n"
            "\n  " + c(GRAY, "─ content ─") + "\n\nx\n");
  EXPECT_EQ(render_memory_version(Json::parse(R"({"id": "v-1"})")).find("content"), std::string::npos);
}

TEST(MemoryViews, ContentGetsOneFinalLineBreak) {
  EXPECT_EQ(content_block("x"), "x\n");
  EXPECT_EQ(content_block("x\n"), "x\n");
  EXPECT_EQ(content_block("x\n\n"), "x\n\n");
  EXPECT_EQ(content_block(""), "\n");
  EXPECT_EQ(render_skip_binary("/img.png"), "  " + c(YELLOW, "skip") + " /img.png (binary)\n");
}

// ── Whole command lines ──────────────────────────────────────────────────

class MemoryCommand : public ::testing::Test {
 protected:
  void SetUp() override { k.login(); }
  InProcess k;
  kivtest::TempDir tmp{"kiv-mem-"};
  const fs::path dir = tmp.path();
};

TEST_F(MemoryCommand, PutUpdatesOrCreatesAMissingEntry) {
  k.http.json("PUT", "/memories/m/entries/old.md", "{}");
  k.http.json("PUT", "/memories/m/entries/new.md", R"({"detail": "Entry not found"})", 404);
  k.http.json("POST", "/memories/m/entries", "{}", 201);
  ASSERT_EQ(k.run({"memory", "put", "m", "/old.md", "--content", "v2"}), 0) << k.err();
  EXPECT_EQ(k.out(), TICK + "Updated /old.md\n");
  ASSERT_EQ(k.run({"mem", "put", "m", "/new.md", "--content", ""}), 0) << k.err();
  EXPECT_EQ(k.err(), "");
  EXPECT_EQ(k.out(), TICK + "Created /new.md\n");
  const auto& r = k.http.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].body, R"({"content":"v2"})");
  EXPECT_EQ(r[1].body, R"({"content":""})");
  EXPECT_EQ(r[2].body, R"({"path":"/new.md","content":""})");
}

TEST_F(MemoryCommand, AFailedCreateEndsTheCommand) {
  k.http.json("PUT", "/memories/m/entries/a.md?namespace=t", R"({"detail": "Entry not found"})", 404);
  k.http.json("POST", "/memories/m/entries?namespace=t", R"({"detail": "Memory is archived"})", 409);
  EXPECT_EQ(k.run({"memory", "put", "m", "/a.md", "--content", "x", "-n", "t"}), 1);
  EXPECT_EQ(k.err(), c(RED, "Error: Memory is archived") + "\n");
  EXPECT_EQ(k.out(), "");
}

TEST_F(MemoryCommand, ContentSources) {
  std::ofstream(dir / "f.md", std::ios::binary) << "from\r\nfile\r";
  k.http.json("PUT", "/memories/m/entries/a", "{}");
  // The file wins over --content; stdin is taken whole, line ends unchanged.
  ASSERT_EQ(k.run({"memory", "put", "m", "/a", "--from-file", (dir / "f.md").string(), "--content", "no"}), 0) << k.err();
  ASSERT_EQ(k.run({"memory", "put", "m", "/a"}, "piped\r\nin"), 0) << k.err();
  ASSERT_EQ(k.run({"memory", "put", "m", "/a", "--from-file", "", "--content", "inline"}), 0) << k.err();
  const auto& r = k.http.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].body, R"({"content":"from\nfile\n"})");
  EXPECT_EQ(r[1].body, R"({"content":"piped\r\nin"})");
  EXPECT_EQ(r[2].body, R"({"content":"inline"})");
}

TEST_F(MemoryCommand, UnreadableContentIsAnErrorAndSendsNothing) {
  std::ofstream(dir / "bin", std::ios::binary) << std::string("\xff\xfe", 2);
  const struct {
    std::vector<std::string> args;
    std::string input, error;
  } cases[] = {
      {{"--from-file", (dir / "missing.md").string()}, "", "cannot read '" + (dir / "missing.md").string() + "': No such file or directory"},
      {{"--from-file", dir.string()}, "", "cannot read '" + dir.string() + "': Is a directory"},
      {{"--from-file", (dir / "bin").string()}, "", "'" + (dir / "bin").string() + "' is not UTF-8 text"},
      {{}, "\xc3", "standard input is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"memory", "put", "m", "/a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(k.run(args, c.input), 1);
    EXPECT_EQ(k.err(), "\x1b[31mError: " + c.error + "\x1b[0m\n");
  }
  EXPECT_TRUE(k.http.requests().empty());
}

TEST_F(MemoryCommand, EntryPathsThatCannotStandInAUrl) {
  EXPECT_EQ(k.run({"memory", "cat", "m", "/my notes.md"}), 1);
  EXPECT_EQ(k.err(), "\x1b[31mError: entry path '/my notes.md' cannot stand in a URL: it holds a blank\x1b[0m\n");
  EXPECT_EQ(k.run({"memory", "rm", "m", "/x?namespace=other"}), 1);
  EXPECT_EQ(k.run({"memory", "put", "m", "/../../agents/x", "--content", "x"}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

TEST_F(MemoryCommand, ActionTable) {
  k.http.json("GET", "/memories/m/entries/notes.md?namespace=t", R"({"content": "x"})");
  k.http.json("GET", "/memories/m/entries/empty", R"({"path": "/empty"})");
  k.http.json("DELETE", "/memories/m/entries/a.md", "{}");
  k.http.json("PUT", "/memories/m/entries/a.md", "{}");
  k.http.json("GET", "/memories/m/versions?limit=50", "[]");
  k.http.json("GET", "/memories/m/versions/v-1", R"({"id": "v-1"})");
  k.http.json("POST", "/memories/m/versions/v-1/restore", "{}");
  k.http.json("POST", "/memories/m/versions/v-1/redact?namespace=t", "{}");
  k.http.json("POST", "/memories/m/archive", "{}");
  k.http.json("GET", "/memories/m/entries?path_prefix=/p&depth=0", "[]");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"cat", "m", "/notes.md", "-n", "t"}, "x\n"},
      {{"cat", "m", "/empty"}, "\n"},
      {{"rm", "m", "/a.md"}, TICK + "Deleted /a.md\n"},
      {{"mv", "m", "/a.md", "/b c.md"}, TICK + "Renamed /a.md → /b c.md\n"},
      {{"versions", "m"}, "No versions found.\n"},
      {{"show-version", "m", "v-1"}, "\n  " + c(BOLD, "Version:") + " v-1\n  Memory         \n  Path           \n"
                                     "  Operation      \n  Size           0 bytes\n  Created        \n  By             /\n"},
      {{"restore", "m", "v-1"}, TICK + "Restored v-1\n"},
      {{"redact", "m", "v-1", "-n", "t"}, TICK + "Redacted v-1\n"},
      {{"archive", "m"}, TICK + "Memory m archived (read-only)\n"},
      {{"ls", "m", "--prefix", "/p", "--depth", "0"}, "No entries found.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"memory"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(k.run(args), 0) << c.args[0] << k.err();
    EXPECT_EQ(k.out(), c.out) << c.args[0];
    EXPECT_EQ(k.err(), "") << c.args[0];
  }
  const auto& r = k.http.requests();
  ASSERT_EQ(r.size(), std::size(cases));
  EXPECT_EQ(r[3].method, "PUT");
  EXPECT_EQ(r[3].body, R"({"path":"/b c.md"})");
  EXPECT_EQ(r[6].method, "POST");
  EXPECT_EQ(r[6].body, "");
}

TEST_F(MemoryCommand, NoActionReachesTheHandler) {
  for (const char* group : {"memory", "mem"}) {
    EXPECT_EQ(k.run({group}), 1);
    EXPECT_EQ(k.err(), "Unknown memory action: (none)\n");
    EXPECT_EQ(k.out(), "");
  }
  EXPECT_EQ(k.run({"memory", "frobnicate", "m"}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

}  // namespace
}  // namespace kiv
