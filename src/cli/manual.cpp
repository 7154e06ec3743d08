/*
 * Writes the kiv(1) manual page as roff text. The command part is generated from the command tree
 * and so follows the parser, while the description, files, environment and exit status are fixed
 * prose placed around it. render_manual writes the header and passes each visible command to
 * command_section, which appends to one output string; the small helpers return fragments. Text
 * from the tree has to pass through roff_text exactly once: a second pass would print the escapes
 * themselves, and without one a leading dot or a backslash would be read as roff.
 */
#include "cli/manual.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cli/home.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// Names with two leading underscores, such as `__complete`, are helpers that the page leaves out,
// whether they are commands, actions or subcommands of an action.
bool internal(const CliCommand& c) { return starts_with(c.name, "__"); }

// "\fBtext\fR", "\fItext\fR": the text escaped.
std::string bold(std::string_view t) { return "\\fB" + roff_text(t) + "\\fR"; }
std::string italic(std::string_view t) { return "\\fI" + roff_text(t) + "\\fR"; }

// The value's name in an option's tag: "--max-tokens-day" gives
// MAX_TOKENS_DAY.
std::string metavar(const CliOption& o) {
  // The first long name is used wherever it stands in the list, since a short one says little
  // about the value. An option with short names only gets VALUE.
  for (const auto& n : o.names) {
    if (!starts_with(n, "--")) continue;
    std::string v = upper(n.substr(2));
    for (char& c : v)
      if (c == '-') c = '_';
    return v;
  }
  return "VALUE";
}

// Gives, for example, {list|use|delete}. The result is not escaped yet; callers pass it through
// roff_text.
std::string choice_list(const std::vector<std::string>& choices) {
  std::string s = "{";
  for (std::size_t i = 0; i < choices.size(); ++i) s += (i ? "|" : "") + choices[i];
  return s + "}";
}

// Square brackets mark what may be left out. A remainder is shown as [word ...] whether or not it
// is marked required.
std::string positional_usage(const CliPositional& p) {
  std::string word = p.choices.empty() ? italic(p.name) : roff_text(choice_list(p.choices));
  if (p.remainder) return "[" + word + " ...]";
  return p.required ? word : "[" + word + "]";
}

// "\fBkiv memory ls\fR \fImemory_name\fR [\fIoptions\fR]"
std::string usage(const std::string& path, const CliCommand& c) {
  std::string line = bold(path);
  // Only visible subcommands count, so a command whose subcommands are all internal shows no
  // action word.
  if (std::any_of(c.subcommands.begin(), c.subcommands.end(), [](const CliCommand& s) { return !internal(s); })) {
    line += c.action_required ? " " + italic("action") : " [" + italic("action") + "]";
  }
  for (const auto& p : c.positionals) line += " " + positional_usage(p);
  if (!c.options.empty()) line += " [" + italic("options") + "]";
  return line;
}

// Joins all names in bold, followed by the value: `-n, --namespace NAMESPACE`. An option with
// fixed choices shows those instead, and a plain flag shows names only.
std::string option_tag(const CliOption& o) {
  std::string tag;
  for (const auto& n : o.names) tag += (tag.empty() ? "" : ", ") + bold(n);
  if (o.takes_value) tag += " " + (o.choices.empty() ? italic(metavar(o)) : roff_text(choice_list(o.choices)));
  return tag;
}

std::string option_help(const CliOption& o) {
  std::string help = o.help;
  std::vector<std::string> notes;
  if (o.required) notes.push_back("required");
  // The help text is searched without regard to case so that the note is not given twice. A
  // required, repeatable option with the help "Label" reads "Label (required, repeatable)"; with
  // no help, the bracketed notes stand alone.
  if (o.repeatable && lower(help).find("repeatable") == std::string::npos) notes.push_back("repeatable");
  if (!notes.empty()) help += (help.empty() ? "(" : " (") + join(notes, ", ") + ")";
  return help;
}

// The argument and option list of one command, as tagged paragraphs.
void arguments(std::string& out, const CliCommand& c) {
  for (const auto& p : c.positionals) {
    // The usage line already names each positional, so one without help adds nothing here. Options
    // are listed even without help, because the usage line says only [options].
    if (p.help.empty()) continue;
    out += ".TP\n" + positional_usage(p) + "\n" + roff_text(p.help) + "\n";
  }
  for (const auto& o : c.options) {
    out += ".TP\n" + option_tag(o) + "\n";
    if (const std::string help = option_help(o); !help.empty()) out += roff_text(help) + "\n";
  }
}

void examples(std::string& out, const std::string& text) {
  if (text.empty()) return;
  // .nf turns off filling, so the example lines keep their breaks and spacing; .fi and .RE restore
  // the normal layout for what follows.
  out += ".PP\n.RS 4\n.nf\n" + roff_text(text) + "\n.fi\n.RE\n";
}

// Starts with a blank so that it can be appended to the help text: " (alias: ls)" for one, "
// (aliases: ls, list)" for two, nothing for none.
std::string aliases_note(const CliCommand& c) {
  if (c.aliases.empty()) return {};
  return " (alias" + std::string(c.aliases.size() > 1 ? "es" : "") + ": " + join(c.aliases, ", ") + ")";
}

// Writes a command as a subsection, its actions as tagged paragraphs, and the actions' own
// subcommands one indent further in. It goes no deeper than that.
void command_section(std::string& out, const CliCommand& c) {
  const std::string path = "kiv " + c.name;
  out += ".SS " + roff_text(c.name) + "\n";
  out += usage(path, c) + "\n";
  // Without the paragraph break roff would fill the usage line and the help into one paragraph.
  out += ".PP\n" + roff_text(c.help + aliases_note(c)) + "\n";
  arguments(out, c);
  for (const CliCommand& a : c.subcommands) {
    if (internal(a)) continue;
    // .TP takes the next line as the tag and what follows as its indented body, so the usage has
    // to stay on a single line.
    out += ".TP\n" + usage(path + " " + a.name, a) + "\n" + roff_text(a.help + aliases_note(a)) + "\n";
    // An action with nothing more to show is left before .RS is written, so every .RS that is
    // opened also reaches its .RE.
    const bool nested = !a.positionals.empty() || !a.options.empty() || !a.subcommands.empty() || !a.examples.empty();
    if (!nested) continue;
    out += ".RS\n";
    arguments(out, a);
    for (const CliCommand& inner : a.subcommands) {
      if (internal(inner)) continue;
      out += ".TP\n" + usage(path + " " + a.name + " " + inner.name, inner) + "\n" +
             roff_text(inner.help + aliases_note(inner)) + "\n";
      // Subcommands are not tested at this level because they would not be printed.
      if (inner.positionals.empty() && inner.options.empty() && inner.examples.empty()) continue;
      out += ".RS\n";
      arguments(out, inner);
      examples(out, inner.examples);
      out += ".RE\n";
    }
    examples(out, a.examples);
    out += ".RE\n";
  }
  examples(out, c.examples);
}

// This is finished roff and is appended without roff_text, so hyphens and backslashes are escaped
// by hand. It ends with the COMMANDS heading, under which the generated sections follow.
constexpr const char* PROSE_TOP = R"(.SH DESCRIPTION
.B kiv
is the command\-line client of the Kiv agentic workload platform, which hosts
AI agents and the resources they use on a Kubernetes cluster.
It keeps named connections to platforms (contexts), turns each command line
into calls on the platform's HTTP API, and shows the answers as tables,
detail views and live streams.
.PP
Without a command,
.B kiv
shows its home screen: the active connection and a short guide to the
commands.
Every command and action takes
.BR \-h ", " \-\-help ,
which prints its arguments, options and examples.
Colours are written whether or not the output is a terminal.
.PP
.BR \-o ", " \-\-output
.IR json ", " yaml " or " name
prints the platform's answer as data, with no colours, titles or hints:
as received (two\-space indent, members in the order received), as YAML, or
one
.I type/name
line per record.
It is taken by
.B kiv get
(lists and one resource),
.BR "kiv skill describe" ,
.BR "kiv memory show\-version" ,
.BR "kiv access\-key show" ,
.BR "kiv eval get" " (" describe ", " show )
and
.BR "kiv anomalies show" .
.SH COMMANDS
)";

// Also finished roff, placed after the last command. It repeats facts that are set elsewhere, such
// as the two seconds of COMPLETION_TIMEOUT_SECONDS, so a change there needs one here.
constexpr const char* PROSE_BOTTOM = R"(.SH SHELL COMPLETION
.B kiv completion
prints a completion script for bash, zsh or fish.
It completes commands, actions, options, the type words of
.BR get ", " create " and " delete ,
the stored context names, and resource names, which it asks the platform of
the active context for (quietly nothing when not logged in or when the
platform does not answer within two seconds).
The installed package puts the scripts where each shell finds them.
.SH FILES
.TP
.I ~/.kiv/config.json
The stored contexts (address, bearer token and namespace of each platform),
the active context, and the local settings of
.BR "kiv config" .
Created with mode 0600 in a folder of mode 0700, and rewritten whole on
every change.
.TP
.I ~/.kiv/config.lock
Held while a command changes the configuration, so that two commands never
lose each other's changes.
.TP
.I PREFIX/share/kiv/ca\-bundle.pem
Trust anchors for HTTPS, when installed; otherwise the system's store as
OpenSSL finds it.
.TP
.I PREFIX/bin/migrate_v1_to_v1beta2
The agent migration transformer that
.B kiv migrate\-agents
runs; it is looked for beside the
.B kiv
program.
.SH ENVIRONMENT
.TP
.B HOME
The folder that holds
.IR .kiv/config.json .
.TP
.BR ANTHROPIC_API_KEY ", " OPENAI_API_KEY ", " GEMINI_API_KEY ", " OPENROUTER_API_KEY
The vendor's API key for
.B kiv create model\-provider
and
.B kiv create model
when
.B \-\-api\-key
is not given.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
Where OpenSSL finds the system's trust anchors, when no bundle is installed
with
.BR kiv .
.TP
.B COLUMNS
The width of the terminal, when standard output is a terminal that does not
report one; a table wider than the terminal cuts its free\-text columns
(addresses, titles, lists, messages) with an ellipsis so each line fits.
Output that is not a terminal is never cut.
.TP
.B KIV_CONTEXT
The stored context to use instead of the active one, for this command only;
the configuration file is not changed. A name that is not stored is an
error.
.TP
.B KIV_NAMESPACE
The namespace of every command that takes
.BR \-n / \-\-namespace ,
when the option is not given.
.TP
.B KIV_DEBUG
When its words (separated by commas or spaces) include
.BR api ,
one line per HTTP request and per answer is written to standard error:
method, address, status, time and sizes. Tokens, authorization values and
credentials in addresses are written as
.BR *** .
.TP
.B NO_COLOR
When set and not empty, no colours or text styles are written.
.TP
.B TERM
When
.BR dumb ,
no colours, text styles or screen clearing are written. When
.B dumb
or not set,
.B kiv chat
reads lines without editing.
.SH EXIT STATUS
.TP
.B 0
Success, help, the home screen, and empty results.
.TP
.B 1
A failure that a command reports: the platform refused or could not be
reached, not logged in, an aborted confirmation, a broken audit chain, a
failed eval.
.TP
.B 2
A usage error found by the argument parser (unknown command or option,
missing or invalid argument), a usage error that the gateway, access\-key or
anomalies commands find themselves, and an eval wait that timed out.
)";

}  // namespace

// Escapes plain text for roff in one pass, ASCII byte by byte and the rest by whole UTF-8
// sequences. `--api-key` becomes `\-\-api\-key`.
std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A dot or an apostrophe at the start of a line would make roff read the line as a request.
    // The zero-width \& in front prevents that: `.mcp.json` becomes `\&.mcp.json`. The start of
    // the text counts as a line start, since callers often place it there.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be set as a typographic one; the escaped form stays a minus sign that
      // can be searched for and copied into a shell.
      out += "\\-";
    } else if (c == '|') {
      out += "|\\:";  // a long list of alternatives may break after a bar
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // One UTF-8 sequence; a broken one reads as U+FFFD.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // Keeps the payload bits of the lead byte; each further byte adds six. For C3 A9, 0x03
      // shifted by six and joined with 0x29 gives 0xE9, written as \[u00E9].
      std::uint32_t cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
      // A stray continuation byte has length 1 and fails here. So does a sequence cut off by the
      // end of the text, before the loop could read past it.
      bool ok = len > 1 && i + len <= text.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        ok = (b & 0xC0) == 0x80;
        cp = (cp << 6) | (b & 0x3Fu);
      }
      if (!ok) {
        cp = 0xFFFD;
        // Only the bad byte is consumed, so valid text right after it is kept: C3 followed by `a`
        // gives the replacement mark and then `a`.
        len = 1;
      }
      char buf[16];
      // roff wants at least four hex digits. Four-byte sequences give six at most, which fits the
      // buffer with the brackets and the terminator.
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
      i += len;
      continue;
    }
    ++i;
  }
  return out;
}

std::string render_manual(const CliCommand& root, const ManualInfo& info) {
  std::string out;
  out += ".\\\" kiv(1), written from kiv's command tree at build time; edits here are lost.\n";
  // Date and version come from the caller and not from a clock, so the same tree and info give the
  // same page.
  out += ".TH KIV 1 \"" + roff_text(info.date) + "\" \"kiv " + roff_text(info.version) + "\" \"User Commands\"\n";
  // Left-aligned and unhyphenated: option names and commands must read as
  // they are typed.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\nkiv \\- " + roff_text(root.help) + "\n";
  // The .br requests keep the three synopsis forms on lines of their own; filling would otherwise
  // run them together.
  out += ".SH SYNOPSIS\n.B kiv\n.br\n";
  out += "\\fBkiv\\fR \\fIcommand\\fR [\\fIaction\\fR] [\\fIarguments\\fR] [\\fIoptions\\fR]\n.br\n";
  out += "\\fBkiv\\fR [\\fIcommand\\fR [\\fIaction\\fR]] \\fB\\-\\-help\\fR\n";
  out += PROSE_TOP;
  for (const CliCommand& c : root.subcommands)
    if (!internal(c)) command_section(out, c);
  out += PROSE_BOTTOM;
  out += ".SH SEE ALSO\nThe platform's documentation: " + roff_text(DOCS_URL) + "\n";
  return out;
}

}  // namespace kiv
