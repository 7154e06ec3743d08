// Files, memories and the shared skill views.
#include <gtest/gtest.h>

#include "commands/common/skill_views.hpp"
#include "commands/resources/views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE, kivtest::expected::AMBER, kivtest::expected::GRAY;

// ── Files ────────────────────────────────────────────────────────────────

TEST(FileList, WholeTable) {
  const Json answer = Json::parse(R"([
    {"name": "report", "filename": "q4-report.pdf", "mimeType": "application/pdf", "currentVersion": 12,
     "sizeBytes": 1500000, "ready": true},
    {"name": "n", "filename": null, "mimeType": null, "ready": false}
  ])");
  // NAME 6+2, FILENAME 13+2, V 4 ("v" and the version padded to 3, under
  // its header); rule 8 + 15 + 24 + 4 + 12 + 6.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Files") + "\n\n" +
      "  " + c(DIM, "NAME" + sp(4) + " FILENAME" + sp(7) + " MIME TYPE" + sp(15) + " V   " + " SIZE" + sp(8) + " READY") +
      "\n" + "  " + c(GRAY, rule(69)) + "\n" +
      "  " + c(WHITE, "report  ") + " q4-report.pdf  " + " " + c(GRAY, "application/pdf" + sp(9)) + " v12  " + "1.5 MB" +
      sp(6) + " " + c(GREEN, "✓") + "\n" +
      "  " + c(WHITE, "n" + sp(7)) + " " + sp(15) + " " + c(GRAY, sp(24)) + " v0   " + "0 B" + sp(9) + " " + c(RED, "✗") +
      "\n" + "\n";
  EXPECT_EQ(render_file_list(answer), expected);
  EXPECT_EQ(render_file_list(Json::array()), "No files found.\n");
}

TEST(FileDetail, FieldsAndVersions) {
  const Json f = Json::parse(R"({
    "name": "report", "filename": "q4.pdf", "mimeType": "application/pdf", "currentVersion": 2,
    "sizeBytes": 2048, "ready": true, "description": "Quarterly", "createdAt": "2025-01-30T10:00:00Z",
    "updatedAt": "2025-01-31T11:30:00.123Z",
    "versions": [{"version": 2, "sizeBytes": 2048, "createdAt": "2025-01-31T11:30:00Z", "createdBy": "digest"},
                 {"sizeBytes": 999, "createdAt": "2025-01-30T10:00:00Z", "createdBy": ""}]
  })");
  const std::string expected =
      "\n  " + c(BOLD, "report") + "  " + c(GRAY, "file") + "\n\n" +
      "  Filename             q4.pdf\n"
      "  MIME Type            application/pdf\n"
      "  Current Version      v2\n"
      "  Size                 2.0 KB\n"
      "  Ready                yes\n"
      "  Description          Quarterly\n"
      "  Created              2025-01-30 10:00:00\n"
      "  Updated              2025-01-31 11:30:00\n"
      "\n" +
      c(GRAY, "  V     SIZE" + sp(8) + " CREATED" + sp(15) + " CREATED BY") + "\n" + "  " + c(GRAY, rule(60)) + "\n" +
      "  " + c(WHITE, "v2" + sp(3)) + " 2.0 KB" + sp(6) + " 2025-01-31 11:30:00" + sp(3) + " digest\n" +
      "  " + c(WHITE, "v?" + sp(3)) + " 999 B" + sp(7) + " 2025-01-30 10:00:00" + sp(3) + " " + c(GRAY, "(upload)") + "\n" +
      "\n";
  EXPECT_EQ(render_file_detail(f, "report"), expected);
}

TEST(FileDetail, NoVersionsTableAndUnknownVersion) {
  const Json f = Json::parse(R"({"name": "x", "versions": []})");
  const std::string expected = "\n  " + c(BOLD, "x") + "  " + c(GRAY, "file") + "\n\n" +
                               "  Filename             \n"
                               "  MIME Type            \n"
                               "  Current Version      v?\n"
                               "  Size                 0 B\n"
                               "  Ready                no\n"
                               "\n";
  EXPECT_EQ(render_file_detail(f, "x"), expected);
}

// ── Memories ─────────────────────────────────────────────────────────────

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

// ── Skills (shared with `kiv skill`) ─────────────────────────────────────

TEST(SkillListView, Table) {
  const Json answer = Json::parse(R"([{"name": "triage", "fileCount": 3, "description": "Sort issues"},
                                      {"name": "bare"}])");
  EXPECT_EQ(render_skill_list(answer, "sk"), "\nNAME" + sp(24) + " FILES" + sp(3) + " DESCRIPTION\n" + rule(72) + "\n" +
                                                 "triage" + sp(22) + " 3" + sp(7) + " Sort issues\n" + "bare" + sp(24) +
                                                 " 0" + sp(7) + " \n\n");
  EXPECT_EQ(render_skill_list(Json::array(), "sk"), "No sk found.\n");
  EXPECT_EQ(render_skill_list(nullptr, "skills"), "No skills found.\n");
}

TEST(SkillDetailView, Lines) {
  EXPECT_EQ(render_skill_detail(Json::parse(R"({"name": "triage", "description": "Sort issues",
                                                 "files": [{"path": "SKILL.md"}, {"path": "lib/run.sh"}]})")),
            "\nSkill: triage\nDescription: Sort issues\nFiles (2):\n  SKILL.md\n  lib/run.sh\n\n");
  EXPECT_EQ(render_skill_detail(Json::parse(R"({"name": "bare"})")), "\nSkill: bare\nFiles (0):\n\n");
}

}  // namespace
}  // namespace kiv
