/*
 * Fills one namespace with a small demo team. Resources come from YAML manifests, applied through
 * the same apply_document that the API declares; secrets, a file, a memory, an access key and some
 * past activity are then written straight into the world. The manifests go first because later
 * steps look up an agent they create. Past times are counted back from a single reading of the
 * clock, and everything happens under one hold of the world's mutex.
 */
#include "seed.hpp"

#include "api/routes.hpp"
#include "state/blobs.hpp"
#include "state/crypto.hpp"
#include "state/yaml_json.hpp"

namespace kivsim {

namespace {

// The demo namespace as manifests, applied as an admin would.
constexpr const char* DEMO_MANIFESTS = R"(
apiVersion: kiv.dev/v1
kind: ModelProvider
metadata: {name: anthropic}
spec:
  provider: anthropic
  secretName: anthropic-key
  allowedModels: [claude-sonnet-4, claude-haiku-4]
  maxTokensPerDay: 2000000
  externalAccess: {enabled: true}
---
apiVersion: kiv.dev/v1
kind: Provider
metadata: {name: github}
spec:
  provider: github
  host: api.github.com
  authType: bearer
  secretName: github-token
  secretKey: token
  agentEnvVar: GITHUB_TOKEN
  policy: {read: allow, write: deny}
---
apiVersion: kiv.dev/v1
kind: ModelBinding
metadata: {name: sonnet}
spec: {provider: anthropic, model: claude-sonnet-4, maxTokensPerDay: 200000, maxTokensPerRequest: 8192,
       secretName: anthropic-key, secretKey: apiKey}
---
apiVersion: kiv.dev/v1
kind: Guard
metadata: {name: pii-filter}
spec: {type: pii, enforcement: enforce, ready: true}
---
apiVersion: kiv.dev/v1
kind: BackupPolicy
metadata: {name: nightly}
spec: {schedule: "0 3 * * *", retain: 7, include: [memories, files]}
---
apiVersion: kiv.dev/v1
kind: Skill
metadata: {name: summarise}
spec:
  description: Turns long notes into a short digest
  files:
    - path: SKILL.md
      content: |
        # summarise
        Read the notes in /workspace and write a digest of five bullet points.
    - path: examples/input.md
      content: "Monday: shipped the login page. Tuesday: fixed the flaky test.\n"
---
apiVersion: kiv.dev/v1beta2
kind: Agent
metadata: {name: digest}
spec:
  type: task
  models: [{name: claude-sonnet-4, provider: anthropic}]
  skills: [summarise]
  instructions: Summarise what changed in the workspace, briefly.
---
apiVersion: kiv.dev/v1beta2
kind: Agent
metadata: {name: support-bot}
spec:
  type: service
  models: [{name: claude-haiku-4, provider: anthropic}]
  providers: [github]
  instructions: Answer questions about the team's repositories.
  ops:
    instructions: Restart is safe at any time; logs show a heartbeat every few seconds.
  autoscaling: {minReplicas: 1, maxReplicas: 3,
                metrics: [{type: tokenRate, targetValuePerReplica: 5000}]}
---
# Written before the v1beta2 shape: `kiv migrate-agents` has work to do.
apiVersion: kiv.dev/v1
kind: Agent
metadata: {name: notifier}
spec:
  type: service
  model: claude-haiku-4
  modelProvider: anthropic
  instructions: Post a note when a digest is ready.
---
apiVersion: kiv.dev/v1
kind: Eval
metadata: {name: digest-smoke}
spec:
  targetAgent: digest
  passingScore: 0.5
  fixtures:
    - {name: mentions-workspace, input: summarise the week, mustContain: workspace}
---
apiVersion: kiv.dev/v1
kind: Eval
metadata: {name: digest-strict}
spec:
  targetAgent: digest
  passingScore: 1.0
  fixtures:
    - {name: mentions-workspace, input: summarise the week, mustContain: workspace}
    - {name: names-the-release, input: what shipped, mustContain: "release 2.4", severity: high}
)";

}  // namespace

// Takes World::mu for the whole run, so the caller must not hold it. Meant for a platform without
// saved state: a second call would, for one, append the anomaly again.
void seed_demo(Platform& p, const std::string& ns) {
  // The namespace "*" makes this an administrator, as with the "sim-admin" token in main. It is
  // needed because the documents go to two namespaces, the team's and "kiv-system".
  const Caller admin{"seed", "*"};
  std::lock_guard lock(p.world.mu);
  World& w = p.world;
  w.add_namespace(ns);
  // Documents are applied in the order of the text, which puts a resource before those that name
  // it: the skill before the agent "digest", and that agent before its evals. Secrets are the
  // exception and are stored afterwards. Each document is a copy, so its namespace can be set
  // here.
  for (Json doc : yaml_documents(DEMO_MANIFESTS)) {
    // Backup policies are the platform's, kept apart from the teams.
    doc["metadata"]["namespace"] = doc["kind"] == "BackupPolicy" ? "kiv-system" : ns;
    apply_document(p, admin, ns, doc);
  }
  // Keys that unlock nothing: made fresh each run, never a real provider's.
  w.put_record("Secret", ns, "anthropic-key", {{"data", {{"apiKey", random_hex_token("sim-", 16)}}}});
  // Record names and keys must match the manifests: the GitHub provider names secret
  // "github-token" with key "token", and the model binding names "anthropic-key" with key
  // "apiKey". Rename one side and the reference points at nothing.
  w.put_record("Secret", ns, "github-token", {{"data", {{"token", random_hex_token("sim-", 16)}}}});

  // Read once, so that times meant to be equal are equal, such as the file's `updated` and the
  // time of its second version.
  const TimePoint now = Clock::now();
  auto f = std::make_unique<StoredFile>();
  f->ns = ns;
  f->name = "handbook";
  f->filename = "handbook.md";
  f->mime = "text/markdown";
  f->description = "How the team works";
  int version = 0;
  // Oldest first, because `version` counts up along the list: the text from 30 hours ago becomes
  // version 1, the one from 2 hours ago version 2.
  for (const auto& [text, when] : {std::pair{"# Handbook\n\nAsk in #help.\n", now - std::chrono::hours(30)},
                                   std::pair{"# Handbook\n\nAsk in #help, or run `kiv chat`.\n", now - std::chrono::hours(2)}}) {
    // The content goes to the blob folder; the version keeps only the blob's name, size and
    // digest.
    const Blob b = put_blob(w.blob_dir, text);
    f->versions.push_back({++version, b.name, b.size, b.sha256, when, "seed"});
  }
  // These repeat the times of the first and last version above, so change them together.
  f->created = now - std::chrono::hours(30);
  f->updated = now - std::chrono::hours(2);
  // Ownership moves to the world here and `f` is empty afterwards, so all its fields must be set
  // before this line. The memory and the access key below follow the same pattern.
  w.files.add(std::move(f));

  auto m = std::make_unique<Memory>();
  m->ns = ns;
  m->name = "team-notes";
  m->description = "What the agents remember between runs";
  m->created = now - std::chrono::hours(48);
  // Each path gets a current entry and a "create" version with the same content and time, so the
  // history accounts for what the memory holds. The first pair spells out its type, which lets the
  // second be a plain brace list.
  for (const auto& [path, content] : {std::pair<std::string, std::string>{"/people/alice.md", "Alice owns the release.\n"},
                                      {"/decisions.md", "We ship on Thursdays.\n"}}) {
    m->entries[path] = {content, now - std::chrono::hours(5)};
    MemoryVersion v;
    // Taking the number from the memory's own counter moves it past the ids used here, so a later
    // version numbered from it cannot clash.
    v.id = "v" + std::to_string(m->next_version++);
    v.operation = "create";
    v.path = path;
    v.content = content;
    v.created_by = {{"kind", "agent"}, {"name", "digest"}};
    v.created = now - std::chrono::hours(5);
    m->versions.push_back(std::move(v));
  }
  w.memories.add(std::move(m));

  auto k = std::make_unique<AccessKey>();
  k->ns = ns;
  k->name = "ci-runner";
  k->description = "Used by the nightly CI job";
  k->model_providers = Json::array({"anthropic"});
  // The key's text is hashed and dropped at once, so this key can be listed but no client can
  // present it.
  k->secret_hash = sha256_hex(random_hex_token("kak_", 24));
  k->created = now - std::chrono::hours(72);
  k->requests_today = 12;
  k->tokens_today = 48210;
  w.access_keys.add(std::move(k));

  // The figures fit together: (91234 - 2100.5) / 800.2 is about 111.4, the `z` given. Keep that
  // when changing one of them. The empty list is written as Json::array() because empty braces
  // would make a null.
  w.anomalies.push_back({{"run_id", "digest-7f3k2"},
                         {"template", "digest"},
                         {"namespace", ns},
                         {"phase", "Complete"},
                         {"completed_at", iso(now - std::chrono::hours(3))},
                         {"judge", {{"verdict", "alert"}, {"name", "behaviour-judge"}}},
                         {"diff",
                          {{"anomalous", true},
                           {"reasons", {"contacted a host never seen before"}},
                           {"novel_hosts", {"paste.example.net"}},
                           {"novel_tools", Json::array()},
                           {"anomalous_dimensions",
                            {{{"name", "egress_bytes"}, {"current", 91234}, {"mean", 2100.5}, {"std", 800.2}, {"z", 111.4}}}}}}});

  // The models repeat those in the two agents' manifests, so that usage and audit agree with the
  // agents' definitions. The std::string makes the comparison one of text and not of pointers.
  for (const char* agent : {"digest", "support-bot"}) {
    const std::string model = agent == std::string("digest") ? "claude-sonnet-4" : "claude-haiku-4";
    w.count_llm(ns, agent, model, true, 1.2, 3200);
    w.audit_event(ns, agent, {{"type", "LLM_CALL"}, {"workload", agent}, {"model", model},
                              {"input_tokens", 1200}, {"output_tokens", 300}, {"latency_ms", 1210}});
    w.audit_event(ns, agent, {{"type", "SERVICE_CALL"}, {"provider", "github"}, {"action", "GET"},
                              {"resource", "/repos/team/app/pulls"}, {"allowed", true}});
    w.log_line(ns, agent, "INFO", std::string("started ") + agent);
  }
  // mark_used is given no time, while the entries written directly into "support-bot" below carry
  // their own, seven and three minutes back.
  w.mark_used("ModelProvider", ns, "anthropic", "digest");
  w.mark_used("Provider", ns, "github", "support-bot");
  // The agent comes from the manifests above; if it is renamed there, this block is skipped
  // without a message.
  if (Agent* a = w.agents.find(ns, "support-bot")) {
    a->created = now - std::chrono::hours(26);
    a->used["providers"]["github"] = {now - std::chrono::minutes(7), "support-bot"};
    a->used["modelProviders"]["anthropic"] = {now - std::chrono::minutes(3), "support-bot"};
  }
  // Gives "digest" the notes that its skill "summarise" tells it to read in /workspace. The path
  // is relative to the agent's folder.
  p.sandboxes.write_file(ns, "digest", "workspace/notes.md", "Monday: shipped the login page.\nTuesday: fixed the flaky test.\n");
}

}  // namespace kivsim
