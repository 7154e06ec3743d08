// Evals, behaviour anomalies, access keys, usage and gateway metrics, and
// the chat-completions endpoint that plays a deterministic assistant.
#include <sstream>
#include <tuple>

#include "api/routes.hpp"
#include "state/crypto.hpp"
#include "state/errors.hpp"
#include "state/names.hpp"
#include "state/text.hpp"
#include "state/views.hpp"

namespace kivsim {

namespace {

// Gives the empty string for a missing key and for a value of another type, so callers need only
// one test.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Searches within the caller's scope, so an eval in another namespace is reported just like one
// that does not exist. The reference is to the stored row, which start_eval and remove_eval rely
// on.
Eval& eval_of(Call& c, const std::string& name) {
  Eval* e = c.world.evals.find(c.scope(), name);
  if (!e) not_found("eval '" + name + "'");
  return *e;
}

// The same lookup for access keys: rotating and revoking write through the returned reference, so
// no separate save is needed.
AccessKey& key_of(Call& c, const std::string& name) {
  AccessKey* k = c.world.access_keys.find(c.scope(), name);
  if (!k) not_found("access key '" + name + "'");
  return *k;
}

Json usage_by_workload(const World& w, const std::optional<std::string>& scope) {
  Json by = Json::object();
  for (Agent* a : w.agents.in(scope)) by[a->name] = a->tokens_today;
  return by;
}

std::string prometheus_text(const World& w, const std::optional<std::string>& scope) {
  std::ostringstream o;
  o << "# HELP kiv_llm_requests_total Model requests through the gateway.\n"
       "# TYPE kiv_llm_requests_total counter\n";
  // The map's key is the workload, while the namespace stands in the entry, so the scope is tested
  // on each entry. Without a scope, every workload is printed.
  for (const auto& [workload, g] : w.gateway) {
    if (scope && g.ns != *scope) continue;
    const std::string labels = "namespace=\"" + g.ns + "\",workload=\"" + workload + "\",model=\"" + g.model + "\"";
    // Successes and failures are two samples of one metric, told apart by the status label; their
    // sum is the number of requests.
    o << "kiv_llm_requests_total{" << labels << ",status=\"ok\"} " << g.ok << "\n";
    o << "kiv_llm_requests_total{" << labels << ",status=\"error\"} " << g.errors << "\n";
  }
  o << "# TYPE kiv_llm_request_duration_seconds summary\n";
  for (const auto& [workload, g] : w.gateway) {
    if (scope && g.ns != *scope) continue;
    const std::string labels = "namespace=\"" + g.ns + "\",workload=\"" + workload + "\"";
    // Sum and count together give the mean: a sum of 1.2 seconds over a count of 3 is 0.4 seconds
    // a request.
    o << "kiv_llm_request_duration_seconds_sum{" << labels << "} " << g.latency_sum << "\n";
    o << "kiv_llm_request_duration_seconds_count{" << labels << "} " << g.latency_count << "\n";
  }
  return o.str();
}

// The assistant's script: a user's question is answered with one tool call
// chosen by its words, the tool's result with a short summary of it.
Json completion(const Json& body) {
  const Json messages = body.value("messages", Json::array());
  if (!messages.is_array() || messages.empty()) bad_request("'messages' must be a non-empty list");
  const Json& last = messages.back();
  const std::string system = text(body, "system");
  std::string agent;
  // Takes the agent's name from the system text. In "You help with the 'web-1' agent", the search
  // finds "the '", skips its five characters and reads up to "' agent", giving "web-1". If either
  // mark is missing, the name stays empty.
  if (auto at = system.find("the '"); at != std::string::npos) {
    const auto end = system.find("' agent", at + 5);
    if (end != std::string::npos) agent = system.substr(at + 5, end - at - 5);
  }
  Json message = {{"role", "assistant"}};
  std::string finish = "stop";
  // A tool result ends the exchange: the answer is plain text and finish stays "stop", so the
  // client has no further tool to run.
  if (text(last, "role") == "tool") {
    std::string result = text(last, "content");
    // A result of exactly 400 bytes goes out whole; a longer one is cut to its first 400 and
    // marked with an ellipsis.
    if (result.size() > 400) result = result.substr(0, 400) + "…";
    message["content"] = "Here is what I found:\n" + result;
  } else {
    // Content that is not a string counts as an empty question, which matches no word below and
    // ends in list_agents.
    const std::string q = lower(last.value("content", Json("")).is_string() ? text(last, "content") : std::string());
    Json call = {{"id", "call_" + short_id(8)}, {"type", "function"}};
    // The first match wins, and words match inside longer ones, so "show the log file" asks for
    // logs and not for a command. The first two branches need an agent's name: without one, "show
    // logs" falls through to list_agents and "token logs" to get_metrics.
    if (q.find("log") != std::string::npos && !agent.empty()) {
      // The arguments are JSON text inside a string, not a nested object, as chat-completions
      // clients expect.
      call["function"] = {{"name", "get_agent_logs"}, {"arguments", dump({{"agent_name", agent}, {"tail_lines", 20}})}};
    } else if ((q.find("run") != std::string::npos || q.find("exec") != std::string::npos ||
                q.find("disk") != std::string::npos || q.find("file") != std::string::npos) && !agent.empty()) {
      call["function"] = {{"name", "exec_in_agent"}, {"arguments", dump({{"agent_name", agent}, {"command", "ls -la /workspace"}})}};
    } else if (q.find("metric") != std::string::npos || q.find("token") != std::string::npos ||
               q.find("cost") != std::string::npos) {
      call["function"] = {{"name", "get_metrics"}, {"arguments", "{}"}};
    } else {
      call["function"] = {{"name", "list_agents"}, {"arguments", "{}"}};
    }
    // An answer that calls a tool carries no text, but the content key stays present as null.
    message["content"] = nullptr;
    message["tool_calls"] = Json::array({call});
    finish = "tool_calls";
  }
  return {{"id", "chatcmpl-" + short_id(10)},
          {"object", "chat.completion"},
          {"model", body.value("model", "sim-model")},
          {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})},
          {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 40}, {"total_tokens", 160}}}};
}

// ---- evals

Response list_evals(Platform&, Call& c) {
  Json out = Json::array();
  for (Eval* e : c.world.evals.in(c.scope())) out.push_back(eval_view(*e));
  return json_answer(out);
}

Response show_eval(Platform&, Call& c) { return json_answer(eval_view(eval_of(c, c.params[0]))); }

Response start_eval(Platform& p, Call& c) {
  Eval& e = eval_of(c, c.params[0]);
  // The target is sought in the eval's own namespace, not the caller's scope, and before run_eval,
  // so an eval without its agent never starts.
  if (!c.world.agents.find(e.ns, e.target)) throw ApiError(409, "target agent '" + e.target + "' not found");
  p.run_eval(e);
  // The phase is read after run_eval and so shows the state the run left; startedAt is the time of
  // this answer.
  return json_answer({{"name", e.name}, {"phase", e.phase}, {"startedAt", now_iso()}}, 202);
}

Response remove_eval(Platform&, Call& c) {
  Eval& e = eval_of(c, c.params[0]);
  // The eval is gone after this, so the answer takes the name from the path.
  c.world.evals.erase(&e);
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

// ---- anomalies

Response list_anomalies(Platform&, Call& c) {
  const auto scope = c.scope();
  long limit = 20;
  // An absent or empty limit means 20. std::stol reads leading digits, so "12abc" counts as 12,
  // while "abc" and a number too large for long are refused. With zero or less, the list comes
  // back empty.
  if (auto l = c.q("limit"); l && !l->empty()) {
    try {
      limit = std::stol(*l);
    } catch (const std::exception&) {
      bad_request("limit must be a number");
    }
  }
  Json items = Json::array();
  for (const Json& a : c.world.anomalies) {
    // Comes before the limit test, so records of other namespaces do not use up the caller's
    // limit.
    if (scope && a.value("namespace", "") != *scope) continue;
    if (static_cast<long>(items.size()) >= limit) break;
    items.push_back(a);
  }
  return json_answer({{"namespace", scope.value_or("*")}, {"items", items}});
}

Response set_anomaly_recipients(Platform&, Call& c) {
  const Json body = c.object_body();
  // A missing key becomes null and is refused, while an empty list passes and clears the
  // recipients.
  const Json list = body.value("recipients", Json());
  if (!list.is_array()) bad_request("'recipients' must be a list of addresses");
  std::vector<std::string> out;
  for (const Json& v : list) {
    if (!v.is_string() || v.get<std::string>().find('@') == std::string::npos)
      bad_request("not an e-mail address: " + dump(v));
    out.push_back(v.get<std::string>());
  }
  const std::string ns = c.write_ns();
  // Replaces the namespace's whole list, and only once every entry has passed, so one bad address
  // leaves the old list in place.
  c.world.recipients[ns] = out;
  return json_answer({{"namespace", ns}, {"recipients", out}});
}

Response show_anomaly(Platform&, Call& c) {
  const auto scope = c.scope();
  // A record outside the scope is skipped, so the caller gets the same "not found" as for an
  // unknown run.
  for (const Json& a : c.world.anomalies)
    if (a.value("run_id", "") == c.params[0] && (!scope || a.value("namespace", "") == *scope)) return json_answer(a);
  not_found("anomaly record '" + c.params[0] + "'");
}

// ---- access keys

Response list_access_keys(Platform&, Call& c) {
  // An absent filter and an empty one both mean no filter. When both are given, a key must hold
  // both names to be listed.
  const std::string provider = c.q("provider").value_or(""), mp = c.q("model_provider").value_or("");
  auto holds = [](const Json& list, const std::string& v) {
    for (const Json& e : list)
      if (e.is_string() && e.get<std::string>() == v) return true;
    return false;
  };
  Json out = Json::array();
  for (AccessKey* k : c.world.access_keys.in(c.scope())) {
    if (!provider.empty() && !holds(k->providers, provider)) continue;
    if (!mp.empty() && !holds(k->model_providers, mp)) continue;
    out.push_back(access_key_view(c.world, *k));
  }
  return json_answer(out);
}

Response create_access_key(Platform&, Call& c) {
  const Json body = c.object_body();
  const std::string name = text(body, "name");
  require_name(name, "name");
  std::string ns = text(body, "namespace");
  if (ns.empty() || ns == "*") ns = c.write_ns();  // "*" is every namespace, not one a key can live in
  // Needed because a namespace written in the body does not come from write_ns.
  if (!c.caller.admin() && ns != c.caller.ns) throw ApiError(403, "this token cannot write to namespace '" + ns + "'");
  if (c.world.access_keys.find(ns, name)) conflict("access key '" + name + "' already exists in namespace " + ns);
  // The key is built aside and joins the table only at the end; when a check below throws, the
  // unfinished key is freed and nothing is stored.
  auto k = std::make_unique<AccessKey>();
  k->ns = ns;
  k->name = name;
  k->description = text(body, "description");
  k->expires_at = text(body, "expiresAt");
  // A key may reach only what exists in its namespace.
  for (auto [field, kind, into] : {std::tuple{"providers", "Provider", &k->providers},
                                   std::tuple{"modelProviders", "ModelProvider", &k->model_providers}}) {
    if (!body.contains(field)) continue;
    const Json& list = body[field];
    if (!list.is_array()) bad_request(std::string(field) + ": must be a list of names");
    for (const Json& ref : list) {
      if (!ref.is_string()) bad_request(std::string(field) + ": must be a list of names");
      if (!c.world.record(kind, ns, ref.get<std::string>()))
        bad_request(std::string(field) + ": " + kind + " '" + ref.get<std::string>() + "' not found in namespace " + ns);
    }
    *into = list;
  }
  // Limits or restrictions that are not objects are ignored, unlike the two lists above, where a
  // wrong type is refused.
  if (body.contains("limits") && body["limits"].is_object()) k->limits = body["limits"];
  if (body.contains("restrictions") && body["restrictions"].is_object()) k->restrictions = body["restrictions"];
  const std::string raw = random_hex_token("kak_", 24);
  k->secret_hash = sha256_hex(raw);
  k->created = Clock::now();
  c.world.add_namespace(ns);
  // The table takes ownership here and k is empty afterwards, so the view is made from the
  // reference that add returns.
  Json j = access_key_view(c.world, c.world.access_keys.add(std::move(k)));
  j["rawKey"] = raw;  // shown once; only its digest is kept
  return json_answer(j, 201);
}

Response show_access_key(Platform&, Call& c) { return json_answer(access_key_view(c.world, key_of(c, c.params[0]))); }

Response rotate_access_key(Platform&, Call& c) {
  AccessKey& k = key_of(c, c.params[0]);
  // Rotation would not lift the revocation, so a revoked key is refused before a new secret is
  // made.
  if (k.revoked) conflict("access key '" + k.name + "' is revoked");
  const std::string raw = random_hex_token("kak_", 24);
  // Overwrites the only digest kept, so the earlier raw key no longer matches as soon as this is
  // done. Name, lists and limits stay the same.
  k.secret_hash = sha256_hex(raw);
  Json j = access_key_view(c.world, k);
  j["rawKey"] = raw;
  return json_answer(j);
}

// Only sets a flag: the key stays listed, its name stays taken, and revoking it again gives the
// same result. To drop the record, use remove_access_key.
Response revoke_access_key(Platform&, Call& c) {
  AccessKey& k = key_of(c, c.params[0]);
  k.revoked = true;
  return json_answer(access_key_view(c.world, k));
}

Response remove_access_key(Platform&, Call& c) {
  AccessKey& k = key_of(c, c.params[0]);
  c.world.access_keys.erase(&k);
  return json_answer({{"name", c.params[0]}, {"deleted", true}});
}

// ---- usage, metrics, completions

Response show_usage(Platform&, Call& c) {
  return json_answer({{"usageByWorkload", usage_by_workload(c.world, c.scope())}});
}

// The metrics text is wrapped in a JSON string, so its line breaks arrive escaped.
Response show_metrics(Platform&, Call& c) { return json_answer(Json(prometheus_text(c.world, c.scope()))); }

Response complete_chat(Platform&, Call& c) {
  const Json body = c.object_body();
  // Runs before the count, so a request refused for its messages is not added to the metrics.
  Json answer = completion(body);
  const std::string ns = c.write_ns();
  // The assistant's own calls are counted as the workload "kiv-assistant" in the caller's
  // namespace. The 160 matches the fixed total_tokens in completion; change both together.
  c.world.count_llm(ns, "kiv-assistant", answer["model"].is_string() ? answer["model"].get<std::string>() : "sim-model",
                    true, 0.4, 160);
  return json_answer(answer);
}

}  // namespace

// PUT /anomalies/recipients and GET /anomalies/{} differ in method, so "recipients" is not taken
// for a run id on the PUT route.
void add_quality_routes(Router& r, Platform& p) {
  add_routes(r, p,
             {
                 {"GET", "/evals", list_evals},
                 {"GET", "/evals/{}", show_eval},
                 {"POST", "/evals/{}/run", start_eval},
                 {"DELETE", "/evals/{}", remove_eval},
                 {"GET", "/anomalies", list_anomalies},
                 {"PUT", "/anomalies/recipients", set_anomaly_recipients},
                 {"GET", "/anomalies/{}", show_anomaly},
                 {"GET", "/access-keys", list_access_keys},
                 {"POST", "/access-keys", create_access_key},
                 {"GET", "/access-keys/{}", show_access_key},
                 {"POST", "/access-keys/{}/rotate", rotate_access_key},
                 {"POST", "/access-keys/{}/revoke", revoke_access_key},
                 {"DELETE", "/access-keys/{}", remove_access_key},
                 {"GET", "/usage", show_usage},
                 {"GET", "/prometheus-metrics", show_metrics},
                 {"POST", "/v1/chat/completions", complete_chat},
             });
}

}  // namespace kivsim
