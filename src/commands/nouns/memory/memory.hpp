#pragma once
// A Memory: `kiv memory` (`kiv mem`), entries and versions inside one, and
// its creation as `kiv create memory` makes it. The list and detail views that
// `kiv get` shows are in memory_views.hpp.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "commands/common/safe_extract.hpp"
#include "util/cli_support.hpp"
#include "util/json_value.hpp"

namespace kiv {

struct MemoryOptions {
  std::optional<std::string> memory_action;  // as typed; empty when none was given
  std::string memory_name;
  std::optional<std::string> ns;
  std::string path;  // cat, put, rm: the entry; versions: the --path filter
  std::string src, dst;                    // mv
  std::optional<std::string> prefix;       // ls
  std::optional<int> depth;                // ls
  std::optional<std::string> content;      // put
  std::optional<std::string> from_file;    // put
  std::string from_dir;                    // import
  std::string to_dir;                      // export
  ExtractLimitOptions limits;              // export
  int limit = 50;                          // versions
  std::string version_id;                  // show-version, restore, redact
  std::optional<std::string> output;       // show-version: -o json|yaml|name
};
void cmd_memory(const MemoryOptions& o, Deps& deps);
void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler);

// The flags of `kiv create memory NAME`.
struct MemoryCreateOptions {
  std::optional<std::string> name;  // NAME
  std::string description;          // -d/--description
  std::optional<std::string> size;  // --size
  long retention_days = 0;          // --retention-days; 0 counts as not given
  std::optional<std::string> ns;    // -n/--namespace
};
JsonValue memory_body(const MemoryCreateOptions& o);
void _create_memory(const MemoryCreateOptions& o, Deps& deps);

}  // namespace kiv
