#pragma once
// The pure side of `gateway`: the gateway's address, the login token dressed
// as an Anthropic API key, the AccessKey minted for one Provider, and every
// text the command prints. No I/O, clock or environment in here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/config.hpp"
#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {

// Anthropic's API-key prefix for key version 03, and the prefix of the
// tokens the platform issues.
inline constexpr std::string_view ANTHROPIC_KEY_PREFIX = "sk-ant-api03-";
inline constexpr std::string_view PLATFORM_TOKEN_PREFIX = "kiv_pat_";

// The context's address without trailing "/", then "/ext".
std::string _proxy_base_url(const Context& ctx);

// The platform token in the shape of an Anthropic API key, so Anthropic
// clients accept it: prefix, "kivtok-", the token without the platform's
// prefix, "-AA".
std::string _wrap_token_as_anthropic(std::string_view token);

// A value as one word of a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_word(std::string_view value);

// The AccessKey minted for `kind` ("provider" or "mcp") of one Provider at
// Unix time `now`.
std::string minted_key_name(std::string_view provider, std::int64_t now);
JsonValue minted_key_body(std::string_view key_name, std::string_view ns, std::string_view provider,
                          std::string_view kind);

// The two export lines of `gateway env`.
std::string render_env(std::string_view base, std::string_view wrapped);

// The setup page: `providers` is the model-provider listing, or nothing when
// it could not be fetched.
std::string render_setup(std::string_view logo, const std::optional<Json>& providers, std::string_view base,
                         std::string_view wrapped);

// The exports of one Provider, and the .mcp.json snippet of one MCP Provider.
std::string render_provider_exports(std::string_view base, std::string_view provider, std::string_view token);
std::string render_mcp_snippet(std::string_view base, std::string_view provider, std::string_view token);

}  // namespace kiv
