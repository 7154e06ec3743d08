// Who is calling, the agents' environment, admin tokens, manifests and the
// catalog of model providers, providers, secrets, model bindings and guards.
#include <algorithm>

#include "api/routes.hpp"
#include "state/crypto.hpp"
#include "state/errors.hpp"
#include "state/names.hpp"
#include "state/views.hpp"
#include "state/yaml_json.hpp"

#include <yaml-cpp/yaml.h>

namespace kivsim {

namespace {

// Throws instead of returning a flag, so a handler calls it first, before it reads or changes any
// token.
void require_admin(const Call& c) {
  if (!c.caller.admin()) throw ApiError(403, "this needs an admin token (namespace '*')");
}

// A missing key and a value that is not a string both give the empty string, so callers test for
// empty and cannot tell the two apart.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where backups and their policies live: they are the platform's, not a
// team's.
constexpr const char* BACKUP_NS = "kiv-system";

bool backup_kind(const std::string& kind) { return kind == "Backup" || kind == "BackupPolicy"; }

// The namespace a manifest document lands in: its own, else the caller's.
std::string target_ns(const Caller& caller, const std::optional<std::string>& scope, const Json& meta,
                      const std::string& kind) {
  // The first that is set wins: the manifest's namespace, the request's scope, then a default. An
  // admin without a scope who applies a Backup lands in "kiv-system", an Agent in "default"; a
  // namespace token falls back to its own namespace.
  std::string ns = text(meta, "namespace");
  if (ns.empty()) ns = scope ? *scope : (caller.admin() ? (backup_kind(kind) ? BACKUP_NS : "default") : caller.ns);
  // Tested on the final value, so it covers a namespace taken from the scope as well as one
  // written in the manifest.
  if (!caller.admin() && ns != caller.ns)
    throw ApiError(403, "token '" + caller.token_name + "' is scoped to namespace '" + caller.ns +
                            "'; it cannot write to namespace '" + ns + "'");
  require_name(ns, "namespace");
  return ns;
}

// What an Agent must say before it is stored: a type the platform knows and
// at least one model.
void validate_agent_spec(const Json& spec) {
  // A spec without a type passes. A type that is not a string is dumped to text, so the number 5
  // is refused as unknown agent type '5'.
  if (auto t = spec.find("type"); t != spec.end()) {
    const std::string type = t->is_string() ? t->get<std::string>() : dump(*t);
    if (type != "service" && type != "task")
      bad_request("spec.type: unknown agent type '" + type + "' (service or task)");
  }
  // agent_model_refs reads a whole manifest document, so the bare spec is wrapped in one.
  const Json doc = {{"spec", spec}};
  if (agent_model_refs(doc).empty())
    bad_request("spec.models: an agent needs a model (spec.models: [{name, provider}], or spec.model)");
}

Json answer_of(const std::string& kind, const std::string& ns, const std::string& name, bool created) {
  return {{"name", name}, {"kind", kind}, {"namespace", ns}, {"action", created ? "created" : "configured"}};
}

// The kinds that apply_record stores as generic records. Agent, Skill, Memory and Eval have tables
// and apply functions of their own, so a kind belongs either here or in its own branch of
// apply_document.
const std::vector<std::string> RECORD_KINDS = {"ModelProvider", "Provider", "Secret", "ModelBinding",
                                               "Guard",         "BackupPolicy", "Backup"};

// The catalog collections and the record kind each holds.
struct Collection {
  const char* path;
  const char* kind;
  const char* word;  // in messages
};
// The route handlers keep references to these rows, so the table must live as long as the router;
// at namespace scope it does.
const Collection CATALOG[] = {
    {"/model-providers", "ModelProvider", "model provider"},
    {"/services", "Provider", "provider"},
    {"/secrets", "Secret", "secret"},
    {"/models", "ModelBinding", "model"},
};

// Every kind of CATALOG is matched by name before the last line, which treats whatever is left as
// a guard. A new collection needs its own test here.
Json record_view(const World& w, const Record& r, TimePoint now) {
  if (r.kind == "ModelProvider") return model_provider_view(w, r, now);
  if (r.kind == "Provider") return provider_view(w, r, now);
  if (r.kind == "Secret") return secret_view(w, r, now);
  if (r.kind == "ModelBinding") return model_binding_view(r, now);
  return guard_view(r);
}

// Typed create: the flat body becomes the record, its key (if any) a Secret
// of its own as the platform keeps it.
void typed_create(Call& c, const std::string& kind) {
  Json body = c.object_body();
  const std::string name = text(body, "name");
  require_name(name, "name");
  const std::string ns = c.write_ns();
  // Refused before the Secret below is written, so a duplicate name leaves the stored records as
  // they were.
  if (c.world.record(kind, ns, name)) conflict(kind + " '" + name + "' already exists in namespace " + ns);
  Json data = body;
  data.erase("name");
  // Moves the key out of the record and leaves a reference. A body named "p1" with an apiKey
  // yields the Secret "p1-key" holding apiKey, and a record with secretName "p1-key" and secretKey
  // "apiKey".
  for (const char* key : {"apiKey", "token"}) {
    if (!data.contains(key)) continue;
    const std::string secret = name + "-key";
    c.world.put_record("Secret", ns, secret, {{"data", {{key, data[key]}}}});
    data.erase(key);
    data["secretName"] = secret;
    data["secretKey"] = key;
  }
  c.world.put_record(kind, ns, name, std::move(data));
}

// ---- applying manifests, kind by kind; each says whether it created the
// resource (else it configured the one there)

// The row of that name in `table`, made (created now) when there is none.
template <class T>
std::pair<T*, bool> find_or_add(Table<T>& table, const std::string& ns, const std::string& name, TimePoint now) {
  if (T* row = table.find(ns, name)) return {row, false};
  auto made = std::make_unique<T>();
  made->ns = ns;
  made->name = name;
  made->created = now;
  return {&table.add(std::move(made)), true};
}

bool apply_agent(Platform& p, const std::string& ns, const std::string& name, const Json& doc, TimePoint now) {
  World& w = p.world;
  auto [a, created] = find_or_add(w.agents, ns, name, now);
  // Only the first apply does this; applying the manifest again leaves the sandbox alone and logs
  // no second creation.
  if (created) {
    p.sandboxes.root(ns, name);
    w.log_line(ns, name, "INFO", "agent " + name + " created");
  }
  // The document is replaced, not merged: a field left out of the new manifest is gone from the
  // agent.
  a->doc = doc;
  // The manifest may have named no namespace, so the one target_ns chose is written into the
  // stored copy.
  a->doc["metadata"]["namespace"] = ns;
  return created;
}

// A Secret keeps its values ("stringData", else "data"); the other record
// kinds keep their spec.
bool apply_record(World& w, const std::string& kind, const std::string& ns, const std::string& name, const Json& doc,
                  const Json& spec) {
  // A Backup must name a policy that exists in its own namespace. This is tested before
  // put_record, so a refused Backup is not stored.
  if (kind == "Backup") {
    const Json ref = spec.value("policyRef", Json::object());
    const std::string policy = ref.is_object() ? text(ref, "name") : std::string();
    if (!w.record("BackupPolicy", ns, policy)) not_found("BackupPolicy '" + policy + "' in namespace " + ns);
  }
  // Must be read before put_record, since afterwards the record exists in either case.
  const bool created = w.record(kind, ns, name) == nullptr;
  Json data = spec;
  // The values stand at the top level of the document, not under spec. When both are given,
  // "stringData" is taken whole and "data" is ignored; with neither, the Secret is stored empty.
  if (kind == "Secret") data = {{"data", doc.value("stringData", doc.value("data", Json::object()))}};
  w.put_record(kind, ns, name, std::move(data));
  return created;
}

bool apply_skill(World& w, const std::string& ns, const std::string& name, const Json& spec, TimePoint now) {
  auto [s, created] = find_or_add(w.skills, ns, name, now);
  s->description = text(spec, "description");
  // The manifest holds the full set of files, so one that it no longer lists disappears from the
  // skill.
  s->files.clear();
  for (const Json& f : spec.value("files", Json::array()))
    if (f.is_object()) s->files.emplace_back(text(f, "path"), text(f, "content"));
  s->updated = now;
  return created;
}

bool apply_memory(World& w, const std::string& ns, const std::string& name, const Json& spec, TimePoint now) {
  // Only the description comes from the manifest; whatever else an existing memory holds is left
  // untouched.
  auto [m, created] = find_or_add(w.memories, ns, name, now);
  m->description = text(spec, "description");
  return created;
}

bool apply_eval(World& w, const std::string& ns, const std::string& name, const Json& spec, TimePoint now) {
  auto [e, created] = find_or_add(w.evals, ns, name, now);
  e->target = text(spec, "targetAgent");
  e->schedule = text(spec, "schedule");
  // The default counts on every apply: leaving passingScore out of a later manifest sets the score
  // back to 0.8.
  e->passing_score = spec.value("passingScore", 0.8);
  e->fixtures.clear();
  for (const Json& f : spec.value("fixtures", Json::array())) {
    if (!f.is_object()) continue;
    Fixture fx;
    fx.name = text(f, "name");
    fx.input = text(f, "input");
    fx.must_contain = text(f, "mustContain");
    // Assigned only when given, so a fixture without a severity keeps the default of Fixture.
    if (std::string sev = text(f, "severity"); !sev.empty()) fx.severity = sev;
    e->fixtures.push_back(std::move(fx));
  }
  return created;
}

}  // namespace

// Checks the shape, name, rights and spec in turn, then hands the document to the apply function
// of its kind. Each failure leaves by exception, so an answer means that the resource was stored.
Json apply_document(Platform& p, const Caller& caller, const std::optional<std::string>& scope, const Json& doc) {
  World& w = p.world;
  if (!doc.is_object()) bad_request("a manifest must be a mapping");
  const std::string kind = text(doc, "kind");
  const Json meta = doc.value("metadata", Json::object());
  if (!meta.is_object()) bad_request("metadata must be a mapping");
  const std::string name = text(meta, "name");
  if (kind.empty()) bad_request("the manifest has no kind");
  require_name(name, "metadata.name");
  // Comes before target_ns, so a namespace token is refused for these kinds even when the manifest
  // names its own namespace.
  if (backup_kind(kind) && !caller.admin())
    throw ApiError(403, kind + " is an administrator's resource: it needs an admin token (namespace '*')");
  const std::string ns = target_ns(caller, scope, meta, kind);
  const Json spec = doc.value("spec", Json::object());
  if (!spec.is_object()) bad_request("spec must be a mapping");
  // A Secret is exempt because its values stand beside the spec, not in it.
  if (kind != "Secret" && spec.empty()) bad_request("spec: a " + kind + " needs a spec, and this one is empty");
  if (kind == "Agent") validate_agent_spec(spec);
  w.add_namespace(ns);
  const TimePoint now = Clock::now();

  bool created = false;
  if (kind == "Agent")
    created = apply_agent(p, ns, name, doc, now);
  else if (std::find(RECORD_KINDS.begin(), RECORD_KINDS.end(), kind) != RECORD_KINDS.end())
    created = apply_record(w, kind, ns, name, doc, spec);
  else if (kind == "Skill")
    created = apply_skill(w, ns, name, spec, now);
  else if (kind == "Memory")
    created = apply_memory(w, ns, name, spec, now);
  else if (kind == "Eval")
    created = apply_eval(w, ns, name, spec, now);
  else
    bad_request("unknown kind '" + kind + "'");
  return answer_of(kind, ns, name, created);
}

namespace {

// ---- identity

Response whoami(Platform&, Call& c) {
  Json j = {{"namespace", c.caller.ns}, {"tokenName", c.caller.token_name}};
  // The caller carries only the token's name, so the description is looked up in the token list
  // and left out of the answer when empty.
  for (const TokenRecord& t : c.world.tokens)
    if (t.name == c.caller.token_name && !t.description.empty()) j["description"] = t.description;
  return json_answer(j);
}

// The environment given to agents: an admin's applies everywhere, a
// namespace token's to its own namespace.
std::string env_scope(const Call& c) { return c.caller.admin() ? std::string("*") : c.caller.ns; }

Response show_env(Platform&, Call& c) {
  // Uses find, not the index operator, so that reading never adds an empty entry for the scope.
  auto it = c.world.env.find(env_scope(c));
  return json_answer({{"env", it == c.world.env.end() ? Json::object() : it->second}});
}

// Sets the variables of the body; the others stay.
Response set_env(Platform&, Call& c) {
  Json body = c.object_body();
  // A reference into the world: the index operator makes the entry on first use, and the writes
  // below change the stored environment directly.
  Json& env = c.world.env[env_scope(c)];
  // A fresh entry is null, not an object, and has to become one before variables are set, or an
  // empty body would be answered with null.
  if (!env.is_object()) env = Json::object();
  for (auto& [k, v] : body.items()) env[k] = v;
  return json_answer({{"env", env}});
}

// Looks only in the caller's own scope: a namespace token cannot remove a variable that an admin
// set under "*", and gets "not found" for it.
Response unset_env(Platform&, Call& c) {
  Json& env = c.world.env[env_scope(c)];
  if (!env.is_object() || !env.contains(c.params[0])) not_found("variable '" + c.params[0] + "'");
  env.erase(c.params[0]);
  return json_answer({{"deleted", c.params[0]}});
}

Response list_tokens(Platform&, Call& c) {
  require_admin(c);
  Json out = Json::array();
  for (const TokenRecord& t : c.world.tokens) out.push_back(token_view(t, Clock::now()));
  return json_answer(out);
}

Response create_token(Platform&, Call& c) {
  require_admin(c);
  const Json body = c.object_body();
  TokenRecord t;
  t.ns = text(body, "targetNamespace");
  // "*" stands for every namespace and is no name itself, so it skips the name check.
  if (t.ns != "*") require_name(t.ns, "targetNamespace");
  // The platform names its tokens after the namespace they serve.
  t.name = text(body, "name");
  // Without a name, a token for "team-a" becomes "team-a-" plus a short random id, and one for "*"
  // becomes "admin-" plus an id.
  if (t.name.empty()) t.name = (t.ns == "*" ? std::string("admin") : t.ns) + "-" + short_id(5);
  require_name(t.name, "name");
  // Revoked tokens stay in the list and count here too, so the name of a revoked token cannot be
  // used again.
  for (const TokenRecord& other : c.world.tokens)
    if (other.name == t.name) conflict("token '" + t.name + "' already exists");
  t.description = text(body, "description");
  t.expires_at = text(body, "expiresAt");
  // The date is kept as the text that was sent; parsing only proves that it can be read. An empty
  // one means none was given.
  if (!t.expires_at.empty() && !parse_iso(t.expires_at)) bad_request("expiresAt is not a date: " + t.expires_at);
  const std::string secret = random_hex_token("kiv_", 24);
  // Only the digest goes into the record, so the plain token cannot be read back after this
  // answer.
  t.secret_sha256 = sha256_hex(secret);
  t.created = Clock::now();
  c.world.tokens.push_back(t);
  c.world.add_namespace(t.ns);
  Json j = token_view(t, t.created);
  j["token"] = secret;  // shown once
  return json_answer(j, 201);
}

Response revoke_token(Platform&, Call& c) {
  require_admin(c);
  // Revoking sets a flag and keeps the record. A token already revoked is passed over, so a second
  // attempt ends in "not found".
  for (TokenRecord& t : c.world.tokens)
    if (t.name == c.params[0] && !t.revoked) {
      // Keeps an admin from cutting off the very token that makes this request.
      if (t.name == c.caller.token_name) conflict("a token cannot revoke itself");
      t.revoked = true;
      return json_answer({{"name", t.name}, {"revoked", true}});
    }
  not_found("token '" + c.params[0] + "'");
}

// ---- manifests and the catalog

// One manifest document, as YAML.
Response apply_manifest(Platform& p, Call& c) {
  std::vector<Json> docs;
  // Only the parsing is guarded; errors thrown by apply_document below keep their own status and
  // message.
  try {
    docs = yaml_documents(c.req.body);
  } catch (const YAML::Exception& e) {
    bad_request(std::string("the manifest is not valid YAML: ") + e.what());
  }
  if (docs.size() != 1) bad_request("post one manifest document at a time (got " + std::to_string(docs.size()) + ")");
  return json_answer(apply_document(p, c.caller, c.scope(), docs.front()));
}

Response list_records(Call& c, const Collection& col) {
  Json out = Json::array();
  for (Record* rec : c.world.records_of(col.kind, c.scope())) out.push_back(record_view(c.world, *rec, Clock::now()));
  return json_answer(out);
}

// Throws when there is no such record, so callers need no null test. The reference is to the
// stored record itself, which lets remove_record erase it by address.
Record& record_of(Call& c, const Collection& col) {
  Record* rec = c.world.record(col.kind, c.scope(), c.params[0]);
  if (!rec) not_found(std::string(col.word) + " '" + c.params[0] + "'");
  return *rec;
}

Response show_record(Call& c, const Collection& col) {
  return json_answer(record_view(c.world, record_of(c, col), Clock::now()));
}

// A secret takes its values under "data"; the other kinds take typed_create's
// flat body.
Response create_record(Call& c, const Collection& col) {
  const std::string kind = col.kind;
  if (kind == "Secret") {
    const Json body = c.object_body();
    const std::string name = text(body, "name");
    require_name(name, "name");
    const std::string ns = c.write_ns();
    if (c.world.record(kind, ns, name)) conflict("secret '" + name + "' already exists in namespace " + ns);
    const Json data = body.value("data", Json::object());
    // Stricter than applying a manifest, where a Secret without values is accepted.
    if (!data.is_object() || data.empty()) bad_request("a secret needs at least one key under 'data'");
    c.world.put_record(kind, ns, name, {{"data", data}});
  } else {
    typed_create(c, kind);
  }
  // The body is read afresh because both branches work on their own copy. The name has passed
  // require_name by now, so it is a string.
  return json_answer({{"name", c.object_body().value("name", "")}, {"created", true}}, 201);
}

Response remove_record(Call& c, const Collection& col) {
  c.world.records.erase(&record_of(c, col));
  // The name comes from the path, as the record no longer exists at this point.
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

// Guards have only this listing; they are created and changed through /apply, where "Guard" is one
// of the RECORD_KINDS.
Response list_guards(Platform&, Call& c) {
  Json out = Json::array();
  for (Record* rec : c.world.records_of("Guard", c.scope())) out.push_back(guard_view(*rec));
  return json_answer(out);
}

}  // namespace

// The table says nothing about rights: the three token handlers call require_admin themselves, and
// a new admin route must do the same.
void add_identity_routes(Router& r, Platform& p) {
  add_routes(r, p,
             {
                 {"GET", "/auth/whoami", whoami},
                 {"GET", "/config/env", show_env},
                 {"PUT", "/config/env", set_env},
                 {"DELETE", "/config/env/{}", unset_env},
                 {"GET", "/admin/tokens", list_tokens},
                 {"POST", "/admin/tokens", create_token},
                 {"DELETE", "/admin/tokens/{}", revoke_token},
             });
}

void add_catalog_routes(Router& r, Platform& p) {
  add_routes(r, p, {{"POST", "/apply", apply_manifest}});
  // The same four routes for every collection of the catalog.
  for (const Collection& col : CATALOG) {
    const std::string one = std::string(col.path) + "/{}";
    // The handlers outlive this function, but the captured reference is to a row of the static
    // CATALOG, not to a local copy, so it stays valid. Writing the loop variable by value would
    // break that.
    r.add("GET", col.path, [&col](Call& c) { return list_records(c, col); });
    r.add("GET", one, [&col](Call& c) { return show_record(c, col); });
    r.add("POST", col.path, [&col](Call& c) { return create_record(c, col); });
    r.add("DELETE", one, [&col](Call& c) { return remove_record(c, col); });
  }
  add_routes(r, p, {{"GET", "/guards", list_guards}});
}

}  // namespace kivsim
