#include "commands/resources/write.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_create(const CreateOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_create(Cmd& root, CommandTable& commands, const std::function<void(const CreateOptions&)>& handler) {
  add_command<CreateOptions>(root, commands, {"create"}, "Create a resource (type name [flags] or -f file.yaml)", [](Cmd&, CreateOptions&) {}, handler);
}

void cmd_apply(const ApplyOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_apply(Cmd& root, CommandTable& commands, const std::function<void(const ApplyOptions&)>& handler) {
  add_command<ApplyOptions>(root, commands, {"apply"}, "Create or update a resource from YAML", [](Cmd&, ApplyOptions&) {}, handler);
}

void cmd_delete(const DeleteOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_delete(Cmd& root, CommandTable& commands, const std::function<void(const DeleteOptions&)>& handler) {
  add_command<DeleteOptions>(root, commands, {"delete"}, "Delete a resource", [](Cmd&, DeleteOptions&) {}, handler);
}

}  // namespace kiv
