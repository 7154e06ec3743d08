// The layers of src/ (cli -> commands -> client -> net -> util): every
// #include "..." of every file points down or within its own folder, and a
// command family reaches other families only through commands/common.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/includes.hpp"

namespace {

// The layer of a path below src/ ("commands/live/logs.cpp" -> "commands/live").
std::string folder_of(const std::string& rel) {
  if (rel.rfind("commands/", 0) == 0) {
    const std::size_t slash = rel.find('/', 9);
    return rel.substr(0, slash);
  }
  const std::size_t slash = rel.find('/');
  return slash == std::string::npos ? rel : rel.substr(0, slash);
}

int rank(const std::string& folder) {
  static const std::map<std::string, int> ranks = {{"util", 0}, {"net", 1}, {"client", 2}, {"cli", 4}, {"main.cpp", 5}};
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
  if (from == "commands/common" && to != "commands/common" && b == 3) return "shared code that includes a family";
  if (a == 3 && b == 3 && from != to && to != "commands/common") return "a family that includes another family";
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
}

}  // namespace
