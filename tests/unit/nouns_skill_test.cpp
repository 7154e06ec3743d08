// Skills: unpacking an archive (members kept inside the target, the skip
// rule, links, overwrites, unreadable bodies), whole `kiv skill` command
// lines in process (the requests, the bodies and the lines printed), and the
// list and detail views.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/common/local_files.hpp"
#include "commands/common/safe_extract.hpp"
#include "commands/nouns/skill/skill_lines.hpp"
#include "commands/nouns/skill/skill_views.hpp"
#include "support/content_zip.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/io.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing_run::InProcess;
using testing_zip::Member;
using testing_zip::zip_of;
using Json = testing_json::Json;
using kivtest::expected::rule, kivtest::expected::sp;

using kivtest::read_file;
using kivtest::TempDir;

// Every regular file under the folder, relative, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  // A map sorts by path, so comparisons do not depend on the order in which the file system lists
  // entries.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so the second test is needed to leave out a link that points
    // to a file. Folders get no entry, which means an empty one must be checked separately.
    if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  }
  return files;
}

// ── Unpacking ────────────────────────────────────────────────────────────

// As `kiv skill download --to-dir` unpacks: refusals said as the command
// says them.
void extract_zip(const std::string& zip, const std::string& dir, StringIo& io, bool replace = true) {
  // The callback runs for members that are not written. Refused ones are reported by name alone;
  // for any other skip the reason is added in parentheses.
  extract_archive(zip, ArchiveKind::Zip, dir, {.replace = replace},
                  [&](std::string_view member, Skip why, const std::string& reason) {
                    io.errln((why == Skip::Refused ? "Skipping suspicious path: " : "Kept: ") + std::string(member) +
                             (why == Skip::Refused ? "" : " (" + reason + ")"));
                  });
}

TEST(SkillZip, HostileNamesAreSkippedAndTheRestIsWritten) {
  TempDir t;
  // The target sits one level below the temporary folder so that an escaping member would land
  // where the test can see it: ../evil would become evil beside dest, and a/../../b would become
  // b.
  const fs::path dest = t.path() / "dest";
  fs::create_directories(dest);
  StringIo io;
  extract_zip(zip_of({{"../evil", "x"}, {"SKILL.md", "# Skill\n"}, {"/etc/x", "y"}, {"a/../../b", "z"}}), dest.string(),
              io);
  EXPECT_EQ(io.err_text(),
            "Skipping suspicious path: ../evil\nSkipping suspicious path: /etc/x\nSkipping suspicious path: a/../../b\n");
  // The whole temporary folder is listed, not just dest, so a file written beside the target would
  // show up. SKILL.md follows a refused member in the archive, which shows that a refusal does not
  // end the unpacking.
  EXPECT_EQ(tree(t.path()), (std::map<std::string, std::string>{{"dest/SKILL.md", "# Skill\n"}}));
  EXPECT_EQ(io.out_text(), "");
}

TEST(SkillZip, FoldersNestedFilesAndDroppedComponents) {
  TempDir t;
  StringIo io;
  // Dot and empty path components are dropped, so ./scripts//run.sh lands at scripts/run.sh.
  // docs/ref has no folder member of its own and must be created for api.md.
  extract_zip(zip_of({{"docs/", "", Member::Folder},
                      {"docs/ref/api.md", "api"},
                      {"./scripts//run.sh", "#!/bin/sh\n"},
                      {"empty/", "", Member::Folder},
                      {"blank.txt", ""},
                      {"ünï/cödé.md", "utf-8 names"}},
                     false),
              t.path().string(), io);
  EXPECT_EQ(io.err_text(), "");
  EXPECT_EQ(tree(t.path()), (std::map<std::string, std::string>{
                              {"docs/ref/api.md", "api"},
                              {"scripts/run.sh", "#!/bin/sh\n"},
                              {"blank.txt", ""},
                              {"ünï/cödé.md", "utf-8 names"}}));
  // tree() lists files only, so the empty folder needs its own check.
  EXPECT_TRUE(fs::is_directory(t.path() / "empty"));
  // Modes stored in the archive are not applied: the file is not executable.
  EXPECT_EQ(fs::status(t.path() / "scripts/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(SkillZip, ExistingFilesAreReplaced) {
  TempDir t;
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // unpacking starts. It is longer than the new body so that an overwrite without truncation would
  // leave a tail behind.
  std::ofstream(t.path() / "SKILL.md") << "old text that is longer";
  StringIo io;
  extract_zip(zip_of({{"SKILL.md", "new"}}), t.path().string(), io);
  EXPECT_EQ(read_file(t.path() / "SKILL.md"), "new");
}

TEST(SkillZip, LinksNeverLeadOutOfTheTarget) {
  TempDir t;
  const fs::path dest = t.path() / "dest";
  fs::create_directories(dest / "sub");
  fs::create_directories(t.path() / "outside");
  // A link already in the target that leads out of it is not written through.
  fs::create_directory_symlink(t.path() / "outside", dest / "away");
  // This link dangles, since f.txt does not exist. Opening it for writing would create the file in
  // outside, which the last check of this test would catch.
  fs::create_symlink(t.path() / "outside" / "f.txt", dest / "sub" / "file-link");
  StringIo io;
  // A link target is judged from the folder that holds the link. From dest, ../../outside leaves
  // the target; from dest/sub, ../SKILL.md resolves to dest/SKILL.md and is accepted although no
  // such file exists.
  extract_zip(zip_of({{"up", "../../outside", Member::Link},
                      {"abs", "/etc/passwd", Member::Link},
                      {"sub/near", "../SKILL.md", Member::Link},
                      {"away/x.txt", "escape"},
                      {"sub/file-link", "replaces the link"}}),
              dest.string(), io);
  EXPECT_EQ(io.err_text(),
            "Skipping suspicious path: up\nSkipping suspicious path: abs\nSkipping suspicious path: away/x.txt\n");
  EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
  // A link member that stays inside is written as a plain file holding its target.
  EXPECT_FALSE(fs::is_symlink(dest / "sub" / "near"));
  EXPECT_EQ(read_file(dest / "sub" / "near"), "../SKILL.md");
  // A link at a member's place is replaced, not followed.
  EXPECT_FALSE(fs::is_symlink(dest / "sub" / "file-link"));
  EXPECT_EQ(read_file(dest / "sub" / "file-link"), "replaces the link");
  EXPECT_FALSE(fs::exists(t.path() / "outside" / "f.txt"));
}

TEST(SkillZip, BodiesThatAreNotReadableArchives) {
  TempDir t;
  const std::string good = zip_of({{"SKILL.md", std::string(5000, 'x')}});
  // The bodies are an empty one, plain text and half of a valid archive. A zip keeps its central
  // directory at the end, so the half has lost it.
  for (const std::string& body : {std::string(), std::string("not a zip at all"), good.substr(0, good.size() / 2)}) {
    StringIo io;
    EXPECT_THROW(extract_zip(body, t.path().string(), io), ExtractError) << body.size();
  }
}

TEST(SkillZip, AnEmptyArchiveWritesNothing) {
  TempDir t;
  StringIo io;
  // An archive with no members is still valid and must not throw, unlike the zero-length body in
  // the test above.
  extract_zip(zip_of({}), t.path().string(), io);
  EXPECT_TRUE(fs::is_empty(t.path()));
}

// ── Lines and bodies ─────────────────────────────────────────────────────

TEST(SkillLines, Messages) {
  EXPECT_EQ(render_skill_written("pdf", "created", 3), "Skill \"pdf\" created (3 files)\n");
  // The noun is not adjusted for a count of one.
  EXPECT_EQ(render_skill_written("pdf", "updated", 1), "Skill \"pdf\" updated (1 files)\n");
  EXPECT_EQ(render_skill_deleted("pdf"), "Skill \"pdf\" deleted\n");
  // Paths are tidied for display: doubled slashes collapse and a leading ./ is dropped, but a bare
  // ./ stays because nothing would be left of it.
  EXPECT_EQ(render_skill_saved("pdf", "out//s.zip"), "Skill \"pdf\" saved to out/s.zip\n");
  EXPECT_EQ(render_skill_extracted("pdf", "./", 2), "Skill \"pdf\" extracted to ./ (2 files)\n");
  EXPECT_EQ(render_skill_extracted("pdf", "./out/", 7), "Skill \"pdf\" extracted to out/ (7 files)\n");
}

TEST(SkillLines, BodyCarriesTheDescriptionOnlyWhenGiven) {
  const std::vector<SkillFile> files{{"SKILL.md", "# S\n"}, {"a/b.md", "b"}};
  // Comparing the serialized text also fixes the key order: name, files, then description.
  EXPECT_EQ(json_body(skill_body("s", files, std::nullopt)),
            R"({"name":"s","files":[{"path":"SKILL.md","content":"# S\n"},{"path":"a/b.md","content":"b"}]})");
  // An empty description is left out just like an absent one, whereas files is sent even when it
  // is empty.
  EXPECT_EQ(json_body(skill_body("s", {}, std::string())), R"({"name":"s","files":[]})");
  EXPECT_EQ(json_body(skill_body("s", {}, std::string("Fill PDFs"))), R"({"name":"s","files":[],"description":"Fill PDFs"})");
}

// ── Whole command lines ──────────────────────────────────────────────────

class SkillCommand : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so canned answers, recorded requests and
  // temporary files do not carry over from one to the next.
  void SetUp() override { k.login(); }
  InProcess k;
  TempDir t;
};

TEST_F(SkillCommand, CreateAndUpdateSendTheFolderInWalkOrder) {
  const fs::path dir = t.path() / "skill";
  fs::create_directories(dir / "a");
  // Both a CRLF pair and a lone CR must arrive as a single LF in the request body.
  std::ofstream(dir / "SKILL.md") << "line 1\r\nline 2\r";
  std::ofstream(dir / "a" / "b.md") << "b";
  // This name tells two sort orders apart. Comparing whole paths would put a-c.md before a/b.md,
  // because '-' sorts below '/'. Comparing one component at a time puts folder a before a-c.md,
  // and that is the order expected in the body.
  std::ofstream(dir / "a-c.md") << "c";
  // These bytes are not valid UTF-8, so the file is skipped with a warning and is not counted
  // among the three files sent.
  std::ofstream(dir / "logo.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\xff", 9);
  k.http.json("POST", "/skills", R"({"name": "pdf", "fileCount": 3})");
  // The namespace given with -n is expected in the query string, so the canned answer is
  // registered under that full path.
  k.http.json("PUT", "/skills/pdf?namespace=team-b", R"({"name": "pdf"})");

  ASSERT_EQ(k.run({"skill", "create", "pdf", "--from-dir", dir.string(), "-d", "PDF help"}), 0) << k.err();
  // The warning belongs to standard output, which is why the error text below is expected to be
  // empty.
  EXPECT_EQ(k.out(), "Warning: skipping binary file 'logo.png'\nSkill \"pdf\" created (3 files)\n");
  EXPECT_EQ(k.err(), "");
  ASSERT_EQ(k.run({"skill", "update", "pdf", "--from-dir", dir.string(), "-n", "team-b", "--description", ""}), 0) << k.err();
  // Without fileCount in the answer, the number of files sent.
  EXPECT_EQ(k.out(), "Warning: skipping binary file 'logo.png'\nSkill \"pdf\" updated (3 files)\n");

  const auto& reqs = k.http.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string files =
      R"("files":[{"path":"SKILL.md","content":"line 1\nline 2\n"},{"path":"a/b.md","content":"b"},{"path":"a-c.md","content":"c"}])";
  EXPECT_EQ(reqs[0].body, R"({"name":"pdf",)" + files + R"(,"description":"PDF help"})");
  EXPECT_EQ(reqs[1].method, "PUT");
  // An empty --description adds no description key, so the update body ends right after the files.
  EXPECT_EQ(reqs[1].body, R"({"name":"pdf",)" + files + "}");
}

TEST_F(SkillCommand, AFolderWithoutReadableFilesSendsNothing) {
  const fs::path dir = t.path() / "bin";
  fs::create_directories(dir / "empty");
  // The folder holds just an empty subfolder and a file that is not UTF-8 text, so nothing is left
  // to send.
  std::ofstream(dir / "x.bin", std::ios::binary) << std::string("\xff\xfe", 2);
  EXPECT_EQ(k.run({"skill", "create", "s", "--from-dir", dir.string()}), 1);
  EXPECT_EQ(k.err(), "\x1b[31mError: no readable files found in '" + dir.string() + "'.\x1b[0m\n");
  // A path that does not exist gets a different message from a folder with nothing readable in it.
  EXPECT_EQ(k.run({"skill", "update", "s", "--from-dir", (t.path() / "nope").string()}), 1);
  EXPECT_EQ(k.err(), "\x1b[31mError: '" + (t.path() / "nope").string() + "' is not a directory.\x1b[0m\n");
  // Both failures must be found before any request goes out, so no canned answers are registered
  // here.
  EXPECT_TRUE(k.http.requests().empty());
}

TEST_F(SkillCommand, ListDescribeDeleteAndNoAction) {
  k.http.json("GET", "/skills", "[]");
  k.http.json("GET", "/skills/pdf?namespace=x", R"({"name": "pdf", "files": [{"path": "SKILL.md"}]})");
  k.http.json("DELETE", "/skills/pdf", "{}");
  EXPECT_EQ(k.run({"skill", "list"}), 0);
  EXPECT_EQ(k.out(), "No skills found.\n");
  EXPECT_EQ(k.run({"skill", "describe", "pdf", "-n", "x"}), 0);
  // The answer has no description, so that line is left out. The output holds this run's text
  // only, without the list output from before.
  EXPECT_EQ(k.out(), "\nSkill: pdf\nFiles (1):\n  SKILL.md\n\n");
  EXPECT_EQ(k.run({"skill", "delete", "pdf"}), 0);
  EXPECT_EQ(k.out(), "Skill \"pdf\" deleted\n");
  EXPECT_EQ(k.http.requests().size(), 3u);
  // Without an action the command succeeds silently, and the request count checked below stays at
  // 3.
  EXPECT_EQ(k.run({"skill"}), 0);
  EXPECT_EQ(k.out(), "");
  EXPECT_EQ(k.err(), "");
  EXPECT_EQ(k.http.requests().size(), 3u);
}

TEST_F(SkillCommand, DownloadExtractsAndCountsEveryFileInTheTarget) {
  const fs::path dest = t.path() / "out";
  fs::create_directories(dest);
  // These five files are not in the archive. They must survive the download and be included in the
  // count it reports.
  for (int i = 0; i < 5; ++i) std::ofstream(dest / ("old" + std::to_string(i))) << i;
  k.http.on("GET", "/skills/pdf/download",
            {200, zip_of({{"SKILL.md", "s"}, {"../evil", "x"}, {"/etc/x", "y"}, {"ref/a.md", "a"}}), {}, {}});
  ASSERT_EQ(k.run({"skill", "download", "pdf", "--to-dir", dest.string() + "/"}), 0) << k.err();
  EXPECT_EQ(k.err(), "Skipping suspicious path: ../evil\nSkipping suspicious path: /etc/x\n");
  // The 7 is made up of the 5 old files plus SKILL.md and ref/a.md; the two refused members add
  // nothing. The folder is printed with a single trailing slash.
  EXPECT_EQ(k.out(), "Skill \"pdf\" extracted to " + dest.string() + "/ (7 files)\n");
  EXPECT_EQ(read_file(dest / "ref" / "a.md"), "a");
  // With dest one level down, ../evil would have ended up here.
  EXPECT_FALSE(fs::exists(t.path() / "evil"));
}

TEST_F(SkillCommand, ZipWinsOverToDirAndMakesItsFolder) {
  const std::string zip = zip_of({{"SKILL.md", "s"}});
  k.http.on("GET", "/skills/pdf/download?namespace=n1", {200, zip, {}, {}});
  // The out folder does not exist yet, so saving the archive has to create it.
  const fs::path file = t.path() / "out" / "s.zip";
  ASSERT_EQ(k.run({"skill", "download", "pdf", "--zip", file.string(), "--to-dir", (t.path() / "x").string(), "-n", "n1"}), 0)
      << k.err();
  EXPECT_EQ(k.out(), "Skill \"pdf\" saved to " + file.string() + "\n");
  // The saved file must equal the response body byte for byte, as the archive is stored without
  // being unpacked.
  EXPECT_EQ(read_file(file), zip);
  // The --to-dir folder is not even created when --zip is given as well.
  EXPECT_FALSE(fs::exists(t.path() / "x"));
}

TEST_F(SkillCommand, ABodyThatIsNotAZipIsAnError) {
  // The status is 200, so the failure has to come from reading the body, not from the HTTP status.
  k.http.on("GET", "/skills/pdf/download", {200, "<html>oops</html>", {}, {}});
  EXPECT_EQ(k.run({"skill", "download", "pdf", "--to-dir", t.path().string()}), 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // detail after the colon is left open.
  EXPECT_EQ(k.err().rfind("\x1b[31mError: the download of skill 'pdf' is not a readable zip archive: ", 0), 0u) << k.err();
  EXPECT_EQ(k.out(), "");
}

// ── List and detail (shared with `kiv get`) ──────────────────────────────

TEST(SkillListView, Table) {
  const Json answer = Json::parse(R"([{"name": "triage", "fileCount": 3, "description": "Sort issues"},
                                      {"name": "bare"}])");
  // The name cell is 28 columns wide, as in triage with 6 + 22, and the file count takes 8. A
  // missing fileCount prints as 0, and a missing description leaves just the separating space at
  // the end of the row.
  EXPECT_EQ(render_skill_list(answer, "sk"), "\nNAME" + sp(24) + " FILES" + sp(3) + " DESCRIPTION\n" + rule(72) + "\n" +
                                                 "triage" + sp(22) + " 3" + sp(7) + " Sort issues\n" + "bare" + sp(24) +
                                                 " 0" + sp(7) + " \n\n");
  // The second argument is the noun printed in the empty message, word for word, so each caller
  // can use its own. Null is handled like an empty array.
  EXPECT_EQ(render_skill_list(Json::array(), "sk"), "No sk found.\n");
  EXPECT_EQ(render_skill_list(nullptr, "skills"), "No skills found.\n");
}

TEST(SkillDetailView, Lines) {
  // The number in parentheses is the length of the files array, not a fileCount field.
  EXPECT_EQ(render_skill_detail(Json::parse(R"({"name": "triage", "description": "Sort issues",
                                                 "files": [{"path": "SKILL.md"}, {"path": "lib/run.sh"}]})")),
            "\nSkill: triage\nDescription: Sort issues\nFiles (2):\n  SKILL.md\n  lib/run.sh\n\n");
  // Without a files key the heading still appears with a count of 0, while the description line is
  // dropped entirely.
  EXPECT_EQ(render_skill_detail(Json::parse(R"({"name": "bare"})")), "\nSkill: bare\nFiles (0):\n\n");
}

}  // namespace
}  // namespace kiv
