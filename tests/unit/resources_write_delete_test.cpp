// kiv delete: every type word to its collection, the words that are not type
// words (a usage error), the lines printed and the namespace.
#include <gtest/gtest.h>

#include "commands/resources/delete.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::RED, kivtest::expected::GREEN;

// Each row runs in a fresh InProcess, so its output and requests hold nothing from the row before.
// The target column shows which words share a collection: "session" and "agent" both delete
// /agents/x. The shown column is the typed word in lower case, not a canonical name: "MP" prints
// "mp", and "ag" stays "ag".
TEST(DeleteTypeWords, EveryTypeWordLongAndShortInAnyCase) {
  const struct {
    const char* type;
    const char* target;
    const char* shown;  // the word in the progress line
  } cases[] = {
      {"agent", "/agents/x", "agent"},
      {"ag", "/agents/x", "ag"},
      {"session", "/agents/x", "session"},
      {"ses", "/agents/x", "ses"},
      {"model", "/models/x", "model"},
      {"mb", "/models/x", "mb"},
      {"model-provider", "/model-providers/x", "model-provider"},
      {"MP", "/model-providers/x", "mp"},
      {"binding", "/services/x", "binding"},
      {"service", "/services/x", "service"},
      {"Provider", "/services/x", "provider"},
      {"secret", "/secrets/x", "secret"},
      {"skill", "/skills/x", "skill"},
      {"sk", "/skills/x", "sk"},
      {"file", "/files/x", "file"},
      {"kivfile", "/files/x", "kivfile"},
      {"pf", "/files/x", "pf"},
      {"memory", "/memories/x", "memory"},
      {"MEM", "/memories/x", "mem"},
  };
  for (const auto& c : cases) {
    InProcess k;
    k.login();
    k.http.json("DELETE", c.target, R"({"status": "deleted"})");
    ASSERT_EQ(k.run({"delete", c.type, "x"}), 0) << c.type << k.err();
    // ASSERT rather than EXPECT, because the next line indexes the first request and must not run
    // on an empty list.
    ASSERT_EQ(k.http.requests().size(), 1u);
    EXPECT_EQ(k.http.requests()[0].body, "");
    EXPECT_EQ(k.out(), std::string("Deleting ") + c.shown + " " + BOLD + "x" + RESET + "...\n" + GREEN + "✓" + RESET +
                           " x deleted.\n");
    EXPECT_EQ(k.err(), "");
  }
}

TEST(DeleteTypeWords, AWordOutsideTheTableIsAUsageError) {
  // Plurals and near misses are refused too. "Digest" also shows that the error quotes the word as
  // it was typed, before any lower-casing.
  for (const char* type : {"my-agent", "agents", "guard", "aw", "modelbinding", "Digest"}) {
    InProcess k;
    k.login();
    EXPECT_EQ(k.run({"delete", type, "x"}), 2) << type;
    EXPECT_EQ(k.out(), "") << type;
    EXPECT_NE(k.err().find(std::string("unknown type '") + type + "'. Type words: agent, session,"),
              std::string::npos)
        << k.err();
    EXPECT_TRUE(k.http.requests().empty()) << type;
  }
  // The plural is the collection's name in the path (/secrets/x), not a type word.
  EXPECT_EQ(delete_collection("secrets"), std::nullopt);
  EXPECT_EQ(delete_collection("SECRET"), std::nullopt);  // the caller lower-cases
}

TEST(DeleteTypeWords, NamespaceAndAFailedCall) {
  InProcess k;
  k.login();
  // The namespace given with -n travels as a query parameter after the path, not as a part of it.
  k.http.json("DELETE", "/secrets/s1?namespace=team-a", "{}");
  ASSERT_EQ(k.run({"delete", "secret", "s1", "-n", "team-a"}), 0) << k.err();

  InProcess missing;
  missing.login();
  missing.http.json("DELETE", "/skills/nope", R"({"detail": "Skill nope not found"})", 404);
  // A call the server refuses exits with 1, where a usage error exits with 2. The progress line is
  // already out by then, so standard output ends without the "deleted" line.
  EXPECT_EQ(missing.run({"delete", "skill", "nope"}), 1);
  EXPECT_EQ(missing.out(), std::string("Deleting skill ") + BOLD + "nope" + RESET + "...\n");
  EXPECT_EQ(missing.err(), RED + "Error: Skill nope not found" + RESET + "\n");
}

TEST(DeleteTypeWords, NamesThatWouldLeaveTheirSegmentAreRefusedFirst) {
  // A name becomes one segment of the request path: ".." would climb out of the collection and
  // "a/b" would add a segment. The check comes before the progress line and the request, hence the
  // empty output below.
  const std::vector<std::string> cases[] = {
      {"delete", "secret", ".."},
      {"delete", "memory", "a/b"},
      {"delete", "..", "x"},  // no type word
  };
  for (const auto& args : cases) {
    InProcess k;
    k.login();
    EXPECT_EQ(k.run(args), 2) << args[2];
    EXPECT_EQ(k.out(), "") << args[2];
    EXPECT_TRUE(k.http.requests().empty()) << args[2];
  }
}

}  // namespace
}  // namespace kiv
