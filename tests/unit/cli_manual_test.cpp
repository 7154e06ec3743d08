// The manual page as roff: the escaping of what the tree holds, and what a
// command's section is made of.
#include <gtest/gtest.h>

#include "cli/manual.hpp"
#include "support/in_process.hpp"
#include "util/cli_support.hpp"

namespace kiv {
namespace {

// Each row pairs a text with its roff form. Hyphens become \-, a backslash becomes \e, and a dot
// or quote gets \& in front only where it starts a line, so the quotes and dot inside "ok. 'fine'"
// stay as they are. A bar is followed by \: so that a long list of choices may break there.
// Characters beyond ASCII are decoded from UTF-8 and written as \[uXXXX] with at least four
// digits. A byte that cannot be decoded becomes uFFFD, and the two bytes of a cut-off character
// give one each.
TEST(RoffText, EscapesWhatRoffWouldReadAsItsOwn) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"plain text", "plain text"},
      {"--namespace", "\\-\\-namespace"},
      {"a\\b", "a\\eb"},
      {".hidden\n'quoted\nok. 'fine'", "\\&.hidden\n\\&'quoted\nok. 'fine'"},
      {"agents|sessions", "agents|\\:sessions"},
      {"(advanced) \xe2\x80\x94 omit", "(advanced) \\[u2014] omit"},
      {"\xe2\x9c\x93 done", "\\[u2713] done"},
      {"caf\xc3\xa9", "caf\\[u00E9]"},
      {"\xf0\x9f\x98\x80", "\\[u1F600]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
      {"cut \xe2\x80", "cut \\[uFFFD]\\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roff_text(c.text), c.roff) << c.text;
}

// Targets to which the tests bind arguments. Nothing is parsed here, so the values stay unset.
// What counts is the type: a vector makes its option show as repeatable.
struct Opts {
  std::optional<std::string> ns, kind, name, action;
  std::vector<std::string> repeated;
  bool flag = false;
};

// The version and date are fixed so that the header line can be compared literally.
std::string page_of(CommandLine& line) { return render_manual(line.describe(), {.version = "9.9.9", .date = "2025-01-31"}); }

TEST(ManualRoff, ACommandSectionHoldsItsUsageArgumentsOptionsAndExamples) {
  CommandLine line("CLI for testing", "kiv");
  Opts o;
  Cmd get = line.root().command("get", "List or describe a resource");
  get.add("TYPE", o.kind, "agents|sessions");
  get.add("NAME", o.name, "Name for detailed view");
  get.add("-n,--namespace", o.ns, "Namespace");
  // The choices take the place of the value name, so the page shows {task|\:service} instead of a
  // word made from --type.
  get.add("--type", o.kind, "Filter agents by type").choices({"task", "service"});
  get.add("--tag", o.repeated, "A tag").required();
  get.flag("-w,--wide", o.flag, "Wide output");
  // The indentation shared by these lines is dropped and the relative one kept: the command line
  // ends up two spaces in. Those two spaces also keep .dotted from starting its line, so it needs
  // no escape.
  get.examples(R"(
      Examples:
        kiv get agents        # every agent
        .dotted line
  )");
  const std::string page = page_of(line);
  // Comparing positions ties the complete header line to the first .TH of the page. The name
  // appears there in upper case.
  EXPECT_EQ(page.find(".TH KIV 1 \"2025\\-01\\-31\" \"kiv 9.9.9\" \"User Commands\"\n"), page.find(".TH")) << page;
  EXPECT_NE(page.find(".SH NAME\nkiv \\- CLI for testing\n"), std::string::npos);
  // One contiguous string, so the order of the blocks is checked too. Options without choices take
  // their value name from the long option, as NAMESPACE does from --namespace.
  const std::string section =
      ".SS get\n"
      "\\fBkiv get\\fR [\\fITYPE\\fR] [\\fINAME\\fR] [\\fIoptions\\fR]\n"
      ".PP\nList or describe a resource\n"
      ".TP\n[\\fITYPE\\fR]\nagents|\\:sessions\n"
      ".TP\n[\\fINAME\\fR]\nName for detailed view\n"
      ".TP\n\\fB\\-n\\fR, \\fB\\-\\-namespace\\fR \\fINAMESPACE\\fR\nNamespace\n"
      ".TP\n\\fB\\-\\-type\\fR {task|\\:service}\nFilter agents by type\n"
      ".TP\n\\fB\\-\\-tag\\fR \\fITAG\\fR\nA tag (required, repeatable)\n"
      ".TP\n\\fB\\-w\\fR, \\fB\\-\\-wide\\fR\nWide output\n"
      ".PP\n.RS 4\n.nf\nExamples:\n  kiv get agents        # every agent\n  .dotted line\n.fi\n.RE\n";
  EXPECT_NE(page.find(section), std::string::npos) << page;
  for (const char* s : {"\n.SH FILES\n", "\n.SH ENVIRONMENT\n", "\n.SH EXIT STATUS\n", "\n.SH SHELL COMPLETION\n"})
    EXPECT_NE(page.find(s), std::string::npos) << s;
}

TEST(ManualRoff, GroupsListTheirActionsWithAliasesAndLeaveHelpersOut) {
  CommandLine line("d", "kiv");
  Opts o;
  Cmd eval = line.root().command("eval", "List, describe, and run evals");
  line.root().alias("eval", "ev", "List, describe, and run evals");
  eval.examples("Examples:\n  kiv eval list");
  // The first name is the one the page lists; the further ones only appear as aliases behind the
  // description.
  eval.action({"list", "ls"}, "List evals", o.action, [](Cmd&) {});
  eval.action({"run"}, "Run an eval", o.action, [&o](Cmd& a) {
    a.add("eval_name", o.name, "Eval").required();
    a.flag("--wait", o.flag, "Wait for the result");
  });
  Cmd admin = line.root().command("admin", "Admin operations");
  // Makes the usage line show action without brackets, where eval, which lacks this call, shows it
  // as optional.
  admin.require_action();
  Cmd token = admin.command("token", "Manage tokens");
  token.action({"revoke"}, "Revoke a token", o.action, [&o](Cmd& a) { a.add("token_name", o.name, "Token"); });
  // The third argument keeps the command out of the page, which the last check of this test relies
  // on.
  line.root().command("__complete", "internal", true);
  const std::string page = page_of(line);
  EXPECT_NE(page.find(".SS eval\n\\fBkiv eval\\fR [\\fIaction\\fR]\n.PP\nList, describe, and run evals (alias: ev)\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".TP\n\\fBkiv eval list\\fR\nList evals (alias: ls)\n"), std::string::npos) << page;
  // The arguments of an action are nested between .RS and .RE, so they read as part of that action
  // and not of the group.
  EXPECT_NE(page.find(".TP\n\\fBkiv eval run\\fR \\fIeval_name\\fR [\\fIoptions\\fR]\nRun an eval\n.RS\n.TP\n"
                      "\\fIeval_name\\fR\nEval\n.TP\n\\fB\\-\\-wait\\fR\nWait for the result\n.RE\n"),
            std::string::npos)
      << page;
  // The group's own block once, after its actions (the parser hands it down to them too).
  EXPECT_EQ(page.find("kiv eval list\n.fi"), page.rfind("kiv eval list\n.fi"));
  EXPECT_NE(page.find(".SS admin\n\\fBkiv admin\\fR \\fIaction\\fR\n"), std::string::npos) << page;
  // A nested group's action is headed by its whole path, so it can be typed as it is printed.
  EXPECT_NE(page.find("\\fBkiv admin token revoke\\fR [\\fItoken_name\\fR]\nRevoke a token\n"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("__complete"), std::string::npos);
}

TEST(ManualRoff, TheDescriptionIsTheOneTheHelpShows) {
  testing_run::InProcess k;
  ASSERT_EQ(k.run({"--help"}), 0);
  // rfind with position 0 is a prefix test, and the added newline demands that the first line is
  // the description and nothing more.
  EXPECT_EQ(k.out().rfind(std::string(KIV_DESCRIPTION) + "\n", 0), 0u) << k.out();
}

}  // namespace
}  // namespace kiv
