// `kiv create TYPE NAME [flags]`: one resource from flags, keys from the
// environment or a prompt, vendors guessed from the name.
#include "commands/resources/create.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/write_support.hpp"
#include "commands/resources/apply.hpp"
#include "commands/resources/kinds.hpp"
#include "commands/resources/providers.hpp"
#include "util/diagnostic.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

std::string bold(std::string_view text) { return styled(BOLD, safe_text(text)); }

// A key or token read without echo on a terminal (one line of standard
// input without one). End of input or Ctrl-C aborts the command.
std::string prompt_secret(Deps& deps, const std::string& prompt) {
  auto entered = deps.io.read_line(prompt, true);
  if (!entered) {
    deps.io.outln();
    deps.io.outln("Aborted.");
    throw ExitRequest{1};
  }
  return *entered;
}

// --api-key, else the vendor's environment variable, else the prompt.
std::string api_key_for(Deps& deps, const std::optional<std::string>& flag, const std::string& provider) {
  if (given(flag)) return *flag;
  if (const KnownProvider* known = find_known_provider(provider)) {
    auto value = deps.env.get(known->env_key);
    // A variable that is set but empty counts as missing, and so does a provider that is not
    // known: both lead to the prompt.
    if (value && !value->empty()) return *value;
  }
  return prompt_secret(deps, "Enter " + provider + " API key: ");
}

}  // namespace

// Name and provider are checked before the key is looked up, so nobody types a key for a command
// that then fails on its arguments. The type word goes unused; the parameter matches the call
// cmd_create makes through create_one.
void _create_model_provider(const CreateOptions& o, const std::string&, Deps& deps) {
  if (!given(o.name))
    fail_plain(deps.io, "Usage: kiv create model-provider <name> --provider <provider> --api-key <key>");
  if (!given(o.provider)) fail(deps.io, "--provider is required (e.g. anthropic, openai, gemini, openrouter)");
  const std::string& name = *o.name;
  const std::string& provider = *o.provider;
  const JsonValue body = model_provider_body(o, api_key_for(deps, o.api_key, provider));
  deps.io.outln("  Creating model-provider " + bold(name) + " (" + safe_text(provider) + ")...");
  // Written out now, so the line is on screen while the request is pending.
  deps.io.flush();
  api_call(deps, "POST", ApiPath("/model-providers").ns(o.ns), {.json_body = &body});
  deps.io.outln();
  deps.io.outln(tick() + " ModelProvider " + bold(name) + " created (" + safe_text(provider) + ").");
  deps.io.outln("  Use it in agent YAML: " + bold("models: [" + name + "/<model-id>]"));
}

namespace {

// Reads o.name unchecked, as the service and model handlers below do; _create_added has made sure
// of a name before it calls cmd_add.
void _cmd_add_secret(const CreateOptions& o, Deps& deps) {
  if (o.from_literal.empty()) fail(deps.io, "--from-literal KEY=VALUE is required.");
  const SecretData secret = secret_data(o.from_literal);
  if (secret.malformed) fail(deps.io, "invalid format '" + safe_text(*secret.malformed) + "'. Use KEY=VALUE.");
  JsonValue body = JsonValue::object();
  body["name"] = *o.name;
  body["data"] = secret.data;
  deps.io.outln("Creating secret " + bold(*o.name) + "...");
  deps.io.flush();
  api_call(deps, "POST", "/secrets", {.json_body = &body});
  deps.io.outln(tick() + " Secret " + bold(*o.name) + " created.");
}

// The provider is settled first, by --provider or else from the name, because the token prompt and
// the repository question both depend on it.
void _cmd_add_service(const CreateOptions& o, Deps& deps) {
  const std::string& name = *o.name;
  std::string provider;
  if (given(o.provider)) {
    provider = *o.provider;
  } else if (auto detected = detect_service(name)) {
    provider = *detected;
  } else {
    fail(deps.io, "could not detect provider for '" + safe_text(name) + "'. Use --provider.");
  }
  const std::string token =
      given(o.secret_token) ? *o.secret_token : prompt_secret(deps, "Enter " + provider + " token: ");

  std::vector<std::string> repos = o.repos;
  // Asked only when no repositories came with the options, and only for these two providers; for
  // another one the list stays as given.
  if (repos.empty() && (provider == "github" || provider == "gitlab")) {
    // Optional: a closed input or Ctrl-C here means "none".
    auto answer = deps.io.read_line("Repositories (comma-separated, e.g. org/repo, or leave empty): ", false);
    const std::string trimmed = answer ? strip(*answer) : std::string();
    // The test for empty text matters: split_trimmed gives one empty piece for "", which would be
    // sent as a repository with no name.
    if (!trimmed.empty()) repos = split_trimmed(trimmed);
  }

  const JsonValue body = provider_body(name, provider, token, repos);
  deps.io.outln("  Creating provider " + bold(name) + " (" + safe_text(provider) + ")...");
  deps.io.flush();
  api_call(deps, "POST", "/services", {.json_body = &body});
  deps.io.outln();
  deps.io.outln(tick() + " Provider " + bold(name) + " created (" + safe_text(provider) + ").");
  deps.io.outln("  Use it in agent YAML: " + bold("providers: [\"" + name + "\"]"));
}

void _cmd_add_model(const CreateOptions& o, Deps& deps) {
  const std::string& name = *o.name;
  // Without a model pattern the name doubles as the model: for the name "m1", both name and model
  // are sent as "m1".
  const std::string model = given(o.model_pattern) ? *o.model_pattern : name;
  std::string provider;
  if (given(o.provider)) {
    provider = *o.provider;
  } else if (auto detected = detect_model_vendor(name, model)) {
    provider = *detected;
  } else {
    fail(deps.io, "could not detect provider for '" + safe_text(model) + "'. Use --provider.");
  }
  // Comes after the provider is known, since it picks the environment variable to read and is
  // named in the prompt.
  const std::string api_key = api_key_for(deps, o.api_key, provider);
  const JsonValue body = model_binding_body(name, provider, model, api_key, o.max_tokens_day, o.max_tokens_request);
  deps.io.outln("  Creating model " + bold(name) + " (" + safe_text(provider) + "/" + safe_text(model) + ")...");
  deps.io.flush();
  api_call(deps, "POST", "/models", {.json_body = &body});
  deps.io.outln();
  deps.io.outln(tick() + " Model " + bold(model) + " added (" + safe_text(provider) + ").");
  deps.io.outln("  Use it in agent YAML: " + bold("modelBindings: [\"" + name + "\"]"));
}

}  // namespace

// ── pure pieces ──────────────────────────────────────────────────────────

std::vector<std::string> split_trimmed(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    pieces.push_back(strip(text.substr(start, end - start)));
    if (comma == std::string_view::npos) return pieces;
    // For "a,b" the first comma is at 1, so the first piece is "a" and start becomes 2; the next
    // search finds no comma, and the rest, "b", is the last piece. After a trailing comma start
    // equals the text's length, which substr still accepts, and the last piece is empty.
    start = comma + 1;
  }
}

SecretData secret_data(const std::vector<std::string>& literals) {
  SecretData secret;
  for (const std::string& literal : literals) {
    const std::size_t eq = literal.find('=');
    if (eq == std::string::npos) {
      secret.malformed = literal;
      // Pairs gathered before the malformed literal are dropped, so a result holds either data or
      // the offending literal, not a mix.
      secret.data = JsonValue::object();
      return secret;
    }
    // "K=a=b" gives key "K" with value "a=b", "K=" gives an empty value, and "=v" an empty key.
    secret.data[literal.substr(0, eq)] = literal.substr(eq + 1);
  }
  return secret;
}

JsonValue model_provider_body(const CreateOptions& o, const std::string& api_key) {
  JsonValue body = JsonValue::object();
  body["name"] = o.name.value_or("");
  body["provider"] = o.provider.value_or("");
  body["apiKey"] = api_key;
  // Optional fields that were not given are left out of the body, not sent as null. For the daily
  // limit 0 means not given, so a limit of 0 is never sent.
  if (given(o.endpoint)) body["endpoint"] = *o.endpoint;
  if (given(o.allowed_models)) body["allowedModels"] = split_trimmed(*o.allowed_models);
  if (given(o.denied_models)) body["deniedModels"] = split_trimmed(*o.denied_models);
  if (o.max_tokens_day != 0) body["maxTokensPerDay"] = o.max_tokens_day;
  return body;
}

JsonValue provider_body(const std::string& name, std::string_view provider, const std::string& token,
                        const std::vector<std::string>& repos) {
  // The authType, host, agentEnvVar and policy come from the record looked up for the provider,
  // not from the options. A missing host or variable is sent as an explicit null, so both keys are
  // present in every body.
  const KnownService& service = service_data(provider);
  auto text_or_null = [](const std::optional<std::string_view>& v) {
    return v ? JsonValue(std::string(*v)) : JsonValue(nullptr);
  };
  JsonValue body = JsonValue::object();
  body["name"] = name;
  body["provider"] = std::string(provider);
  body["token"] = token;
  body["authType"] = std::string(service.auth_type);
  body["host"] = text_or_null(service.host);
  body["agentEnvVar"] = text_or_null(service.agent_env_var);
  body["policy"] = policy_json(service);
  body["repos"] = repos;
  return body;
}

JsonValue model_binding_body(const std::string& name, std::string_view provider, const std::string& model,
                             const std::string& api_key, long max_tokens_day, long max_tokens_request) {
  JsonValue body = JsonValue::object();
  body["name"] = name;
  body["provider"] = std::string(provider);
  body["model"] = model;
  body["apiKey"] = api_key;
  // Here too 0 means not given, but unlike in model_provider_body the field is still sent, with
  // 200000 a day or 8192 a request in its place.
  body["maxTokensPerDay"] = max_tokens_day != 0 ? max_tokens_day : 200000L;
  body["maxTokensPerRequest"] = max_tokens_request != 0 ? max_tokens_request : 8192L;
  return body;
}

// ── handlers ─────────────────────────────────────────────────────────────

void cmd_add(const CreateOptions& args, const std::string& resource, Deps& deps) {
  // Compares the word exactly as passed. Any other word falls through without a request or a
  // message, so a new kind that is routed here needs its own branch.
  if (resource == "secret") {
    _cmd_add_secret(args, deps);
  } else if (resource == "service" || resource == "provider") {
    _cmd_add_service(args, deps);
  } else if (resource == "model") {
    _cmd_add_model(args, deps);
  }
}

void _create_added(const CreateOptions& o, const std::string& type, Deps& deps) {
  // Has to come before cmd_add, whose handlers dereference the name directly.
  if (!given(o.name)) fail_plain(deps.io, "Usage: kiv create " + type + " <name> [flags]");
  cmd_add(o, type, deps);
}

void cmd_create(const CreateOptions& o, Deps& deps) {
  const std::string type = o.type.value_or("");
  // -f is looked at only when there is no type word; with one, the choice of handler rests on the
  // word alone.
  if (type.empty()) {
    if (!given(o.file)) fail(deps.io, "specify a resource type or use -f <file>");
    _create_from_manifest(*o.file, deps);
  } else if (const ResourceKind* kind = find_kind(Verb::create, type)) {
    kind->create_one(o, type, deps);
  } else {
    fail_plain(deps.io,
               "Unknown type '" + safe_text(type) +
                   "'. Options: agent, skill, memory, model, model-provider, secret, provider, or use -f <file>");
  }
}

}  // namespace kiv
