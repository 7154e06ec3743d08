#pragma once
// `kiv exec` and `kiv claude`: a command run once inside an agent's
// container, or an interactive session over a WebSocket that carries the
// keyboard in and the container's output back.
#include <optional>
#include <string>
#include <vector>

#include "client/config.hpp"
#include "client/deps.hpp"

namespace kiv {

// The words after "exec" as the command reads them: options only before the
// agent name ("-it" one option of two letters, "--" ending them), every word
// after the name belongs to the command, and every "--" among those is
// dropped. `parser_words` are what the argument parser still reads: the
// options, then "--", the name and the command words.
struct ExecSplit {
  bool interactive = false;
  std::vector<std::string> parser_words;
};
ExecSplit split_exec_words(const std::vector<std::string>& words);

// The words as the query and the displays carry them: a JSON array with
// ", " between the items, non-ASCII as \u escapes.
std::string command_json(const std::vector<std::string>& command);

// The session's address: the platform's URL with ws/wss for http/https, the
// agent's exec endpoint, and the form-encoded query t, command, namespace.
std::string exec_ws_url(const Context& ctx, const std::string& name, const std::vector<std::string>& command,
                        const std::optional<std::string>& ns);

// "Running {command} in agent {name}..." and the output as the platform gave
// it, with a final line break added when it has none.
std::string render_exec_running(const std::vector<std::string>& command, const std::string& name);
std::string render_exec_output(const std::string& output);

void _exec_single(Deps& deps, const std::string& name, const std::vector<std::string>& command,
                  const std::optional<std::string>& ns);
void _exec_interactive(Deps& deps, const std::string& name, const std::vector<std::string>& command,
                       const std::optional<std::string>& ns);

}  // namespace kiv
