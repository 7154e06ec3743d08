// The `get` handlers: the calls of each view in order, then its renderer.
#include "commands/resources/get.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api.hpp"
#include "client/config.hpp"
#include "commands/common/skill_views.hpp"
#include "commands/resources/views.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

std::string ns_query(const std::optional<std::string>& ns) { return ns ? "?namespace=" + *ns : std::string(); }

Json get(const std::string& path) { return api_call("GET", path); }

// A call the view can do without: api_call has already reported the failure,
// so the view goes on with nothing from it.
Json get_optional(const std::string& path) {
  try {
    return api_call("GET", path);
  } catch (const ExitRequest&) {
    return Json();
  }
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

// "providers" -> "provider", "bindings" -> "binding"; "mb" stays.
std::string without_trailing_s(std::string word) {
  while (!word.empty() && word.back() == 's') word.pop_back();
  return word;
}

void describe_or_list(const GetOptions& args, const std::string& type, const std::string& collection,
                      std::string (*render)(const Json&, std::string_view)) {
  if (args.name) {
    cmd_describe({without_trailing_s(type), *args.name, args.ns});
  } else {
    out(render(get("/" + collection + ns_query(args.ns)), type));
  }
}

void session_list(const GetOptions& args) {
  std::vector<std::pair<std::string, std::string>> params;
  if (args.ns) params.emplace_back("namespace", *args.ns);
  if (args.agent_def) params.emplace_back("agent", *args.agent_def);
  if (args.phase) params.emplace_back("phase", *args.phase);
  out(render_session_list(get("/sessions" + query_string(params))));
}

void events(const GetOptions& args) {
  if (!args.name) {
    errln("Usage: kiv get events <session-name>");
    throw ExitRequest{1};
  }
  std::vector<std::pair<std::string, std::string>> params;
  if (args.event_type) params.emplace_back("event_type", *args.event_type);
  if (args.ns) params.emplace_back("namespace", *args.ns);
  out(render_events(get("/agents/" + *args.name + "/events" + query_string(params))));
}

void agent_detail(const DescribeOptions& args) {
  const std::string q = ns_query(args.ns);
  out(render_agent_detail(get("/agents/" + args.name + q)));
  flush_out();  // the fields are on the screen while the usage call waits
  out(render_agent_usage(get_optional("/agents/" + args.name + "/usage" + q)));
  outln();
}

}  // namespace

void cmd_get(const GetOptions& given) {
  GetOptions args = given;
  if (args.name && args.name->empty()) args.name.reset();  // an empty NAME names nothing
  const std::string type = lower(args.type);
  const std::string q = ns_query(args.ns);
  const auto& name = args.name;

  if (one_of(type, {"sessions", "session", "ses"})) {
    if (name) {
      out(render_session_detail(get("/agents/" + *name + q), *name));
    } else {
      session_list(args);
    }
  } else if (one_of(type, {"model-providers", "model-provider", "mp"})) {
    out(name ? render_model_provider_detail(get("/model-providers/" + *name + q))
             : render_model_provider_list(get("/model-providers" + q)));
  } else if (type == "events") {
    events(args);
  } else if (type == "metrics") {
    cmd_metrics(args);
  } else if (one_of(type, {"agents", "agent", "aw"})) {
    if (name) {
      cmd_describe({"agent", *name, args.ns});
    } else {
      cmd_list(args);
    }
  } else if (one_of(type, {"files", "file", "pf"})) {
    out(name ? render_file_detail(get("/files/" + *name + q), *name) : render_file_list(get("/files" + q)));
  } else if (one_of(type, {"memories", "memory", "mem"})) {
    out(name ? render_memory_detail(get("/memories/" + *name + q)) : render_memory_list(get("/memories" + q)));
  } else if (one_of(type, {"models", "model", "mb"})) {
    describe_or_list(args, type, "models", render_model_binding_list);
  } else if (one_of(type, {"providers", "provider", "services", "service", "bindings", "binding", "sb"})) {
    describe_or_list(args, type, "services", render_provider_list);
  } else if (one_of(type, {"secrets", "secret"})) {
    describe_or_list(args, type, "secrets", render_secret_list);
  } else if (one_of(type, {"skills", "skill", "sk"})) {
    out(name ? render_skill_detail(get("/skills/" + *name + q)) : render_skill_list(get("/skills" + q), type));
  } else if (one_of(type, {"guards", "guard", "gb"})) {
    describe_or_list(args, type, "guards", render_guard_list);
  } else {
    errln("Unknown resource: " + type +
          ". Options: agents, files, guards, memories, models, model-providers, providers, secrets, skills, "
          "metrics, events");
    throw ExitRequest{1};
  }
}

void cmd_describe(const DescribeOptions& args) {
  const std::string resource = lower(args.resource);
  const std::string q = ns_query(args.ns);
  if (one_of(resource, {"model", "mb"})) {
    out(render_model_binding_detail(get("/models/" + args.name + q)));
  } else if (one_of(resource, {"provider", "service", "sb", "binding"})) {
    out(render_provider_detail(get("/services/" + args.name + q)));
  } else if (resource == "secret") {
    out(render_secret_detail(get("/secrets/" + args.name + q)));
  } else if (one_of(resource, {"agent", "aw"})) {
    agent_detail(args);
  } else {
    fail("unknown resource type '" + resource + "'. Supported: agent, model, provider, secret");
  }
}

void cmd_list(const GetOptions& args) {
  const Json answer = get("/agents" + ns_query(args.ns));
  const Context ctx = _get_context(false);
  out(render_agent_list(answer, args.ns, args.agent_type_filter, ctx.ns));
}

void cmd_metrics(const GetOptions&) {
  // Read first: without a login there is nothing to show, and both optional
  // calls would only repeat the same message.
  const Context ctx = _get_context(true);
  const Json usage = get_optional("/usage");
  const Json metrics = get_optional("/prometheus-metrics");
  out(render_metrics(usage, metrics, ctx.ns));
}

}  // namespace kiv
