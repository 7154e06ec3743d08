// What the build ships: the manual page as man renders it, and the Debian
// package built by CPack from this build, unpacked into a folder of its own
// and run from there.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

fs::path build_dir() { return fs::path(kiv_binary()).parent_path(); }

RunResult sh(const std::string& command, const Env& env = {}) {
  RunOptions o;
  o.env = env;
  o.timeout = std::chrono::minutes(3);
  return run_process("/bin/sh", {"-c", command}, o);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The names under "Subcommands:" in `kiv --help`.
std::vector<std::string> listed_commands() {
  KivHome home;
  const auto r = run_kiv(home, {"--help"});
  std::vector<std::string> names;
  bool in_list = false;
  for (const auto& l : lines_of(r.out)) {
    if (l == "Subcommands:") {
      in_list = true;
    } else if (in_list && l.rfind("  ", 0) == 0) {
      names.push_back(l.substr(2, l.find(' ', 2) - 2));
    } else {
      in_list = false;
    }
  }
  return names;
}

RunResult man(const fs::path& page, const std::string& lang) {
  return sh("man --warnings -l '" + page.string() + "'", {{"MANWIDTH", "80"}, {"LANG", lang}, {"LC_ALL", lang}});
}

TEST(Manual, RendersWithoutWarningsInAnyLocale) {
  for (const char* lang : {"C.UTF-8", "C"}) {
    const auto r = man(build_dir() / "kiv.1", lang);
    EXPECT_EQ(r.status, 0) << lang << "\n" << r;
    EXPECT_EQ(r.err, "") << lang;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "SHELL COMPLETION", "FILES",
                                "ENVIRONMENT", "EXIT STATUS"})
      EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos) << lang << ": " << section;
  }
}

TEST(Manual, DocumentsEveryCommandWithItsOptionsAndExamples) {
  const auto r = man(build_dir() / "kiv.1", "C.UTF-8");
  ASSERT_EQ(r.status, 0) << r;
  const auto commands = listed_commands();
  ASSERT_GE(commands.size(), 29u);
  for (const auto& c : commands) EXPECT_NE(r.out.find("\n   " + c + "\n"), std::string::npos) << c;
  EXPECT_NE(r.out.find("\n   completion\n"), std::string::npos);
  EXPECT_EQ(r.out.find("__complete"), std::string::npos);
  // get's options, its choices, and its Examples block line by line.
  for (const char* text : {"-n, --namespace NAMESPACE", "--type {task|service}", "--event-type EVENT_TYPE",
                           "kiv get sessions --phase Running      # sessions that are still running",
                           "kiv context {list|use|delete} [name]", "(alias: ak)",
                           "kiv access-key show name [options]", "Client address range allowed to use the key (repeatable)"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// The package is built once, by CPack from this build folder, and unpacked
// into a fresh folder; the tests look at it there.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new KivHome;
    const fs::path out = scratch_->path() / "out";
    const auto r = sh("cpack -G DEB -B '" + out.string() + "' --config '" +
                      (build_dir() / "CPackConfig.cmake").string() + "'");
    built_ = r;
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".deb") deb_ = e.path();
    if (!deb_.empty()) unpacked_ = sh("dpkg-deb -x '" + deb_.string() + "' '" + root().string() + "'");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << built_;
    ASSERT_EQ(unpacked_.status, 0) << unpacked_;
  }
  static fs::path root() { return scratch_->path() / "root"; }

  static inline KivHome* scratch_ = nullptr;
  static inline fs::path deb_;
  static inline RunResult built_, unpacked_;
};

TEST_F(Package, InstallsIntoAFolderOfItsOwnAndRunsFromThere) {
  auto r = run_process((root() / "usr/bin/kiv").string(), {"version"}, {.env = {{"HOME", scratch_->path().string()}}});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "kiv v0.2.0\n");

  for (const char* file : {"usr/share/man/man1/kiv.1.gz", "usr/share/bash-completion/completions/kiv",
                           "usr/share/zsh/vendor-completions/_kiv", "usr/share/fish/vendor_completions.d/kiv.fish"})
    EXPECT_TRUE(fs::is_regular_file(root() / file)) << file;
  // The migration transformer beside kiv, where migrate-agents looks for it.
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/bin/migrate_v1_to_v1beta2"));
  // Nothing of the build folder's other programs.
  for (const auto& e : fs::directory_iterator(root() / "usr/bin"))
    EXPECT_TRUE(e.path().filename() == "kiv" || e.path().filename() == "migrate_v1_to_v1beta2") << e.path();

  r = man(root() / "usr/share/man/man1/kiv.1.gz", "C.UTF-8");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  r = sh("bash -c '. \"$1\" && complete -p kiv' bash '" +
         (root() / "usr/share/bash-completion/completions/kiv").string() + "'");
  EXPECT_EQ(r.out, "complete -F _kiv_completion kiv\n") << r;
}

TEST_F(Package, DependsOnThePackageOfEveryLibraryItsProgramsLink) {
  const auto field = sh("dpkg-deb -f '" + deb_.string() + "' Depends");
  ASSERT_EQ(field.status, 0) << field;
  std::set<std::string> depends;  // package names, alternatives included
  std::string list = field.out;
  for (char& c : list)
    if (c == '|') c = ',';
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    std::istringstream words(item);
    std::string name;
    words >> name;
    depends.insert(name);
  }
  EXPECT_TRUE(depends.count("ca-certificates")) << field.out;

  std::size_t checked = 0;
  for (const auto& program : fs::directory_iterator(root() / "usr/bin")) {
    const auto needed = sh("objdump -p '" + program.path().string() + "' | awk '$1 == \"NEEDED\" { print $2 }'");
    ASSERT_EQ(needed.status, 0) << needed;
    for (const auto& lib : lines_of(needed.out)) {
      // Every package that holds a file of that name: one of them must be a
      // dependency (libc.so.6 is in libc6 and in libc6-i386, say).
      const auto owners = sh("dpkg -S '*/" + lib + "' | cut -d: -f1");
      bool covered = false;
      for (const auto& owner : lines_of(owners.out)) covered = covered || depends.count(owner) > 0;
      EXPECT_TRUE(covered) << program.path().filename().string() << " needs " << lib << ", held by " << owners.out
                           << "but the package depends on " << field.out;
      ++checked;
    }
  }
  EXPECT_GE(checked, 4u);  // libc, libcurl, libssl at least

  // The libraries opened on first use rather than linked count too.
  std::ifstream opened(build_dir() / "opened-libraries.txt");
  std::size_t opened_count = 0;
  for (std::string lib; std::getline(opened, lib);) {
    if (lib.empty()) continue;
    const auto owners = sh("dpkg -S '*/" + lib + "' | cut -d: -f1");
    bool covered = false;
    for (const auto& owner : lines_of(owners.out)) covered = covered || depends.count(owner) > 0;
    EXPECT_TRUE(covered) << "kiv opens " << lib << ", held by " << owners.out << "but the package depends on "
                         << field.out;
    ++opened_count;
  }
  EXPECT_EQ(opened_count, 2u);  // the archive library, line editing
}

}  // namespace
}  // namespace kivtest
