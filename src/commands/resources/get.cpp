// The `get` handlers: the calls of each view in order, then its renderer, or
// the answer as data with -o.
#include "commands/resources/get.hpp"

#include <string_view>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/optional_call.hpp"
#include "commands/nouns/session/session_views.hpp"
#include "commands/resources/kinds.hpp"
#include "commands/resources/output.hpp"
#include "commands/resources/views.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// "providers" -> "provider", "bindings" -> "binding"; "mb" stays.
std::string without_trailing_s(std::string word) {
  while (!word.empty() && word.back() == 's') word.pop_back();
  // The loop takes off every trailing "s", not just one, so a word made of nothing else comes back
  // empty.
  return word;
}

// The view of one GET, or with -o the answer as data (of a list, the
// records `keep` keeps).
template <class Render>
void show(Deps& deps, const std::string& path, const std::optional<std::string>& output, const ResourceKind& kind,
          bool one, Render render, const std::function<bool(Json)>& keep = {}) {
  const JsonDoc answer = api_call(deps, "GET", path);
  // `keep` reaches only render_output; the text view is handed the whole answer.
  deps.io.out(output ? render_output(answer.root(), *output, kind, one, keep) : render(answer.root()));
}

}  // namespace

void cmd_get(const GetOptions& given, Deps& deps) {
  // A copy, so that an empty NAME can be cleared once and the branches below need to test only
  // whether args.name is set.
  GetOptions args = given;
  if (args.name && args.name->empty()) args.name.reset();  // an empty NAME names nothing
  const std::string type = lower(args.type);
  const ResourceKind* kind = find_kind(Verb::get, type);
  if (!kind) {
    deps.io.errln("Unknown resource: " + safe_text(type) +
                  ". Options: agents, files, guards, memories, models, model-providers, providers, secrets, skills, "
                  "metrics, events");
    throw ExitRequest{1};
  }
  // The order of the branches decides: a kind with its own handler gets the whole request, with or
  // without a name, before lists and single records are told apart.
  if (kind->get_own) {
    kind->get_own(args, deps);
  } else if (!args.name) {
    // Only the text view is streamed; with -o the list takes the ordinary path below, as one
    // answer turned into data.
    if (kind->stream_list && !args.output) {
      kind->stream_list(args, deps);
      return;
    }
    // A list is fetched from listed_at, a single record further down from collection; the two are
    // separate fields of the kind.
    ApiPath path(kind->listed_at);
    path.ns(args.ns);
    if (kind->list_filters) path.query("agent", args.agent_def).query("phase", args.phase);
    std::function<bool(Json)> keep;
    // Holds references to args and kind, which is enough because it is used only during the show
    // call below.
    if (kind->list_keeps) keep = [&](Json record) { return kind->list_keeps(record, args); };
    show(deps, path, args.output, *kind, false, [&](Json a) { return kind->render_list(a, type); }, keep);
  } else if (kind->detail_by_describe) {
    // Describe is given the singular, so "models" with a name is looked up as "model". The fields
    // are filled by position: resource, name, ns, output.
    cmd_describe({without_trailing_s(type), *args.name, args.ns, args.output}, deps);
  } else {
    show(deps, ApiPath(kind->collection).name(*args.name).ns(args.ns), args.output, *kind, true,
         [&](Json a) { return kind->render_detail(a, *args.name); });
  }
}

void cmd_describe(const DescribeOptions& args, Deps& deps) {
  const std::string resource = lower(args.resource);
  const ResourceKind* kind = find_kind(Verb::describe, resource);
  if (!kind) {
    fail(deps.io, "unknown resource type '" + safe_text(resource) + "'. Supported: agent, model, provider, secret");
  }
  show(deps, ApiPath(kind->collection).name(args.name).ns(args.ns), args.output, *kind, true,
       [&](Json a) { return kind->render_detail(a, args.name); });
  // Runs after the main record is shown, and not with -o, where further text would spoil the data.
  if (kind->describe_more && !args.output) kind->describe_more(args, deps);
}

void cmd_metrics(const GetOptions& args, Deps& deps) {
  if (args.output) throw UsageError("-o is not available for metrics, which are not resource records");
  // Read first: without a login there is nothing to show, and both optional
  // calls would only repeat the same message.
  const Context ctx = _get_context(deps, true);
  const JsonDoc usage = get_optional(deps, "/usage");
  const JsonDoc metrics = get_optional(deps, "/prometheus-metrics");
  deps.io.out(render_metrics(usage.root(), metrics.root(), ctx.ns));
}

void _get_events(const GetOptions& args, Deps& deps) {
  // A call by way of cmd_get has already cleared an empty name, so that case ends here too.
  if (!args.name) {
    deps.io.errln("Usage: kiv get events <session-name>");
    throw ExitRequest{1};
  }
  // Without -o the comparison is simply false, since an empty optional equals no value.
  if (args.output == std::string_view("name")) {
    throw UsageError("-o name is not available for events, which have no names");
  }
  // Rendered as a list even though a name is given, because the name picks the session and the
  // answer holds its events. The lookup is dereferenced unchecked, so "events" must stay a word of
  // get.
  show(deps,
       ApiPath("/agents").name(*args.name).lit("/events").query("event_type", args.event_type).ns(args.ns),
       args.output, *find_kind(Verb::get, "events"), false, render_events);
}

}  // namespace kiv
