#pragma once
// The migration transformer: a program of its own, installed in the folder
// that holds kiv, which sorts the stored Agents into buckets and rewrites
// them. kiv runs it once per operation with the JSON input on standard input
// and reads its one JSON answer from standard output.
#include <string>
#include <string_view>

namespace kiv {

inline constexpr const char* MIGRATION_MODULE_NAME = "migrate_v1_to_v1beta2";

// The two operations, each taking JSON text and giving the answer's text.
// A failure (the program could not run, ended badly, or said too much)
// throws std::runtime_error with the message to show.
class MigrationModule {
 public:
  virtual ~MigrationModule() = default;
  virtual std::string classify(const std::string& raw_agents) = 0;
  virtual std::string transform_spec(const std::string& raw_agent) = 0;
};

// Where the transformer must be: beside the running program.
std::string migration_module_path();

// Whether a regular file that this user may execute is there.
bool migration_module_present(const std::string& path);

class ProcessModule final : public MigrationModule {
 public:
  explicit ProcessModule(std::string path) : path_(std::move(path)) {}
  std::string classify(const std::string& raw_agents) override { return run("classify", raw_agents); }
  std::string transform_spec(const std::string& raw_agent) override { return run("transform_spec", raw_agent); }

 private:
  std::string run(const std::string& op, std::string_view input);
  std::string path_;
};

}  // namespace kiv
