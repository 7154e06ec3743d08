/*
 * Starts one manual run of a backup policy by posting a Backup manifest to the apply endpoint. The
 * runner settles mode, name and namespace, builds the document and gets the login context, and
 * only then announces the run and sends the request. It does not wait for the backup to finish: it
 * prints what the platform answered, then the kubectl commands to follow the run.
 */
#include "commands/maintenance/backup.hpp"

#include "client/api.hpp"
#include "client/config.hpp"
#include "commands/maintenance/register.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

// Seconds are the finest unit, so two calls for one policy within the same second give the same
// name. For policy "nightly" and time 0 the result is "nightly-19700101-000000".
std::string backup_name(const std::string& policy, std::time_t now) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return policy + "-" + stamp;
}

JsonValue backup_document(const std::string& policy, const std::string& mode, const std::string& name,
                          const std::optional<std::string>& ns) {
  const std::string group = API_GROUP;
  JsonValue labels = JsonValue::object();
  labels[group + "/backup-policy"] = policy;
  labels[group + "/backup-mode"] = mode;
  labels[group + "/triggered-by"] = "cli";
  JsonValue metadata = JsonValue::object();
  metadata["name"] = name;
  if (ns) metadata["namespace"] = *ns;
  metadata["labels"] = labels;

  JsonValue doc = JsonValue::object();
  doc["apiVersion"] = group + "/v1";
  doc["kind"] = "Backup";
  doc["metadata"] = metadata;
  doc["spec"] = {{"policyRef", {{"name", policy}}}, {"mode", mode}, {"trigger", "manual"}};
  return doc;
}

namespace {

void _backup_run(const BackupOptions& o, Deps& deps) {
  Io& io = deps.io;
  // Checked first because the policy goes into the generated name, a label and the policyRef.
  if (o.policy.empty()) throw UsageError("a BackupPolicy name is required");
  // Only `full` is looked at, so a run without it is incremental.
  const std::string mode = o.full ? "full" : "incremental";
  const std::string name = o.name && !o.name->empty() ? *o.name : backup_name(o.policy, std::time(nullptr));
  // -n places the Backup in that namespace, as a manifest's own namespace
  // would; without it the platform puts it where the token belongs.
  const std::optional<std::string> ns = o.ns && !o.ns->empty() ? o.ns : std::nullopt;
  const JsonValue doc = backup_document(o.policy, mode, name, ns);
  // Without a login there is nothing to create: say so before announcing it.
  const Context ctx = _get_context(deps);

  io.outln("Creating Backup/" + styled(BOLD, safe_text(name)) + " (policy=" + safe_text(o.policy) +
           ", mode=" + mode + ")...");
  io.flush();
  // JSON text sent as a manifest: the apply endpoint takes it as YAML.
  const JsonDoc answer = api_call(deps, "POST", "/apply", {.raw_body = json_body(doc), .ctx = ctx});
  // The emptiness tests in the line printed below cover an answer that has these members as empty
  // strings: the requested name and "created" are shown instead.
  const std::string shown = str(answer.root(), "name", name);
  const std::string action = str(answer.root(), "action", "created");
  io.outln(tick() + " Backup/" + styled(BOLD, safe_text(shown.empty() ? name : shown)) + " " +
           safe_text(action.empty() ? "created" : action) + ".");
  io.outln();
  io.outln("  Watch progress:  " + styled(DIM, "kubectl get backup " + safe_text(name) + " -w"));
  const std::string selector = std::string(API_GROUP) + "/backup=" + safe_text(name);
  io.outln("  Follow Job logs: " + styled(DIM, "kubectl logs -n kiv-system -l " + selector + " -f"));
}

}  // namespace

void cmd_backup(const BackupOptions& o, Deps& deps) {
  if (!o.backup_action) {
    fail_plain(deps.io, "Usage: kiv backup run <policy> [--full|--incremental]");
  }
  _backup_run(o, deps);
}

}  // namespace kiv
