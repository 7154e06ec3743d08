/*
 * Checks how the examples of a command's help are cleaned up and printed. _examples turns an
 * indented raw string into the epilog, and the command line then puts that text at the end of the
 * help without wrapping it.
 */
#include <gtest/gtest.h>

#include "util/cli_support.hpp"
#include "util/io.hpp"

namespace kiv {
namespace {

// Blank lines do not count for the common indent: the first source ends in a line of six spaces,
// yet eight are removed from the text.
TEST(Examples, CommonIndentRemovedLayoutKeptEndsTrimmed) {
  const struct {
    const char* source;
    const char* epilog;
  } cases[] = {
      {R"(
        Examples:
          kiv get agents                  # every agent
          kiv get agent triage

          Advanced:
            kiv get models
      )",
       "Examples:\n  kiv get agents                  # every agent\n  kiv get agent triage\n\n  Advanced:\n"
       "    kiv get models"},
      {"Examples:\n  kiv version", "Examples:\n  kiv version"},
      {"\n\n    \n   Examples:\n     a\n\n\n", "Examples:\n  a"},
  };
  for (const auto& c : cases) EXPECT_EQ(_examples(c.source).epilog, c.epilog);
}

TEST(Examples, HelpPrintsTheEpilogVerbatimAtTheEnd) {
  CommandLine line("d", "kiv");
  Cmd sub = line.root().command("x", "help text");
  sub.examples(R"(
      Examples:
        kiv x --a-rather-long-option-name value-that-would-be-wrapped-by-a-paragraph-formatter   # note
  )");
  const std::string help = line.help({"kiv", "x"});
  const std::string tail =
      "Examples:\n  kiv x --a-rather-long-option-name value-that-would-be-wrapped-by-a-paragraph-formatter   # note\n";
  // Stops here if the help is too short, since the unsigned subtraction below would wrap around.
  ASSERT_GE(help.size(), tail.size());
  EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kiv
