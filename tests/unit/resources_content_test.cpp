// Files of the platform file store.
#include <gtest/gtest.h>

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
  // The second record leaves out currentVersion and sizeBytes and has null texts: its row shows
  // v0, 0 B and blank cells padded to the full column width, so the columns after them stay
  // aligned.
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
  // An empty list drops title, header and rule and gives one plain sentence instead.
  EXPECT_EQ(render_file_list(Json::array()), "No files found.\n");
}

TEST(FileDetail, FieldsAndVersions) {
  // Sizes step by 1000, not 1024: 999 stays in bytes, 2048 becomes 2.0 KB, and the 1500000 of the
  // list test shows as 1.5 MB, where steps of 1024 would round to 1.4.
  const Json f = Json::parse(R"({
    "name": "report", "filename": "q4.pdf", "mimeType": "application/pdf", "currentVersion": 2,
    "sizeBytes": 2048, "ready": true, "description": "Quarterly", "createdAt": "2025-01-30T10:00:00Z",
    "updatedAt": "2025-01-31T11:30:00.123Z",
    "versions": [{"version": 2, "sizeBytes": 2048, "createdAt": "2025-01-31T11:30:00Z", "createdBy": "digest"},
                 {"sizeBytes": 999, "createdAt": "2025-01-30T10:00:00Z", "createdBy": ""}]
  })");
  // Times are cut to whole seconds and the T becomes a blank, so 11:30:00.123Z reads 11:30:00. In
  // the versions table the second entry has no version number and shows v?, and its empty
  // createdBy becomes a gray (upload) in place of a blank cell.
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

// Description, created and updated vanish when the record lacks them, while filename and MIME type
// stay with an empty value. An empty versions array drops the whole table, header and rule
// included. A missing current version reads v? here, but v0 in the list.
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

}  // namespace
}  // namespace kiv
