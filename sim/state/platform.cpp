/*
 * Plays a platform of agents without a real model: it scripts the turns of sessions, grades evals,
 * runs commands in sandboxes and moves replica counts. A turn is planned completely in begin_turn
 * and then played by next_step, one event per timer, until the idle event ends it or starts the
 * next waiting message. Timers carry names and a generation number instead of pointers, and look
 * their object up again under world.mu, so deleted or overtaken work falls away. Timer callbacks
 * and exec take that lock themselves; the other methods that change the world do not, and count on
 * the caller holding it.
 */
#include "state/platform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "state/crypto.hpp"
#include "state/errors.hpp"
#include "state/text.hpp"
#include "state/views.hpp"

namespace kivsim {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A message piece every this often: a person can follow it as it arrives.
constexpr auto PIECE_PACE = 90ms;
// A session that nobody follows starts on its own after this long.
constexpr auto UNFOLLOWED_START = 3s;
// What a session started without a task is asked first.
constexpr const char* DEFAULT_TASK = "say hello";

// An empty title means no task was given, so the session starts with the default one.
std::string task_of(const Session& s) { return s.title.empty() ? DEFAULT_TASK : s.title; }

// A line of the session's own log (its pod's), and the agent's.
void session_log(World& w, const Session& s, const std::string& text) {
  w.log_line(s.ns, s.name, "INFO", text);
}

// What a played event leaves in the session's log.
std::string log_text(const Json& e) {
  const std::string type = e.value("type", "");
  if (type == "agent.tool_use") return "tool " + e.value("name", "") + " " + dump(e.value("input", Json::object()));
  if (type == "agent.tool_result") {
    const Json r = e.value("result", Json());
    const std::string text = r.is_string() ? r.get<std::string>() : dump(r);
    // Only the size is logged, as a result may be long; the event itself keeps the full text.
    return "tool " + e.value("name", "") + " returned " + std::to_string(text.size()) + " bytes";
  }
  // The partial pieces are passed over: the final message repeats their text, and logging both
  // would show the answer twice.
  if (type == "agent.message" && !e.value("partial", false)) {
    std::string text = e.value("content", "");
    // Line breaks become spaces so that an answer stays one line of the log.
    for (char& c : text)
      if (c == '\n') c = ' ';
    return "answer: " + text;
  }
  // Empty means that the event leaves no line; next_step checks for it.
  return {};
}

Json event(const std::string& type) { return {{"type", type}, {"timestamp", now_iso()}}; }

// Message pieces of a few words each, as a model streams them.
std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  int words = 0;
  for (char c : text) {
    cur += c;
    // A piece ends after its third space and keeps that space, so the pieces joined give the text
    // back exactly. "Let me look at the workspace first. " becomes "Let me look ", "at the
    // workspace " and "first. ".
    if (c == ' ' && ++words == 3) {
      out.push_back(cur);
      cur.clear();
      words = 0;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string workspace_listing(const fs::path& workspace) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives no entries instead of throwing, and
  // so reads as empty.
  for (const auto& e : fs::directory_iterator(workspace, ec)) names.push_back(e.path().filename().string());
  // Folders are listed in no particular order; sorting makes the same workspace give the same
  // answer each time.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out.empty() ? "(empty)\n" : out;
}

}  // namespace

// The answer depends on nothing but its two arguments: "a.md\nb.md\n" is told as "a.md, b.md".
// Both session turns and eval grading use it, so a change in wording can change which fixtures
// pass.
std::string scripted_answer(const std::string& prompt, const std::string& tool_output) {
  std::string files;
  for (const std::string& line : split(tool_output, '\n'))
    if (!line.empty()) files += (files.empty() ? "" : ", ") + line;
  return "I looked into \"" + prompt + "\". The workspace holds " + (files.empty() ? "nothing yet" : files) +
         ".";
}

Platform::Platform(const fs::path& home, bool keep) : sandboxes(home / "agents", keep) {
  world.blob_dir = home / "files";
  fs::create_directories(world.blob_dir);
}

// The timers hold this object's address, so the scheduler is stopped before the members they use
// are destroyed.
Platform::~Platform() { scheduler.stop(); }

void Platform::start_clock() {
  // tick books its own successor, so a second start would leave two chains running and double each
  // heartbeat.
  if (clock_started_) return;
  clock_started_ = true;
  scheduler.after(5s, [this] { tick(); });
}

// Adds the session to the world, which owns it, and books its start in case nobody follows it. The
// reference returned is good until the session is deleted.
Session& Platform::create_session(Agent& agent, const std::string& title) {
  auto s = std::make_unique<Session>();
  s->ns = agent.ns;
  s->agent = agent.name;
  s->name = agent.name + "-" + short_id(5);
  s->title = title;
  s->started = Clock::now();
  s->pod = short_id(5);
  Session& made = world.sessions.add(std::move(s));
  const std::string task = task_of(made);
  world.log_line(made.ns, agent.name, "INFO", "session " + made.name + " created, task: " + task);
  session_log(world, made, "session " + made.name + " of agent " + agent.name + " created, task: " + task);
  // The timer gets copies of the names, not the reference: the session may be gone when the delay
  // is over, and then the lookup finds nothing.
  const std::string ns = made.ns, name = made.name;
  scheduler.after(std::chrono::duration_cast<std::chrono::milliseconds>(UNFOLLOWED_START), [this, ns, name] {
    std::lock_guard lock(world.mu);
    if (Session* s = world.sessions.find(ns, name)) kick_off(*s);
  });
  return made;
}

void Platform::follow(Session& s) { kick_off(s); }

// Both the timer and follow come here, in either order; the flag lets the first of them start the
// opening task and makes the other do nothing.
void Platform::kick_off(Session& s) {
  if (s.kicked_off) return;
  s.kicked_off = true;
  begin_turn(s, task_of(s));
}

// Works out the whole turn at once, the answer, the events and the accounts, and books the first
// step. The phase is set here and not when the first event is played, so a message arriving in
// between is queued.
void Platform::begin_turn(Session& s, const std::string& prompt) {
  s.phase = "Running";
  s.working = true;
  // The position of the turn's first event, taken before any of them is added.
  s.turn_start = s.events.size();
  Agent* a = world.agents.find(s.ns, s.agent);
  const fs::path workspace = sandboxes.root(s.ns, s.agent) / "workspace";
  const std::string listing = workspace_listing(workspace);
  std::string answer = scripted_answer(prompt, listing);
  // The first notes beside the README are read, as an agent would.
  std::string notes_name, notes;
  for (const std::string& n : split(listing, '\n')) {
    // The length test also guards the subtraction: for a name of two letters, size() - 3 would
    // wrap. The shortest name let through is one like "a.md".
    if (n.size() < 4 || n == "README.md" || n.compare(n.size() - 3, 3, ".md") != 0) continue;
    std::ifstream in(workspace / n, std::ios::binary);
    std::string line;
    while (notes.size() < 400 && std::getline(in, line)) notes += line + "\n";
    notes_name = n;
    break;
  }
  if (!notes_name.empty()) {
    // The answer quotes the first line alone, while the tool result below shows all that was read.
    // The size is tested before each line, so the last one is taken whole and may go past 400
    // bytes.
    std::string first = notes.substr(0, notes.find('\n'));
    if (!valid_utf8(first)) first = "(not text)";
    answer += " From " + notes_name + ": " + first;
  }
  answer += " Nothing needed changing.";

  // The whole turn is written down now and played out step by step.
  std::vector<Json>& plan = s.plan;
  // What an earlier turn left unplayed goes away here; step is set back to 0 to match.
  plan.clear();
  plan.push_back(event("agent.thinking"));
  for (const std::string& p : pieces_of("Let me look at the workspace first. "))
    plan.push_back({{"type", "agent.message"}, {"partial", true}, {"content", p}});
  plan.push_back({{"type", "agent.tool_use"}, {"name", "bash"}, {"input", {{"command", "ls /workspace"}}}});
  plan.push_back({{"type", "agent.tool_result"}, {"name", "bash"}, {"result", listing}});
  if (!notes_name.empty()) {
    plan.push_back({{"type", "agent.tool_use"}, {"name", "read_file"}, {"input", {{"path", "/workspace/" + notes_name}}}});
    plan.push_back({{"type", "agent.tool_result"}, {"name", "read_file"}, {"result", valid_utf8(notes) ? notes : "(not text)"}});
  }
  for (const std::string& p : pieces_of("\n" + answer))
    plan.push_back({{"type", "agent.message"}, {"partial", true}, {"content", p}});
  // The complete text must equal the partial pieces joined, so a change to the opening words has
  // to be made in both places.
  plan.push_back({{"type", "agent.message"}, {"partial", false}, {"content", "Let me look at the workspace first. \n" + answer}});
  // This has to stay the last event: next_step ends the turn when it meets it.
  plan.push_back(event("session.status_idle"));
  s.step = 0;
  // A rough count from the text lengths: a prompt of 9 bytes and an answer of 141 give 40 + 150 /
  // 3 = 90.
  const long long tokens = 40 + static_cast<long long>(prompt.size() + answer.size()) / 3;
  s.tokens += tokens;
  // The agent may be missing; the turn is still played, but no use is counted for it.
  if (a) {
    const std::vector<std::string> models = agent_model_refs(a->doc);
    const std::string model = models.empty() ? "sim-model" : models.front();
    // The first slash parts provider from model: "prov/big" counts for provider "prov" and model
    // "big". Without a slash no provider is marked as used.
    const auto slash = model.find('/');
    if (slash != std::string::npos) {
      world.mark_used("ModelProvider", s.ns, model.substr(0, slash), s.agent);
      a->used["modelProviders"][model.substr(0, slash)] = {Clock::now(), s.agent};
    }
    world.count_llm(s.ns, s.agent, slash == std::string::npos ? model : model.substr(slash + 1), true, 0.8, tokens);
    a->last_run_at = Clock::now();
    a->last_run_phase = "Running";
  }
  std::string model = "sim-model";
  if (a) {
    const std::vector<std::string> refs = agent_model_refs(a->doc);
    // Works without a slash too: find gives npos, and npos + 1 wraps to 0, so the whole name is
    // taken.
    if (!refs.empty()) model = refs.front().substr(refs.front().find('/') + 1);
  }
  // The audit entries are written when the turn is planned, not as its steps are played, so they
  // remain even if the turn is interrupted.
  world.audit_event(s.ns, s.agent,
                    {{"type", "LLM_CALL"}, {"workload", s.agent}, {"model", model},
                     {"input_tokens", prompt.size() / 4 + 20}, {"output_tokens", answer.size() / 4}, {"latency_ms", 800}});
  world.audit_event(s.ns, s.agent,
                    {{"type", "TOOL_CALL"}, {"workload", s.agent}, {"tool_name", "bash"}, {"tool_input", "ls /workspace"}});
  world.log_line(s.ns, s.agent, "INFO", "session " + s.name + ": turn started");
  session_log(world, s, "turn started: " + prompt);
  const std::string ns = s.ns, name = s.name;
  // A new number for each turn makes timers still waiting for an earlier one give up when they
  // fire.
  const unsigned gen = ++s.generation;
  scheduler.after(std::chrono::duration_cast<std::chrono::milliseconds>(PIECE_PACE),
                  [this, ns, name, gen] { next_step(ns, name, gen); });
  world.notify();
}

// Plays one event of the plan and books the next call, so at most one step of a turn is waiting at
// a time.
void Platform::next_step(const std::string& ns, const std::string& name, unsigned generation) {
  std::lock_guard lock(world.mu);
  Session* s = world.sessions.find(ns, name);
  // Gives up when the session was deleted, when a newer turn or an interrupt changed the
  // generation, or when the plan is used up.
  if (!s || s->generation != generation || s->step >= s->plan.size()) return;
  Json e = s->plan[s->step++];
  // The plan was written in one go; the time is set here so that each event shows when it was
  // played.
  e["timestamp"] = now_iso();
  const bool idle = e["type"] == "session.status_idle";
  if (std::string line = log_text(e); !line.empty()) session_log(world, *s, line);
  s->events.push_back(std::move(e));
  if (idle) {
    s->working = false;
    s->phase = "Idle";
    if (Agent* a = world.agents.find(ns, s->agent)) a->last_run_phase = "Succeeded";
    world.log_line(ns, s->agent, "INFO", "session " + name + ": idle");
    session_log(world, *s, "idle, waiting for a message");
    // One waiting message is taken for each finished turn, oldest first. begin_turn books its own
    // first step, so none is booked here.
    if (!s->inbox.empty()) {
      const std::string next = s->inbox.front();
      s->inbox.pop_front();
      begin_turn(*s, next);
    }
  } else {
    scheduler.after(std::chrono::duration_cast<std::chrono::milliseconds>(PIECE_PACE),
                    [this, ns, name, generation] { next_step(ns, name, generation); });
  }
  world.notify();
}

void Platform::user_event(Session& s, const Json& e) {
  const std::string type = e.value("type", "");
  // Checked before anything is recorded: conflict throws, and an ended session gets no further
  // events.
  if (s.phase == "Complete" || s.phase == "Error") conflict("session '" + s.name + "' has ended (" + s.phase + ")");
  if (type == "user.message") {
    const Json content = e.value("content", Json());
    if (!content.is_string() || content.get<std::string>().empty()) bad_request("user.message needs a text 'content'");
    s.events.push_back({{"type", "user.message"}, {"content", content}, {"timestamp", now_iso()}});
    session_log(world, s, "message: " + content.get<std::string>());
    // The first message takes the place of the opening task; without this the start timer would
    // still play that task later.
    s.kicked_off = true;
    // During a turn the message shows in the events at once but is answered only after the turn is
    // over.
    if (s.working)
      s.inbox.push_back(content.get<std::string>());
    else
      begin_turn(s, content.get<std::string>());
  } else if (type == "user.interrupt") {
    // With no turn under way an interrupt adds no event. Otherwise it also drops the messages that
    // were waiting, so no new turn follows from them.
    if (s.working) {
      ++s.generation;  // the rest of the turn is dropped
      s.working = false;
      s.phase = "Idle";
      s.inbox.clear();
      Json idle = event("session.status_idle");
      idle["interrupted"] = true;
      s.events.push_back(std::move(idle));
    }
  } else if (type == "user.close_session") {
    // The person has left the chat; the session, and a turn under way, go
    // on, and the next chat finds it where this one left it.
    s.events.push_back({{"type", "user.close_session"}, {"timestamp", now_iso()}});
    session_log(world, s, "the chat was closed; the session waits");
  } else {
    bad_request("unknown event type '" + type + "' (user.message, user.interrupt, user.close_session)");
  }
  world.notify();
}

void Platform::delete_session(Session& s) {
  ++s.generation;
  // The log line and the log's key need the session's names, so they come before erase; the
  // reference is dead after that.
  world.log_line(s.ns, s.agent, "INFO", "session " + s.name + " deleted");
  world.logs.erase(s.ns + "/" + s.name);
  world.sessions.erase(&s);
  world.notify();
}

void Platform::delete_agent(Agent& a) {
  // Copied because the names are still needed for the sandbox after the agent has been erased.
  const std::string ns = a.ns, name = a.name;
  // Sessions are erased inside the loop, so in() has to give a list of its own and not a view of
  // the table.
  for (Session* s : world.sessions.in(ns))
    if (s->agent == name) delete_session(*s);
  world.logs.erase(ns + "/" + name);
  world.agents.erase(&a);
  sandboxes.remove(ns, name);
  world.notify();
}

std::vector<std::string> Platform::injected_env(const std::string& ns) const {
  std::vector<std::string> out;
  // The entries for "*" come first and those of the namespace after them; a name set in both
  // appears twice, in that order.
  for (const std::string& scope : {std::string("*"), ns}) {
    auto it = world.env.find(scope);
    if (it == world.env.end()) continue;
    // Texts go in as they are and other values as JSON, so the number 5 becomes "NAME=5" without
    // quotes.
    for (const auto& [k, v] : it->second.items()) out.push_back(k + "=" + (v.is_string() ? v.get<std::string>() : dump(v)));
  }
  return out;
}

// Holds the lock while it builds the environment and records the command, and lets go before the
// run, so a slow command does not block the platform for up to its limit.
ExecResult Platform::exec(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                          std::chrono::seconds limit) {
  std::vector<std::string> env;
  {
    std::lock_guard lock(world.mu);
    env = sandboxes.environment(ns, agent, injected_env(ns), false);
    std::string shown;
    for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
    // Shortened for the log alone; the audit entry below keeps the complete argument list.
    if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
    world.log_line(ns, agent, "INFO", "exec: " + shown);
    world.audit_event(ns, agent, {{"type", "EXEC"}, {"command", argv.empty() ? "" : argv.front()}, {"argv", argv}});
  }
  return sandboxes.run(ns, agent, argv, env, limit);
}

void Platform::run_eval(Eval& e) {
  e.phase = "Running";
  e.message.clear();
  // Starting again within the delay raises the number, so the earlier timer finds a mismatch and
  // only the latest run reports.
  const unsigned gen = ++e.run_generation;
  const std::string ns = e.ns, name = e.name;
  const TimePoint began = Clock::now();
  scheduler.after(1500ms, [this, ns, name, gen, began] {
    std::lock_guard lock(world.mu);
    Eval* e = world.evals.find(ns, name);
    if (!e || e->run_generation != gen) return;
    e->fixture_results = Json::array();
    e->passing = e->failing = 0;
    for (const Fixture& f : e->fixtures) {
      // Both sides are lowered, so case does not matter. The answer quotes the input, so a fixture
      // passes when its expected text stands in its own input. An empty expectation passes
      // outright.
      const std::string answer = lower(scripted_answer(f.input, "README.md"));
      const bool pass = f.must_contain.empty() || answer.find(lower(f.must_contain)) != std::string::npos;
      (pass ? e->passing : e->failing) += 1;
      Json r = {{"fixture", f.name}, {"result", pass ? "Pass" : "Fail"}, {"severity", f.severity}};
      r["message"] = pass ? "the answer holds what was asked" : "the answer does not mention '" + f.must_contain + "'";
      e->fixture_results.push_back(std::move(r));
    }
    const std::size_t total = e->fixtures.size();
    // Without fixtures the score is 1.0, which avoids a division by zero. With 3 of 4 passing it
    // is 0.75, which fails against a pass mark of 0.8.
    e->last_score = total == 0 ? 1.0 : static_cast<double>(e->passing) / static_cast<double>(total);
    const bool passed = e->last_score >= e->passing_score;
    e->last_result = passed ? "Pass" : "Fail";
    e->phase = passed ? "Passed" : "Failed";
    e->last_run_at = Clock::now();
    e->duration = std::chrono::duration<double>(Clock::now() - began).count();
    world.notify();
  });
}

namespace {

// A whole number of a manifest, or `fallback` when it is absent or not one.
int int_of(const Json& obj, const char* key, int fallback) {
  // A fraction such as 2.5 or a quoted "3" is not an integer and gives the fallback.
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

}  // namespace

// The autoscaler of one service agent: every poll interval it reads the
// load (a slow made-up curve of tokens per minute, half an hour from trough
// to trough) and wants as many replicas as the target per replica asks for,
// within the bounds; it changes its mind only once the cooldown of that
// direction has passed since the last change. New replicas become ready one
// tick after another; replicas going away stop counting at once, so the
// ready count never exceeds the desired one.
void Platform::autoscale(Agent& a, TimePoint now) {
  const auto spec = a.doc.find("spec");
  const Json* as = nullptr;
  if (spec != a.doc.end() && spec->is_object())
    if (auto it = spec->find("autoscaling"); it != spec->end() && it->is_object() && it->value("enabled", Json(true)) != Json(false))
      as = &*it;
  if (!as) {
    a.desired_replicas = 1;
    // Comes to 1 from either side: 0 ready gives 1, and 3 ready gives min(4, 1) = 1.
    a.current_replicas = std::min(a.current_replicas + 1, 1);
    return;
  }
  // The bounds are put in order before clamp uses them, since clamp needs lo <= hi: a minimum of 4
  // with a maximum of 2 gives 4 and 4.
  const int lo = std::max(1, int_of(*as, "minReplicas", 1));
  const int hi = std::max(lo, int_of(*as, "maxReplicas", 3));
  const auto secs = [&](const char* key, int fallback) { return std::chrono::seconds(std::max(0, int_of(*as, key, fallback))); };
  // Changed bounds apply at the next tick, without waiting for a poll or a cooldown.
  a.desired_replicas = std::clamp(a.desired_replicas, lo, hi);
  if (!a.last_poll || now - *a.last_poll >= secs("pollIntervalSeconds", 30)) {
    a.last_poll = now;
    int target = 5000;
    const Json metrics = as->value("metrics", Json::array());
    if (metrics.is_array() && !metrics.empty() && metrics[0].is_object()) target = std::max(1, int_of(metrics[0], "targetValuePerReplica", 5000));
    const double minutes = std::chrono::duration<double>(now.time_since_epoch()).count() / 60.0;
    const double load = static_cast<double>(target) * (static_cast<double>(lo + hi) / 2.0) *
                        (1.0 + 0.9 * std::sin(minutes * 2.0 * 3.14159265358979 / 30.0));
    // The target cancels out, so the wish depends on the bounds and the time. With bounds 1 and 3
    // the quotient swings around 2, from 0.2 to 3.8; rounded up and clamped that is 1 to 3
    // replicas.
    const int want = std::clamp(static_cast<int>(std::ceil(load / target)), lo, hi);
    // An agent that has never been scaled counts as changed a year ago, so the usual cooldowns do
    // not hold back its first change.
    const auto since = a.last_scale ? now - *a.last_scale : std::chrono::hours(24 * 365);
    const bool up = want > a.desired_replicas && since >= secs("scaleUpCooldownSeconds", 60);
    const bool down = want < a.desired_replicas && since >= secs("scaleDownCooldownSeconds", 300);
    if (up || down) {
      a.desired_replicas = want;
      a.last_scale = now;
    }
  }
  if (a.current_replicas > a.desired_replicas) a.current_replicas = a.desired_replicas;
  else if (a.current_replicas < a.desired_replicas) ++a.current_replicas;
}

void Platform::tick() {
  // Booked before the lock is taken, so waiting for it does not push back the next tick.
  scheduler.after(5s, [this] { tick(); });
  std::lock_guard lock(world.mu);
  const TimePoint now = Clock::now();
  for (Agent* a : world.agents.in(std::nullopt)) {
    // Only service agents have replicas to scale and a heartbeat to log.
    if (agent_type(a->doc) != "service") continue;
    autoscale(*a, now);
    // Asked after autoscale, so the line reports the replica count as it stands in this tick.
    if (std::string problem = agent_problem(world, *a); !problem.empty())
      world.log_line(a->ns, a->name, "WARN", "not running: " + problem);
    else
      world.log_line(a->ns, a->name, "INFO", "heartbeat: healthy, " + std::to_string(a->current_replicas) + " replica(s)");
  }
}

}  // namespace kivsim
