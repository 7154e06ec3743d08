/*
 * Runs the `kiv anomalies` actions: each one builds a path, makes one API call and prints the
 * answer as JSON or through the renderers of anomalies_view. cmd_anomalies picks the action, and
 * the namespace is added to each path by the same helper.
 */
#include "commands/observability/anomalies.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/output.hpp"
#include "commands/observability/anomalies_view.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/json_value.hpp"

namespace kiv {

namespace {

// The namespace goes percent-encoded, as the platform reads it.
ApiPath& with_ns(ApiPath& path, const std::optional<std::string>& ns) {
  if (ns) path.query_percent("namespace", *ns);
  return path;
}

void list_anomalies(const AnomaliesOptions& o, Deps& deps) {
  ApiPath path("/anomalies");
  // with_ns returns the path it was given, so the limit is added to that same object and `path` is
  // complete for the call.
  with_ns(path, o.ns).query("limit", std::to_string(o.limit));
  const JsonDoc answer = api_call(deps, "GET", path);
  const Json records = _anomaly_records(answer.root());
  if (o.format == "json") {
    // Anything but an array is printed as [], so a script reading the output gets an array in
    // either case.
    deps.io.outln(records.is_array() ? json_output(records) : std::string("[]"));
    return;
  }
  deps.io.out(render_anomaly_list(records));
}

void show_anomaly(const AnomaliesOptions& o, Deps& deps) {
  if (o.run_id.empty()) {
    // A missing run id is a usage error, hence status 2, and it is caught before any request.
    fail_plain(deps.io, "kiv anomalies show <run_id>", 2);
  }
  // --format json and -o json are one answer asked for twice; only the
  // default of --format (pretty) goes with -o.
  if (o.output && o.format != "pretty") throw UsageError("--format and -o/--output cannot be given together");
  ApiPath path("/anomalies/");
  path.percent(o.run_id);
  const JsonDoc answer = api_call(deps, "GET", with_ns(path, o.ns));
  if (o.output == std::string_view("name")) {
    // An anomaly is named by the run it flags.
    deps.io.out(type_name_line("anomaly", str(answer.root(), "run_id")));
  } else if (o.output) {
    deps.io.out(render_record(answer.root(), *o.output, "anomaly"));
  } else {
    deps.io.out(o.format == "json" ? json_output(answer.root()) + "\n" : render_anomaly(answer.root()));
  }
}

void set_recipients(const AnomaliesOptions& o, Deps& deps) {
  // An empty or blank list yields no recipients, and the empty array sent then clears them.
  const auto recipients = _split_recipients(o.recipients);
  JsonValue body = JsonValue::object();
  body["recipients"] = JsonValue::array();
  for (const auto& r : recipients) body["recipients"].push_back(r);
  ApiPath path("/anomalies/recipients");
  const JsonDoc answer = api_call(deps, "PUT", with_ns(path, o.ns), ApiArgs{.json_body = &body});
  // Whether this was a clear is judged by what was asked, not by what the answer holds.
  deps.io.out(render_recipients(answer.root(), recipients.empty(), o.ns.value_or("")));
}

}  // namespace

void cmd_anomalies(const AnomaliesOptions& o, Deps& deps) {
  // No action means list, and so does any word not matched below.
  const std::string action = o.anomaly_action.value_or("list");
  if (action == "show") return show_anomaly(o, deps);
  if (action == "set-recipients") return set_recipients(o, deps);
  list_anomalies(o, deps);
}

}  // namespace kiv
