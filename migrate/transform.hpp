#pragma once
// The rules of the v1 → v1beta2 Agent migration, apart from the program's
// input and output so that they can be tested as plain functions.
//
// classify() sorts stored Agent documents into the five buckets that
// `kiv migrate-agents` prints; transform_spec() rewrites one v1 Agent into the
// v1beta2 document to apply. Neither talks to the platform or writes
// anything: all changes are kiv's own calls.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv_migrate {

using Json = nlohmann::ordered_json;

// The platform's API group, as in every apiVersion and label key it uses.
inline constexpr const char* API_GROUP = "kiv.dev";
inline constexpr const char* V1 = "kiv.dev/v1";
inline constexpr const char* V1BETA2 = "kiv.dev/v1beta2";

// Session children of the v1 model: agents named "conv-*" or "*-wh-*".
bool is_session_child(std::string_view name);

// Why a v1 Agent cannot be rewritten without a person looking at it; empty
// when it can.
std::vector<std::string> v1_problems(const Json& raw);

// The five buckets ("migrate", "child", "mcp", "invalid", "v1beta2", in this
// order), each a list of [name, [plan lines], extra], where extra is an
// object holding the agent's namespace when it has one, so that agents of
// the same name in different namespaces are not confused. Throws
// std::invalid_argument when `raw_agents` is not a list.
Json classify(const Json& raw_agents);

// [document, [plan lines], [spec fields kept as they were]] for a v1 Agent
// that can be migrated; [null, [reasons], null] for anything else.
Json transform_spec(const Json& raw);

}  // namespace kiv_migrate
