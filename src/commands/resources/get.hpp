#pragma once
// `kiv get [TYPE] [NAME]`: one read command for every platform resource.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/json.hpp"

namespace kiv {

struct GetOptions {
  std::string type = "agents";
  std::optional<std::string> name;
  std::optional<std::string> ns;                 // -n/--namespace
  std::optional<std::string> agent_type_filter;  // --type: "task" or "service"
  std::optional<std::string> agent_def;          // --agent/--agent-def
  std::optional<std::string> phase;              // --phase
  std::optional<std::string> event_type;         // --event-type
  std::optional<std::string> output;             // -o/--output: json, yaml or name
};

struct DescribeOptions {
  std::string resource;  // a type word: "agent", "provider", "mb", ...
  std::string name;
  std::optional<std::string> ns;
  std::optional<std::string> output;  // -o/--output
};

// The dispatch from the type word to its view.
void cmd_get(const GetOptions& args, Deps& deps);
// One resource in detail.
void cmd_describe(const DescribeOptions& args, Deps& deps);
// Gateway metrics; the options are not read, but for -o, which they refuse.
void cmd_metrics(const GetOptions& args, Deps& deps);
// A session's event history (`kiv get events NAME`).
void _get_events(const GetOptions& args, Deps& deps);

}  // namespace kiv
