#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct ProxyOptions {};  // not built yet
void cmd_proxy(const ProxyOptions& o, Deps& deps);
void register_proxy(Cmd& root, CommandTable& commands, const std::function<void(const ProxyOptions&)>& handler);

struct AccessKeyOptions {};  // not built yet
void cmd_access_key(const AccessKeyOptions& o, Deps& deps);
void register_access_key(Cmd& root, CommandTable& commands, const std::function<void(const AccessKeyOptions&)>& handler);

}  // namespace kiv
