/*
 * Rewrites agents with the help of a transformer module: it lists them, fetches each raw document,
 * has the module sort them into buckets, prints the plan, then applies the rewritten documents and
 * deletes the session children. Fetching, sorting and rewriting all come before the first write,
 * so a failure in them leaves the agents as they were. Once writing has begun, a call that fails
 * with an exit request does not stop the rest. The raw documents are kept throughout, because
 * rewriting and deletion both look entries up in them again.
 */
#include "commands/maintenance/migrate.hpp"

#include <stdexcept>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/json_value.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

const char* const HEAVY_CROSS = "\xE2\x9C\x96";  // ✖: a step that failed, among the plan's bullets

// Timeouts of the writing calls: a migrated agent's apply may start pods.
constexpr long APPLY_TIMEOUT = 60;
constexpr long DELETE_TIMEOUT = 30;

// All or nothing: one malformed entry rejects the whole bucket. The entry ["a", ["x"],
// {"namespace": "n1"}] gives name "a", one plan line and namespace "n1", while ["a"] is too short
// and fails. A third item of another kind leaves `ns` unset, and items after the third are
// ignored.
std::optional<std::vector<BucketEntry>> read_bucket(Json bucket) {
  if (!bucket.is_array()) return std::nullopt;
  std::vector<BucketEntry> entries;
  for (Json item : bucket) {
    if (!item.is_array() || item.size() < 2) return std::nullopt;
    BucketEntry e;
    std::size_t i = 0;
    for (Json part : item) {
      if (i == 0) {
        if (!part.is_string()) return std::nullopt;
        e.name = std::string(part.as_string());
      } else if (i == 1) {
        if (!part.is_array()) return std::nullopt;
        for (Json line : part) {
          if (!line.is_string()) return std::nullopt;
          e.plan.emplace_back(line.as_string());
        }
      } else if (i == 2 && part.is_object() && part["namespace"].is_string()) {
        e.ns = std::string(part["namespace"].as_string());
      }
      ++i;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// A null `colour` prints the label plain. Names and plan lines go through safe_text because they
// come from the module's answer.
void render_bucket(std::string& out, const std::vector<BucketEntry>& entries, const std::string& label,
                   const char* colour) {
  if (entries.empty()) return;
  out += "  ";
  out += colour ? styled(colour, label) : label;
  out += " (" + std::to_string(entries.size()) + "):\n";
  for (const auto& e : entries) {
    out += "    • " + styled(BOLD, safe_text(e.name)) + "\n";
    for (const auto& line : e.plan) out += "        " + styled(DIM, safe_text(line)) + "\n";
  }
  out += "\n";
}

// The raw agent that a bucket entry names: the first whose metadata.name is
// the entry's name and, when the entry names a namespace, whose
// metadata.namespace is that one.
const JsonDoc* find_raw(const std::vector<JsonDoc>& raws, const BucketEntry& e) {
  for (const JsonDoc& raw : raws) {
    const Json metadata = raw.root()["metadata"];
    if (str(metadata, "name") != e.name) continue;
    if (e.ns && str(metadata, "namespace") != *e.ns) continue;
    // The pointer refers to an element of `raws`, so it holds only while that vector is neither
    // changed nor destroyed.
    return &raw;
  }
  return nullptr;
}

std::string module_error(const char* op, const std::string& what) {
  return "migration module " + std::string(op) + " gave an answer of the wrong shape: " + what;
}

// All raw documents go to the module in one call, as a single JSON array. An answer that cannot be
// read in full throws, so a plan is never shown from part of one.
Buckets classify(MigrationModule& module, const std::vector<JsonDoc>& raws) {
  JsonValue input = JsonValue::array();
  for (const JsonDoc& raw : raws) input.push_back(to_value(raw.root()));
  const std::string text = module.classify(json_body(input));
  const JsonDoc answer = JsonDoc::from(text);
  if (!answer.ok()) throw std::runtime_error(module_error("classify", "not JSON"));
  auto buckets = read_buckets(answer.root());
  if (!buckets) throw std::runtime_error(module_error("classify", "not the five buckets"));
  return std::move(*buckets);
}

// The document to apply for one raw agent, or nothing to leave it alone.
std::optional<JsonValue> transform(MigrationModule& module, const JsonDoc& raw) {
  const std::string text = module.transform_spec(json_body(to_value(raw.root())));
  const JsonDoc answer = JsonDoc::from(text);
  if (!answer.ok()) throw std::runtime_error(module_error("transform_spec", "not JSON"));
  const Json root = answer.root();
  // Only the first element of the list is used. An empty list is an error, whereas a list starting
  // with null is a valid answer meaning that this agent needs no document applied.
  if (!root.is_array() || root.empty()) throw std::runtime_error(module_error("transform_spec", "not a list"));
  const Json doc = *root.begin();
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) throw std::runtime_error(module_error("transform_spec", "the document is not an object"));
  return to_value(doc);
}

}  // namespace

std::optional<Buckets> read_buckets(Json answer) {
  if (!answer.is_object()) return std::nullopt;
  Buckets b;
  // Ties each key of the answer to its member. A new bucket needs an entry here as well as a
  // field, and keys not named here are ignored.
  const std::pair<const char*, std::vector<BucketEntry>*> keys[] = {
      {"migrate", &b.migrate}, {"child", &b.child}, {"mcp", &b.mcp}, {"invalid", &b.invalid}, {"v1beta2", &b.v1beta2}};
  for (const auto& [key, into] : keys) {
    auto entries = read_bucket(answer[key]);
    if (!entries) return std::nullopt;
    *into = std::move(*entries);
  }
  return b;
}

std::string render_migration_plan(const Buckets& b, const std::optional<std::string>& ns, bool keep_children) {
  std::string out = "\n" + styled(BOLD, "Migration plan") +
                    (ns ? " (namespace: " + safe_text(*ns) + ")" : std::string(" (cluster-wide)")) + "\n\n";
  render_bucket(out, b.migrate, "Will migrate", GREEN);
  render_bucket(out, b.child, "Will delete (session children)", keep_children ? YELLOW : nullptr);
  render_bucket(out, b.mcp, "Refused " + std::string(EM_DASH) + " spec.mcpServers (convert to Provider CRs)", RED);
  render_bucket(out, b.invalid, "Refused " + std::string(EM_DASH) + " invalid spec (rewrite by hand)", RED);
  render_bucket(out, b.v1beta2, "Already v1beta2 shape", DIM);
  return out;
}

// The migrated count is printed even at zero, the other counts only when they are not zero. Counts
// of 3 applied, 0 deleted, 1 failed and 2 up to date read "Summary:  3 migrated  1 failed  2
// already up-to-date".
std::string render_migration_summary(int applied, int deleted, int failed, std::size_t up_to_date) {
  std::string out = "\n" + styled(BOLD, "Summary:") + "  " + styled(GREEN, std::to_string(applied) + " migrated");
  if (deleted != 0) out += "  " + styled(GREEN, std::to_string(deleted) + " children deleted");
  if (failed != 0) out += "  " + styled(RED, std::to_string(failed) + " failed");
  if (up_to_date != 0) out += "  " + styled(DIM, std::to_string(up_to_date) + " already up-to-date");
  return out + "\n";
}

void migrate_agents(const MigrateAgentsOptions& o, Deps& deps, MigrationModule& module) {
  Io& io = deps.io;
  const Context ctx = _get_context(deps);
  const bool admin = ctx.ns == "*";

  // Scope: an admin token works cluster-wide unless told otherwise; any
  // other token only in its own namespace.
  std::optional<std::string> ns;
  // With a context namespace of "*", asking for team-a narrows the run to it and asking for
  // nothing leaves `ns` unset, which means cluster-wide. With a context of team-a, asking for
  // team-b is refused and asking for nothing gives team-a.
  if (o.ns && !o.ns->empty()) {
    if (!admin && *o.ns != ctx.ns) fail(deps.io, "non-admin tokens are scoped to '" + safe_text(ctx.ns) + "'.");
    ns = o.ns;
  } else if (!admin && !ctx.ns.empty()) {
    ns = ctx.ns;
  }

  const JsonDoc listing = api_call(deps, "GET", ApiPath("/agents").ns(ns));
  if (!listing.root().is_array()) fail(deps.io, "the platform's answer to GET /agents is not a list");
  std::vector<Json> entries;
  for (Json e : listing.root()) {
    // An `only` that is given but empty matches no entry, so it ends in the "no Agent named"
    // failure instead of selecting every agent.
    if (o.only && (o.only->empty() || str(e, "name") != *o.only)) continue;
    entries.push_back(e);
  }
  if (o.only && entries.empty()) fail(deps.io, "no Agent named '" + safe_text(*o.only) + "' in scope");

  // Nothing is changed until every raw document has been fetched.
  std::vector<JsonDoc> raws;
  for (Json e : entries) {
    const std::string name = str(e, "name");
    // Without a name there is no path to fetch, so such an entry never reaches the module or the
    // plan.
    if (name.empty()) continue;
    const std::string entry_ns = str(e, "namespace");
    ApiPath path = ApiPath("/agents").platform_name(name).query("raw", "1");
    // The entry's own namespace goes along, so that in a cluster-wide run two agents of the same
    // name each get their own document.
    if (!entry_ns.empty()) path.query("namespace", entry_ns);
    raws.push_back(api_call(deps, "GET", path));
  }

  const Buckets buckets = classify(module, raws);
  io.out(render_migration_plan(buckets, ns, o.keep_children));

  // Stops before the question about refused agents, so a dry run never waits for input.
  if (o.dry_run) {
    io.outln(styled(DIM, "--dry-run " + std::string(EM_DASH) + " no changes applied."));
    return;
  }
  // Refused or up-to-date agents alone are not work: the run ends normally here, with neither a
  // question nor a summary.
  if (buckets.migrate.empty() && buckets.child.empty()) {
    io.outln(tick() + " Nothing to do.");
    return;
  }
  if (const std::size_t refused = buckets.mcp.size() + buckets.invalid.size(); refused > 0) {
    const auto answer = io.read_line(warning_mark() + " " + std::to_string(refused) +
                                         " agent(s) refused. Continue with the rest? [y/N] ",
                                     false);
    // Only a lone "y" goes on, in either case and with spaces around it. "yes", an empty line and
    // a missing answer all abort with exit status 1.
    if (!answer || lower(strip(*answer)) != "y") {
      io.outln(styled(RED, "Aborted."));
      throw ExitRequest{1};
    }
  }

  // Every document is rewritten before the first one is applied, so that a
  // failing transformer leaves the platform as it was.
  struct Step {
    // Points into `buckets`, which must stay unchanged until the apply pass is over.
    const BucketEntry* entry;
    // Keeps two cases apart that both leave `document` empty: no raw document was found, which
    // counts as a failure, or the module chose to leave the agent alone.
    bool found;
    std::optional<JsonValue> document;
  };
  std::vector<Step> steps;
  for (const BucketEntry& e : buckets.migrate) {
    const JsonDoc* raw = find_raw(raws, e);
    steps.push_back(Step{&e, raw != nullptr, raw ? transform(module, *raw) : std::nullopt});
  }

  int applied = 0, deleted = 0, failed = 0;
  for (const Step& s : steps) {
    const std::string name = safe_text(s.entry->name);
    if (!s.found) {
      io.outln(styled(RED, "  " + std::string(HEAVY_CROSS) + " " + name + " " + std::string(EM_DASH) +
                               " raw spec went missing between list and apply"));
      ++failed;
      continue;
    }
    // Neither applied nor failed, so this agent appears in no count of the summary.
    if (!s.document) continue;
    io.flush();
    try {
      // Only ExitRequest counts as the failure of one agent. Any other exception leaves the loop
      // and ends the run without a summary.
      api_call(deps, "POST", "/apply", {.json_body = &*s.document, .timeout = APPLY_TIMEOUT});
    } catch (const ExitRequest&) {
      // The platform's reason is on screen already; the rest still goes on.
      io.outln("  " + styled(RED, HEAVY_CROSS) + " " + name + " " + std::string(EM_DASH) + " see error above");
      ++failed;
      continue;
    }
    io.outln("  " + tick() + " migrated " + name);
    ++applied;
  }

  // Runs after all the applies, whether or not some of them failed.
  if (!o.keep_children) {
    for (const BucketEntry& e : buckets.child) {
      const JsonDoc* raw = find_raw(raws, e);
      std::optional<std::string> child_ns;
      if (raw) {
        // A cluster-wide run has no single namespace to delete in, so it is read from the child's
        // own raw document.
        if (std::string n = str(raw->root()["metadata"], "namespace"); !n.empty()) child_ns = std::move(n);
      }
      io.flush();
      try {
        api_call(deps, "DELETE", ApiPath("/agents").platform_name(e.name).ns(child_ns), {.timeout = DELETE_TIMEOUT});
      } catch (const ExitRequest&) {
        continue;  // reported by the failed call itself
      }
      io.outln("  " + tick() + " deleted child " + safe_text(e.name));
      ++deleted;
    }
  }

  io.out(render_migration_summary(applied, deleted, failed, buckets.v1beta2.size()));
}

void cmd_migrate_agents(const MigrateAgentsOptions& o, Deps& deps) {
  // The transformer must be there before anything else happens, login
  // included.
  const std::string path = migration_module_path();
  if (!migration_module_present(path)) fail(deps.io, "could not load migration module at " + safe_text(path));
  // Passed on by reference, so it has to live until migrate_agents returns: the module is called
  // once to classify and then again for each agent to rewrite.
  ProcessModule module(path);
  migrate_agents(o, deps, module);
}

}  // namespace kiv
