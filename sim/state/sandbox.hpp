#pragma once
// The agents' "containers": one folder per agent under a temporary folder of
// the simulator, in which exec really runs commands. Where the system allows
// it (user and mount namespaces), a command sees that folder as its root
// file system, with the host's /usr, /etc and the rest bound in read-only
// and /dev, /proc shared, so absolute paths such as /workspace mean the
// agent's own; elsewhere it just runs inside the folder.
//
// It is a place to try things, not a security boundary: the commands run as
// the user who started the simulator.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kivsim {

struct ExecResult {
  std::string out;       // standard output
  std::string err;       // standard error
  std::string combined;  // both, in the order they came
  int exit_code = 0;     // 128 + signal when killed
  bool timed_out = false;
};

struct PtyProcess {
  pid_t pid = -1;
  int master = -1;  // the terminal's controller side; the caller closes it
};

class Sandboxes {
 public:
  // With `keep`, the folders outlive the simulator (a kept state).
  explicit Sandboxes(std::filesystem::path base, bool keep = false);
  ~Sandboxes();  // removes every sandbox unless kept
  Sandboxes(const Sandboxes&) = delete;
  Sandboxes& operator=(const Sandboxes&) = delete;

  bool isolated() const { return isolated_; }
  const std::filesystem::path& base() const { return base_; }

  // The agent's root folder, made on first use.
  std::filesystem::path root(const std::string& ns, const std::string& agent);
  // A file under the root ("workspace/README.md"), with its folders.
  void write_file(const std::string& ns, const std::string& agent, const std::string& rel, const std::string& content);
  void remove(const std::string& ns, const std::string& agent);

  // Runs argv to its end (standard input empty), killed after `limit`.
  ExecResult run(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, std::chrono::seconds limit);
  // Starts argv on a new terminal (80x24); throws std::runtime_error.
  PtyProcess spawn_pty(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env);

  // The environment a command of that agent gets, `extra` ("K=V") added.
  std::vector<std::string> environment(const std::string& ns, const std::string& agent,
                                       const std::vector<std::string>& extra, bool terminal) const;

 private:
  struct Prepared;
  Prepared prepare(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env);

  std::filesystem::path base_;
  bool keep_ = false;
  bool isolated_ = false;
  std::mutex mu_;
};

}  // namespace kivsim
