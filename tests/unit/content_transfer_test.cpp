// The pure pieces of upload and download: the multipart body byte for byte,
// resource names, media types, the Content-Disposition rule, the request
// paths and the success lines; and the file writer that replaces a target
// only once it is complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "commands/common/local_files.hpp"
#include "commands/content/mime.hpp"
#include "commands/content/multipart.hpp"
#include "commands/content/transfer.hpp"
#include "support/expected_text.hpp"
#include "support/files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::GREEN;
using kivtest::read_file, kivtest::write_file;

// A fixed boundary lets the tests write out whole bodies. It has the shape new_boundary() gives:
// "kivcli" and 16 lowercase hex digits.
const std::string B = "kivcli0123456789abcdef";

// ── Multipart body ───────────────────────────────────────────────────────

TEST(Multipart, BodyByteForByte) {
  // upload_body() never sees the file's bytes. It returns what goes before them (head) and after
  // them (tail), and the caller puts the content between the two.
  const MultipartBody body = upload_body(B, "My Report.pdf", "application/pdf", "my-report", "Q4 numbers");
  // The length is given because the text holds a NUL: 4 bytes of "%PDF", then NUL, CR and LF make
  // 7. Without it the string would end at the NUL and the test would lose its binary content.
  const std::string file = std::string("%PDF\0\r\n", 7);
  EXPECT_EQ(body.head + file + body.tail,
            "--" + B + "\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"My Report.pdf\"\r\n"
            "Content-Type: application/pdf\r\n"
            "\r\n" + file + "\r\n"
            "--" + B + "\r\n"
            "Content-Disposition: form-data; name=\"name\"\r\n"
            "\r\n"
            "my-report\r\n"
            "--" + B + "\r\n"
            "Content-Disposition: form-data; name=\"description\"\r\n"
            "\r\n"
            "Q4 numbers\r\n"
            "--" + B + "--\r\n");
  // The header carries the bare boundary. In the body each delimiter adds "--" in front, and the
  // closing one adds "--" behind as well.
  EXPECT_EQ(body.content_type, "multipart/form-data; boundary=" + B);
}

// Three line ends follow text/plain here: the first ends the header line, the second is the blank
// line that ends the headers, and the third, from the tail, ends the empty content. An empty
// description drops its whole part rather than sending an empty value.
TEST(Multipart, NoDescriptionPartWhenEmptyAndAnEmptyFileKeepsItsPart) {
  const MultipartBody body = upload_body(B, "empty.txt", "text/plain", "empty", "");
  EXPECT_EQ(body.head + body.tail,
            "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"empty.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\n\r\n"
            "--" + B + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nempty\r\n"
            "--" + B + "--\r\n");
}

TEST(Multipart, AFileNameCannotForgeAHeaderOrAPart) {
  // The name holds a quote, line ends and a full delimiter. Quote, CR and LF become %22, %0D and
  // %0A, so the delimiter text stays inside the quoted value and never starts a line, which is
  // where it would count as a delimiter.
  const std::string name = "a\".txt\r\nContent-Type: text/html\r\n\r\n--" + B;
  const MultipartBody body = upload_body(B, name, "text/plain", "a", "");
  EXPECT_EQ(body.head, "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22.txt%0D%0AContent-Type: "
                       "text/html%0D%0A%0D%0A--" + B + "\"\r\nContent-Type: text/plain\r\n\r\n");
  // UTF-8 names go as they are.
  EXPECT_NE(upload_body(B, "Grüße.md", "text/markdown", "gr-e", "").head.find("filename=\"Grüße.md\""), std::string::npos);
}

// Without a file name and type the part has neither a filename parameter nor a Content-Type line.
TEST(Multipart, OnePart) {
  EXPECT_EQ(_part(B, "name", "x"), "--" + B + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nx\r\n");
  EXPECT_EQ(_part(B, "file", "abc", "f.bin", "application/octet-stream"),
            "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nabc\r\n");
}

// regex_match() must cover the whole string, so extra characters at either end fail too.
TEST(Multipart, BoundariesAreFreshRandomHex) {
  const std::regex shape("kivcli[0-9a-f]{16}");
  const std::string a = new_boundary(), b = new_boundary();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
}

// ── Names ────────────────────────────────────────────────────────────────

TEST(ResourceName, DerivedFromTheFileName) {
  // The last extension goes, letters become lower case, each run of other characters becomes one
  // "-", and dashes at the ends are trimmed. "Grüße.md" loses ".md", and the four UTF-8 bytes of
  // "üß" form one run, which gives "gr-e". A leading dot starts no extension, so ".env" keeps
  // "env". When nothing is left the name is "file". The result is at most 63 characters.
  const struct {
    std::string file, name;
  } cases[] = {
      {"My Report (final).PDF", "my-report-final"},
      {"archive.tar.gz", "archive-tar"},
      {"@@@ !!.txt", "file"},
      {"Grüße.md", "gr-e"},
      {".env", "env"},
      {".config.yaml", "config"},
      {"...", "file"},
      {"a.", "a"},
      {"Makefile", "makefile"},
      {"--Data__2024--.csv", "data-2024"},
      {"", "file"},
      {std::string(70, 'a') + ".txt", std::string(63, 'a')},
      // The cut leaves a "-" at the end, which goes.
      {std::string(62, 'a') + " b.txt", std::string(62, 'a')},
      {std::string(61, 'a') + " bc.txt", std::string(61, 'a') + "-b"},
  };
  // Inside this loop c is the table row and hides the colour helper c() that the success line
  // tests call. The loops over the other tables do the same.
  for (const auto& c : cases) EXPECT_EQ(derive_resource_name(c.file), c.name) << c.file;
}

TEST(ResourceName, BaseNameOfTheTypedPath) {
  EXPECT_EQ(base_name("docs/q4/report.pdf"), "report.pdf");
  EXPECT_EQ(base_name("report.pdf"), "report.pdf");
  EXPECT_EQ(base_name("/abs/x"), "x");
}

// ── Media types ──────────────────────────────────────────────────────────

TEST(MediaType, SystemTableThenBuiltInThenOctetStream) {
  // With a table that cannot be read, the built-in types have to answer. The rows with
  // SYSTEM_MIME_TYPES depend on the machine running the test, so choose types there that hold with
  // or without that table.
  const std::string none = "/nonexistent/mime.types";
  const struct {
    std::string file, table, type;
  } cases[] = {
      {"My Report (final).PDF", std::string(SYSTEM_MIME_TYPES), "application/pdf"},
      {"notes.md", std::string(SYSTEM_MIME_TYPES), "text/markdown"},
      {"data.csv", std::string(SYSTEM_MIME_TYPES), "text/csv"},
      {"archive.tar.gz", std::string(SYSTEM_MIME_TYPES), "application/gzip"},
      {"values.yaml", std::string(SYSTEM_MIME_TYPES), "application/yaml"},
      {"blob.zzqq", std::string(SYSTEM_MIME_TYPES), "application/octet-stream"},
      {"Makefile", std::string(SYSTEM_MIME_TYPES), "application/octet-stream"},
      {".bashrc", std::string(SYSTEM_MIME_TYPES), "application/octet-stream"},
      // Without the system table the built-in one answers for the common types.
      {"photo.JPG", none, "image/jpeg"},
      {"report.pdf", none, "application/pdf"},
      {"notes.txt", none, "text/plain"},
      {"blob.zzqq", none, "application/octet-stream"},
  };
  // The last extension decides, so "archive.tar.gz" is looked up as "gz". Case does not matter,
  // and a name with no extension, such as "Makefile" or ".bashrc", gets application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(guess_media_type(c.file, c.table), c.type) << c.file << " " << c.table;
}

TEST(MediaType, TableFormat) {
  // Each line is a type followed by its extensions, split by any run of blanks or tabs. A "#"
  // starts a comment wherever it stands, and a type with no extensions is allowed and matches
  // nothing.
  const std::string table =
      "# comment naming text/x-wrong md\n"
      "text/markdown\t\t\tmd markdown\n"
      "application/x-later md\n"
      "image/png png # trailing comment\n"
      "   \n"
      "application/x-empty\n";
  EXPECT_EQ(lookup_media_type(table, "md"), "text/markdown");  // the first line naming it wins
  EXPECT_EQ(lookup_media_type(table, "markdown"), "text/markdown");
  EXPECT_EQ(lookup_media_type(table, "png"), "image/png");
  // The word stands after a "#" on the image/png line. If the comment were not cut off, it would
  // be taken for an extension of that type.
  EXPECT_EQ(lookup_media_type(table, "comment"), "");
  // An empty extension finds nothing, even though the table has a blank line and a type without
  // extensions. An empty result means not found.
  EXPECT_EQ(lookup_media_type(table, ""), "");
  EXPECT_EQ(file_extension("A.B.PDF"), "pdf");
  // Leading dots belong to the name, however many there are, so nothing here counts as an
  // extension.
  EXPECT_EQ(file_extension("..hidden"), "");
  EXPECT_EQ(file_extension("noext"), "");
}

// ── Download ─────────────────────────────────────────────────────────────

TEST(ContentDisposition, LastComponentOfTheFirstUsableName) {
  // A name counts if it is in closed double quotes, and what follows its last "/" is kept:
  // "../../etc/passwd" gives "passwd". If that leaves nothing, "." or "..", there is no name. An
  // empty first filename is passed over for the next one, but a usable first one wins.
  const struct {
    std::string header;
    std::optional<std::string> name;
  } cases[] = {
      {R"(attachment; filename="q4-report.pdf")", "q4-report.pdf"},
      {R"(inline; filename="a b.txt")", "a b.txt"},
      {R"(attachment; filename="../../etc/passwd")", "passwd"},
      {R"(attachment; filename="/tmp/x.sh")", "x.sh"},
      {R"(attachment; filename="dir/")", std::nullopt},
      {R"(attachment; filename="..")", std::nullopt},
      {R"(attachment; filename="a/..")", std::nullopt},
      {R"(attachment; filename=".")", std::nullopt},
      {R"(attachment; filename=""; filename="second.txt")", "second.txt"},
      {R"(attachment; filename="one.txt"; filename="two.txt")", "one.txt"},
      {R"(attachment; filename=plain.txt)", std::nullopt},
      {R"(attachment; filename="unclosed)", std::nullopt},
      {"", std::nullopt},
  };
  // The result is an optional, so a header without a usable name differs from one with an empty
  // name.
  for (const auto& c : cases) EXPECT_EQ(disposition_file_name(c.header), c.name) << c.header;
}

TEST(TransferPaths, QueryOrder) {
  // Without a namespace the query is left out altogether, with no trailing "?".
  EXPECT_EQ(upload_path(std::nullopt), "/files");
  EXPECT_EQ(upload_path("team-a"), "/files?namespace=team-a");
  EXPECT_EQ(download_path("report", std::nullopt, std::nullopt), "/files/report/content");
  EXPECT_EQ(download_path("report", std::nullopt, 3), "/files/report/content?version=3");
  EXPECT_EQ(download_path("report", "team-a", 3), "/files/report/content?namespace=team-a&version=3");
  // Version 0 counts as no version, the same as nullopt. The "?" goes before whichever parameter
  // comes first, and namespace comes before version.
  EXPECT_EQ(download_path("report", "team-a", 0), "/files/report/content?namespace=team-a");
  EXPECT_EQ(download_path("report", std::nullopt, 0), "/files/report/content");
}

TEST(TransferLines, SuccessLines) {
  // Sizes count in thousands: 1,500,000 bytes are 1.5 MB, where units of 1024 would give 1.4.
  // Below one thousand the plain byte count is shown.
  EXPECT_EQ(render_uploaded("My Report.pdf", "my-report", "3", 1'500'000),
            c(GREEN, "✓") + " Uploaded 'My Report.pdf' as " + c(BOLD, "my-report") + " v3 (1.5 MB)\n");
  // The uploaded version is text and is printed as given after "v", so a "?" passes through.
  EXPECT_EQ(render_uploaded("e", "e", "?", 0), c(GREEN, "✓") + " Uploaded 'e' as " + c(BOLD, "e") + " v? (0 B)\n");
  EXPECT_EQ(render_downloaded("report", std::nullopt, 2048, "q4.pdf"),
            c(GREEN, "✓") + " Downloaded " + c(BOLD, "report") + " (2.0 KB) → q4.pdf\n");
  EXPECT_EQ(render_downloaded("report", 7, 12, "out/q4.pdf"),
            c(GREEN, "✓") + " Downloaded " + c(BOLD, "report") + " v7 (12 B) → out/q4.pdf\n");
  // Version 0 leaves out the "vN" part, just as a missing version does, which matches how
  // download_path() treats it.
  EXPECT_EQ(render_downloaded("report", 0, 12, "x"), c(GREEN, "✓") + " Downloaded " + c(BOLD, "report") + " (12 B) → x\n");
}

// ── Local files ──────────────────────────────────────────────────────────

class LocalFiles : public ::testing::Test {
 protected:
  // Counts what lies directly in the folder, so a leftover temporary file shows up as one entry
  // too many. The {} is the end iterator.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
  // tmp must stay declared before dir: members are initialised in that order, and dir reads its
  // path from tmp.
  kivtest::TempDir tmp{"kiv-localfiles-"};
  const fs::path dir = tmp.path();
};

TEST_F(LocalFiles, TheTargetChangesOnlyOnCommit) {
  // The mode set next differs from the usual 0644 of a new file and 0600 of a private temporary
  // one, so the check at the end passes if the mode was carried over from the old file.
  write_file(dir / "t.txt", "old");
  ::chmod((dir / "t.txt").c_str(), 0640);
  {
    // The inner block destroys the writer before the last checks, so they also cover what its
    // destructor does after a commit.
    AtomicFile f(dir / "t.txt");
    f.write("new ");
    f.write("bytes");
    EXPECT_EQ(read_file(dir / "t.txt"), "old");
    EXPECT_EQ(entries(), 2u);  // the temporary file beside it
    f.commit();
    // The count adds up over the writes: 4 bytes of "new " and 5 of "bytes".
    EXPECT_EQ(f.written(), 9u);
  }
  EXPECT_EQ(read_file(dir / "t.txt"), "new bytes");
  EXPECT_EQ(fs::status(dir / "t.txt").permissions(), fs::perms(0640));  // the replaced file's mode
  EXPECT_EQ(entries(), 1u);
}

TEST_F(LocalFiles, AWriterGivenUpLeavesTheEarlierFileAndNoTrace) {
  write_file(dir / "t.txt", "old");
  {
    // The block ends without commit(), so the destructor has to remove the temporary file and
    // leave the target alone.
    AtomicFile f(dir / "t.txt");
    f.write("half of it");
  }
  EXPECT_EQ(read_file(dir / "t.txt"), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(LocalFiles, LinksAreWrittenThroughOnlyWhenAsked) {
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "a.txt", "old");
  fs::create_symlink(dir / "real" / "a.txt", dir / "link");
  // With true the link is resolved and the file behind it gets the new content, while the link
  // itself stays. With false the link is replaced by a regular file, and the file it pointed to
  // keeps "through".
  write_file_atomically(dir / "link", "through", true);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real" / "a.txt"), "through");
  write_file_atomically(dir / "link", "replaced", false);
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "link"), "replaced");
  EXPECT_EQ(read_file(dir / "real" / "a.txt"), "through");
}

TEST_F(LocalFiles, AnUnwritableFolderNamesThePath) {
  try {
    // The constructor itself fails, before any write, because the parent folder is missing. The
    // message names the target the caller asked for, not the temporary file.
    AtomicFile f(dir / "missing" / "t.txt");
    FAIL() << "no error";
  } catch (const LocalFileError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "missing" / "t.txt").string() + "': No such file or directory");
  }
}

TEST_F(LocalFiles, PlacesStayInsideTheRoot) {
  fs::create_directories(dir / "root" / "inner");
  fs::create_directories(dir / "outside");
  // One link leads out of the root and the other to a folder within it, so the test shows that
  // links are judged by where they end.
  fs::create_directory_symlink(dir / "outside", dir / "root" / "away");
  fs::create_directory_symlink(dir / "root" / "inner", dir / "root" / "near");
  // place_inside() returns resolved paths. If the temporary folder itself lies behind a link,
  // comparing with the unresolved root would fail.
  const fs::path root = fs::canonical(dir / "root");
  // With false the last component is a file name: the folders "a" and "b" are created, and the
  // file is left to the writer. With true, as below, the last component is created as a folder
  // too.
  EXPECT_EQ(place_inside(root, {"a", "b", "c.txt"}, false), root / "a" / "b" / "c.txt");
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  EXPECT_EQ(place_inside(root, {"d", "e"}, true), root / "d" / "e");
  EXPECT_TRUE(fs::is_directory(root / "d" / "e"));
  EXPECT_EQ(place_inside(root, {"near", "x.txt"}, false), root / "inner" / "x.txt");
  EXPECT_EQ(place_inside(root, {"away", "x.txt"}, false), std::nullopt);
  EXPECT_EQ(place_inside(root, {"away", "deeper", "x.txt"}, false), std::nullopt);
  // The refusal has to come before any folder is made, otherwise "deeper" would appear outside the
  // root although the call returned nothing.
  EXPECT_FALSE(fs::exists(dir / "outside" / "deeper"));
  // A link at the end is not followed (the writer replaces it).
  EXPECT_EQ(place_inside(root, {"away"}, false), root / "away");
}

TEST(PathForms, NormalForm) {
  // Single dots, doubled slashes and a trailing slash go, so "out//sub/./x/" becomes "out/sub/x".
  // An empty path becomes ".", a lone "/" stays, and a leading ".." is kept.
  const struct {
    std::string typed, normal;
  } cases[] = {
      {"./", "."}, {".", "."}, {"", "."}, {"./out/", "out"}, {"out//sub/./x/", "out/sub/x"},
      {"/", "/"}, {"/tmp//s.zip", "/tmp/s.zip"}, {"../x", "../x"}, {"s.zip", "s.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_form(c.typed), c.normal) << c.typed;
  EXPECT_TRUE(has_dot_dot("a/../b"));
  EXPECT_TRUE(has_dot_dot(".."));
  // The whole component has to be "..". Two dots at the start or end of a longer name are part of
  // that name.
  EXPECT_FALSE(has_dot_dot("a/..b/c.."));
  EXPECT_EQ(name_components("./a//b/./c/"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace kiv
