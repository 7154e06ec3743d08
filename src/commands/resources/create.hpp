#pragma once
// The pure pieces of typed create: request bodies built from the parsed
// options, and the lines printed around the calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/resources/write.hpp"
#include "util/json_value.hpp"

namespace kiv {

// "a, b,,c" gives a, b, "", c: split at every comma, each piece trimmed.
std::vector<std::string> split_trimmed(std::string_view text);

// The `data` of a Secret from its KEY=VALUE literals (split at the first
// "="; a key given twice keeps its last value), or the first literal that
// holds no "=".
struct SecretData {
  JsonValue data = JsonValue::object();
  std::optional<std::string> malformed;
};
SecretData secret_data(const std::vector<std::string>& literals);

JsonValue model_provider_body(const CreateOptions& o, const std::string& api_key);
JsonValue provider_body(const std::string& name, std::string_view provider, const std::string& token,
                        const std::vector<std::string>& repos);
JsonValue model_binding_body(const std::string& name, std::string_view provider, const std::string& model,
                             const std::string& api_key, long max_tokens_day, long max_tokens_request);

// The handlers of typed create, one per kind, given the TYPE word as typed.
void _create_model_provider(const CreateOptions& o, const std::string& type, Deps& deps);
// Secrets, Providers and ModelBindings: a NAME is required, then cmd_add.
void _create_added(const CreateOptions& o, const std::string& type, Deps& deps);

}  // namespace kiv
