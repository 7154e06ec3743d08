#pragma once
// Runs the built kiv (or any program) as a user would: a fresh HOME, real
// arguments, standard input, a small controlled environment, optionally a
// pseudo-terminal; output and exit status collected, and a deadline after
// which the child is killed and the test fails instead of hanging.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/home.hpp"

namespace kivtest {

using Env = std::vector<std::pair<std::string, std::string>>;

// Path of the kiv under test: the build's binary (KIV_BINARY).
std::string kiv_binary();

struct RunOptions {
  // With pipes: written to standard input, which is then closed (an empty
  // text gives immediate end of file). With a pty: typed at the terminal; no
  // end of file unless it holds the terminal's EOF character "\x04".
  std::string stdin_data;
  // Added to the minimal environment (PATH, LANG=C.UTF-8 and, for kiv, HOME);
  // a name given here replaces the default.
  Env env;
  // Standard input and output on a pseudo-terminal (80x24), standard error
  // still a pipe of its own. The terminal turns "\n" into "\r\n" on output
  // and echoes what is typed unless the program turns echo off.
  bool pty = false;
  // Whole lifetime of the child; when it runs out the child is killed and the
  // test fails.
  std::chrono::milliseconds timeout{30000};
  // Working folder; run_kiv defaults it to the KivHome.
  std::optional<std::filesystem::path> cwd;
};

struct RunResult {
  std::string out;  // standard output, or everything the pty showed
  std::string err;
  int status = -1;  // exit code; 128 + signal number when killed by a signal
  bool timed_out = false;
};

// "status N\n--- stdout ---\n...\n--- stderr ---\n..." for failure messages.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// Text without "\r", for comparing what a pty showed.
std::string without_cr(std::string_view text);

// A child process with its standard streams held by the test: pipes, or a
// pty for standard input and output. Output is collected on a thread of its
// own, so the child never blocks on a full pipe.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {});
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until written, the child has gone, or the deadline has passed.
  void write_stdin(std::string_view bytes);
  // Pipe: end of file. Pty: the terminal's EOF character.
  void close_stdin();
  void send_signal(int sig);

  // Wait until the text shows up on standard output (the pty) or standard
  // error; fails early when the child ends without it.
  ::testing::AssertionResult wait_for_output(
      std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  ::testing::AssertionResult wait_for_stderr(
      std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Pty only: waits until the program has taken the terminal out of line
  // mode (a line editor or a raw session is ready for keys). A prompt can
  // show before that: keys typed in between meet the kernel's line editing.
  ::testing::AssertionResult wait_for_raw_terminal(std::chrono::milliseconds timeout = std::chrono::seconds{10});
  std::string out() const;  // so far
  std::string err() const;

  // Waits for the child to end (killing it at the deadline, which fails the
  // test) and gives everything it wrote.
  RunResult wait();

 private:
  ::testing::AssertionResult wait_for(const std::string Process::*stream, std::string_view name,
                                      std::string_view text, std::chrono::milliseconds timeout);
  void collect();
  bool reap(std::chrono::steady_clock::time_point until);

  std::string description_;
  bool pty_ = false;
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_fd_ = -1;   // pipe write end, or the pty master (shared with out_fd_)
  int out_fd_ = -1;  // pipe read end, or the pty master
  int err_fd_ = -1;
  int wake_[2] = {-1, -1};  // tells the collector to finish
  std::thread collector_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool outputs_done_ = false;
  bool exited_ = false;
  int status_ = -1;
  bool timed_out_ = false;
};

// Runs a program to its end: stdin_data written, output collected.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// kiv_binary() with HOME set to the KivHome and the working folder there
// unless options say otherwise.
RunResult run_kiv(const KivHome& home, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// A command line kiv must refuse: the exit status it ends with and, when not
// empty, its exact standard error.
struct RefusedLine {
  std::vector<std::string> args;
  int status;
  std::string err;
};

// Runs each line: its status and error as given, and nothing on standard
// output.
void expect_refused(const KivHome& home, const std::vector<RefusedLine>& lines);

class KivProcess : public Process {
 public:
  KivProcess(const KivHome& home, const std::vector<std::string>& args,
             const RunOptions& options = {});
};

}  // namespace kivtest
