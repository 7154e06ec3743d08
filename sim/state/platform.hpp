#pragma once
// The simulated platform at work: the state, the agents' sandboxes, and the
// clockwork that makes things happen over time (scripted agent turns, eval
// runs, service agents' logs, autoscaling).
#include <filesystem>
#include <string>
#include <vector>

#include "state/sandbox.hpp"
#include "state/scheduler.hpp"
#include "state/world.hpp"

namespace kivsim {

class Platform {
 public:
  // The agents' folders and the stored files' bodies live under `home`;
  // with `keep` they stay there when the simulator stops.
  Platform(const std::filesystem::path& home, bool keep);
  ~Platform();

  World world;
  Sandboxes sandboxes;
  Scheduler scheduler;

  // Starts the periodic work (service logs, scaling). Once.
  void start_clock();

  // ---- sessions (World::mu held)
  // A new session of a task agent; its first turn starts when a stream
  // follows it, or after a few seconds without one.
  Session& create_session(Agent& agent, const std::string& title);
  // A stream has opened: the session starts now if it has not.
  void follow(Session& s);
  // user.message, user.interrupt or user.close_session.
  void user_event(Session& s, const Json& event);
  void delete_session(Session& s);
  void delete_agent(Agent& a);

  // ---- exec (World::mu NOT held): runs argv in the agent's sandbox, with
  // the environment that the platform injects, logged and audited.
  ExecResult exec(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                  std::chrono::seconds limit);
  // The variables of `config set-env` that reach an agent of `ns` (mu held).
  std::vector<std::string> injected_env(const std::string& ns) const;

  // ---- evals (World::mu held)
  void run_eval(Eval& e);

 private:
  void kick_off(Session& s);
  void begin_turn(Session& s, const std::string& prompt);
  void next_step(const std::string& ns, const std::string& name, unsigned generation);
  void tick();
  void autoscale(Agent& a, TimePoint now);

  bool clock_started_ = false;
};

// The scripted agent's answer to a prompt (what the message says), for the
// evals that grade it.
std::string scripted_answer(const std::string& prompt, const std::string& tool_output);

}  // namespace kivsim
