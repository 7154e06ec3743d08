#pragma once
// The vendors and external services the client knows by name, so that typed
// create can find an API key in the environment, guess a vendor from a
// resource name, and give a Provider its usual authentication and policy.
#include <optional>
#include <span>
#include <string_view>

#include "util/json_value.hpp"

namespace kiv {

// An LLM vendor: where its key usually lives and the model names it serves.
struct KnownProvider {
  std::string_view key;
  std::string_view env_key;
  std::span<const std::string_view> models;
};

inline constexpr std::string_view ANTHROPIC_MODELS[] = {"claude-opus-4-6", "claude-sonnet-4-6", "claude-haiku-4-5"};
inline constexpr std::string_view OPENAI_MODELS[] = {"gpt-4.1", "gpt-4.1-mini", "o3", "o4-mini"};
inline constexpr std::string_view GEMINI_MODELS[] = {"gemini-2.5-flash", "gemini-2.5-pro"};

// In the order in which detection tries them.
inline constexpr KnownProvider KNOWN_PROVIDERS[] = {
    {"anthropic", "ANTHROPIC_API_KEY", ANTHROPIC_MODELS},
    {"openai", "OPENAI_API_KEY", OPENAI_MODELS},
    {"gemini", "GEMINI_API_KEY", GEMINI_MODELS},
    {"openrouter", "OPENROUTER_API_KEY", {}},
};

// An external service: how agents authenticate to it and what they may do
// there by default. `deny` is left out of the policy when the row has none.
struct KnownService {
  std::string_view key;
  std::string_view auth_type;
  std::optional<std::string_view> host;
  std::optional<std::string_view> agent_env_var;
  std::span<const std::string_view> allow;
  std::optional<std::span<const std::string_view>> deny;
};

inline constexpr std::string_view ALLOW_ALL[] = {"*"};
inline constexpr std::string_view GITHUB_ALLOW[] = {"pulls:create", "pulls:comment", "issues:read", "issues:comment",
                                                    "contents:read"};
inline constexpr std::string_view GITHUB_DENY[] = {"admin:*", "repo:delete", "org:*"};
inline constexpr std::string_view GITLAB_ALLOW[] = {"merge_requests:create", "issues:read", "repository:read"};
inline constexpr std::string_view ADMIN_DENY[] = {"admin:*"};
inline constexpr std::string_view SLACK_ALLOW[] = {"chat:write", "channels:read"};

// In the order in which detection tries them.
inline constexpr KnownService KNOWN_SERVICES[] = {
    {"github", "pat", std::nullopt, std::nullopt, GITHUB_ALLOW, GITHUB_DENY},
    {"gitlab", "pat", std::nullopt, std::nullopt, GITLAB_ALLOW, ADMIN_DENY},
    {"telegram", "bot-token", "api.telegram.org", "TELEGRAM_BOT_TOKEN", ALLOW_ALL, std::nullopt},
    {"slack", "pat", std::nullopt, "SLACK_BOT_TOKEN", SLACK_ALLOW, ADMIN_DENY},
    {"discord", "bot-token", "discord.com", "DISCORD_BOT_TOKEN", ALLOW_ALL, std::nullopt},
};

// What a service outside the table gets.
inline constexpr KnownService UNKNOWN_SERVICE = {"", "pat", std::nullopt, std::nullopt, ALLOW_ALL, std::nullopt};

// The row of a vendor key (exact match); nothing for a vendor outside the table.
const KnownProvider* find_known_provider(std::string_view key);

// The row of a service key (exact match), else UNKNOWN_SERVICE.
const KnownService& service_data(std::string_view key);

// The first service key, in table order, found anywhere in the lower-cased
// resource name ("team-github-writer" gives "github").
std::optional<std::string_view> detect_service(std::string_view name);

// The first vendor, in table order, that lists `name` among its models, or
// that `name` or `model` begins with.
std::optional<std::string_view> detect_model_vendor(std::string_view name, std::string_view model);

// The Provider's `policy` object: `allow`, then `deny` when the row has one.
JsonValue policy_json(const KnownService& service);

}  // namespace kiv
