#pragma once
// Shell completion. `kiv completion bash|zsh|fish` prints a small script for
// the shell; on every Tab the script runs `kiv __complete` with the command
// line, and kiv answers from its own command tree (read back through
// CliCommand), so completion follows the parser as commands change. What
// the tree cannot know is looked up at that moment: the stored contexts in
// ~/.kiv/config.json, and resource names on the platform (within a short
// time-out, and quietly nothing when not logged in or when the call fails).
//
// The helper's answer: one candidate a line ("word", or "word<TAB>help"),
// then a last line ":files" when the shell should complete file names
// instead, or ":none".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// How long completion waits for the platform, for the whole call from
// connecting to the last byte: a Tab must not hang on a slow or unreachable
// server, nor on one that trickles its answer.
inline constexpr long COMPLETION_TIMEOUT_SECONDS = 2;

struct Candidate {
  std::string word;
  std::string help;  // one line; empty when there is nothing to say
};

struct Completions {
  std::vector<Candidate> words;
  bool files = false;  // nothing from the tree: let the shell complete file names
};

// What the tree cannot know.
struct CompletionSources {
  std::function<std::vector<std::string>()> contexts;
  // The names listed by GET `path` (with the namespace query when given).
  std::function<std::vector<std::string>(std::string_view path, const std::optional<std::string>& ns)> names;
  // KIV_NAMESPACE: the namespace of a command that takes one and was not
  // given -n (unset or empty: none).
  std::optional<std::string> namespace_variable;
};

// The text before the cursor split into words as a POSIX shell splits them
// (blanks, single and double quotes, backslashes); a command separator
// (";", "|", "&") starts a new command. The last word is the one being
// completed: empty after a blank, possibly inside an open quote.
std::vector<std::string> split_command_line(std::string_view text);

// The candidates for the last of `words` (the program name first, then the
// words before the cursor, then the one being completed), prefix-matched.
Completions complete_command_line(const CliCommand& root, const std::vector<std::string>& words,
                                  const CompletionSources& sources);

// The helper's answer for `c` (see above).
std::string render_completions(const Completions& c);

// Whether a looked-up name can be offered to a shell as it is: a name with
// blanks, quotes, controls or shell syntax in it is left out rather than
// risk the shell reading it as more than a word.
bool offerable_name(std::string_view name);

// The script for "bash", "zsh" or "fish"; empty for anything else.
std::string completion_script(std::string_view shell);

// The hidden `completion` command and the hidden `__complete` helper, both
// kept out of the help listing and the home screen.
void register_completion(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
