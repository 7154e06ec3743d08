// The `get` handlers: the calls of each view in order, then its renderer.
#include "commands/resources/get.hpp"

#include <initializer_list>
#include <string_view>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/skill_views.hpp"
#include "commands/resources/views.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// A call the view can do without: api_call has already reported the failure,
// so the view goes on with nothing from it.
JsonDoc get_optional(Deps& deps, const std::string& path) {
  try {
    return api_call(deps, "GET", path);
  } catch (const ExitRequest&) {
    return JsonDoc();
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

// Prints the render of one GET.
void show(Deps& deps, const std::string& path, const std::function<std::string(Json)>& render) {
  const JsonDoc answer = api_call(deps, "GET", path);
  deps.io.out(render(answer.root()));
}

void describe_or_list(Deps& deps, const GetOptions& args, const std::string& type, const char* collection,
                      std::string (*render)(Json, std::string_view)) {
  if (args.name) {
    cmd_describe({without_trailing_s(type), *args.name, args.ns}, deps);
  } else {
    show(deps, ApiPath(collection).ns(args.ns), [&](Json a) { return render(a, type); });
  }
}

void events(Deps& deps, const GetOptions& args) {
  if (!args.name) {
    deps.io.errln("Usage: kiv get events <session-name>");
    throw ExitRequest{1};
  }
  show(deps, ApiPath("/agents").name(*args.name).lit("/events").query("event_type", args.event_type).ns(args.ns),
       render_events);
}

void agent_detail(Deps& deps, const DescribeOptions& args) {
  const ApiPath agent = ApiPath("/agents").name(args.name);
  show(deps, ApiPath(agent).ns(args.ns), render_agent_detail);
  deps.io.flush();  // the fields are on the screen while the usage call waits
  const JsonDoc usage = get_optional(deps, ApiPath(agent).lit("/usage").ns(args.ns));
  deps.io.out(render_agent_usage(usage.root()));
  deps.io.outln();
}

}  // namespace

void cmd_get(const GetOptions& given, Deps& deps) {
  GetOptions args = given;
  if (args.name && args.name->empty()) args.name.reset();  // an empty NAME names nothing
  const std::string type = lower(args.type);
  const auto& name = args.name;
  auto one = [&](const char* collection) { return ApiPath(collection).name(*name).ns(args.ns); };

  if (one_of(type, {"sessions", "session", "ses"})) {
    if (name) {
      show(deps, one("/agents"), [&](Json a) { return render_session_detail(a, *name); });
    } else {
      show(deps, ApiPath("/sessions").ns(args.ns).query("agent", args.agent_def).query("phase", args.phase),
           render_session_list);
    }
  } else if (one_of(type, {"model-providers", "model-provider", "mp"})) {
    if (name) {
      show(deps, one("/model-providers"), render_model_provider_detail);
    } else {
      show(deps, ApiPath("/model-providers").ns(args.ns), render_model_provider_list);
    }
  } else if (type == "events") {
    events(deps, args);
  } else if (type == "metrics") {
    cmd_metrics(args, deps);
  } else if (one_of(type, {"agents", "agent", "aw"})) {
    if (name) {
      cmd_describe({"agent", *name, args.ns}, deps);
    } else {
      cmd_list(args, deps);
    }
  } else if (one_of(type, {"files", "file", "pf"})) {
    if (name) {
      show(deps, one("/files"), [&](Json a) { return render_file_detail(a, *name); });
    } else {
      show(deps, ApiPath("/files").ns(args.ns), render_file_list);
    }
  } else if (one_of(type, {"memories", "memory", "mem"})) {
    if (name) {
      show(deps, one("/memories"), render_memory_detail);
    } else {
      show(deps, ApiPath("/memories").ns(args.ns), render_memory_list);
    }
  } else if (one_of(type, {"models", "model", "mb"})) {
    describe_or_list(deps, args, type, "/models", render_model_binding_list);
  } else if (one_of(type, {"providers", "provider", "services", "service", "bindings", "binding", "sb"})) {
    describe_or_list(deps, args, type, "/services", render_provider_list);
  } else if (one_of(type, {"secrets", "secret"})) {
    describe_or_list(deps, args, type, "/secrets", render_secret_list);
  } else if (one_of(type, {"skills", "skill", "sk"})) {
    if (name) {
      show(deps, one("/skills"), render_skill_detail);
    } else {
      show(deps, ApiPath("/skills").ns(args.ns), [&](Json a) { return render_skill_list(a, type); });
    }
  } else if (one_of(type, {"guards", "guard", "gb"})) {
    describe_or_list(deps, args, type, "/guards", render_guard_list);
  } else {
    deps.io.errln("Unknown resource: " + safe_text(type) +
                  ". Options: agents, files, guards, memories, models, model-providers, providers, secrets, skills, "
                  "metrics, events");
    throw ExitRequest{1};
  }
}

void cmd_describe(const DescribeOptions& args, Deps& deps) {
  const std::string resource = lower(args.resource);
  auto one = [&](const char* collection) { return ApiPath(collection).name(args.name).ns(args.ns); };
  if (one_of(resource, {"model", "mb"})) {
    show(deps, one("/models"), render_model_binding_detail);
  } else if (one_of(resource, {"provider", "service", "sb", "binding"})) {
    show(deps, one("/services"), render_provider_detail);
  } else if (resource == "secret") {
    show(deps, one("/secrets"), render_secret_detail);
  } else if (one_of(resource, {"agent", "aw"})) {
    agent_detail(deps, args);
  } else {
    fail(deps, "unknown resource type '" + safe_text(resource) + "'. Supported: agent, model, provider, secret");
  }
}

void cmd_list(const GetOptions& args, Deps& deps) {
  // The table is laid out as the list arrives: the records are never held
  // together. An answer that is not a list shows no agents.
  AgentList list(args.ns, args.agent_type_filter);
  const Context ctx = _get_context(deps, true);
  api_call_list(deps, "GET", ApiPath("/agents").ns(args.ns), [&](Json a) { list.add(a); }, ApiArgs{.ctx = ctx});
  std::string out;
  list.write(ctx.ns, out, [&](std::string& block) {
    deps.io.out(block);
    block.clear();
  });
  deps.io.out(out);
}

void cmd_metrics(const GetOptions&, Deps& deps) {
  // Read first: without a login there is nothing to show, and both optional
  // calls would only repeat the same message.
  const Context ctx = _get_context(deps, true);
  const JsonDoc usage = get_optional(deps, "/usage");
  const JsonDoc metrics = get_optional(deps, "/prometheus-metrics");
  deps.io.out(render_metrics(usage.root(), metrics.root(), ctx.ns));
}

}  // namespace kiv
