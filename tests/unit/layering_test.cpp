// The layers of src/ (cli -> commands -> client -> net -> util): every
// #include "..." of every file points down or within its own folder. Inside
// commands/, a family reaches the nouns (commands/nouns/<noun>) and
// commands/common, a noun reaches commands/common only, and commands/common
// reaches neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/includes.hpp"

namespace {

// The layer of a path below src/ ("commands/live/logs.cpp" -> "commands/live",
// "commands/nouns/skill/skill.cpp" -> "commands/nouns/skill").
std::string folder_of(const std::string& rel) {
  if (rel.rfind("commands/nouns/", 0) == 0) {
    const std::size_t slash = rel.find('/', 15);
    return slash == std::string::npos ? "commands/nouns" : rel.substr(0, slash);
  }
  if (rel.rfind("commands/", 0) == 0) {
    const std::size_t slash = rel.find('/', 9);
    return rel.substr(0, slash);
  }
  const std::size_t slash = rel.find('/');
  return slash == std::string::npos ? rel : rel.substr(0, slash);
}

bool is_noun(const std::string& folder) { return folder.rfind("commands/nouns/", 0) == 0; }

int rank(const std::string& folder) {
  static const std::map<std::string, int> ranks = {{"util", 0}, {"net", 1}, {"client", 2}, {"cli", 4}, {"main.cpp", 5}};
  if (folder == "commands/nouns") return -1;  // only the folders of the nouns hold code
  if (folder.rfind("commands/", 0) == 0) return 3;
  const auto it = ranks.find(folder);
  return it == ranks.end() ? -1 : it->second;
}

// Why `from` may not include `to`, or empty when it may.
std::string refusal(const std::string& from, const std::string& to) {
  const int a = rank(from), b = rank(to);
  if (a < 0) return "a file outside the known layers";
  if (b < 0) return "an include outside the known layers";
  if (b > a) return "an include that goes up";
  if (a != 3 || b != 3 || from == to || to == "commands/common") return "";
  if (from == "commands/common") return is_noun(to) ? "shared code that includes a noun" : "shared code that includes a family";
  if (is_noun(from)) return is_noun(to) ? "a noun that includes another noun" : "a noun that includes a family";
  if (!is_noun(to)) return "a family that includes another family";
  return "";
}

TEST(Layering, EveryIncludeGoesDownOrStaysInItsFolder) {
  const auto root = std::filesystem::path(KIV_SOURCE_DIR) / "src";
  const std::size_t files = kivtest::for_each_include(root, [](const kivtest::Include& i) {
    EXPECT_EQ(refusal(folder_of(i.from), folder_of(i.to)), "") << i.where;
  });
  EXPECT_GT(files, 20u);
}

TEST(Layering, TheRulesThemselves) {
  EXPECT_EQ(refusal("commands/live", "commands/common"), "");
  EXPECT_EQ(refusal("commands/live", "commands/live"), "");
  EXPECT_EQ(refusal("cli", "commands/live"), "");
  EXPECT_EQ(refusal("commands/live", "commands/content"), "a family that includes another family");
  EXPECT_EQ(refusal("commands/common", "commands/live"), "shared code that includes a family");
  EXPECT_EQ(refusal("net", "client"), "an include that goes up");
  EXPECT_EQ(refusal("util", "net"), "an include that goes up");
  EXPECT_EQ(refusal("client", "commands/common"), "an include that goes up");
  EXPECT_EQ(refusal("commands/resources", "commands/nouns/skill"), "");
  EXPECT_EQ(refusal("commands/nouns/skill", "commands/common"), "");
  EXPECT_EQ(refusal("commands/nouns/skill", "commands/nouns/skill"), "");
  EXPECT_EQ(refusal("commands/nouns/skill", "commands/content"), "a noun that includes a family");
  EXPECT_EQ(refusal("commands/nouns/skill", "commands/nouns/memory"), "a noun that includes another noun");
  EXPECT_EQ(refusal("commands/common", "commands/nouns/memory"), "shared code that includes a noun");
  EXPECT_EQ(refusal("commands/nouns/memory", "cli"), "an include that goes up");
  EXPECT_EQ(folder_of("commands/nouns/memory/memory.cpp"), "commands/nouns/memory");
  EXPECT_EQ(refusal(folder_of("commands/nouns/stray.hpp"), "util"), "a file outside the known layers");
}

}  // namespace
