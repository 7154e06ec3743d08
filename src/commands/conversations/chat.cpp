#include "commands/conversations/chat.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_chat(const ChatOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_chat(Cmd& root, CommandTable& commands, const std::function<void(const ChatOptions&)>& handler) {
  add_command<ChatOptions>(root, commands, {"chat"}, "Interactive chat with a session", [](Cmd&, ChatOptions&) {}, handler);
}

}  // namespace kiv
