#pragma once
// The home folder kiv runs in: fresh for each test, with the configuration a
// test gives it.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/files.hpp"

namespace kivtest {

class FakePlatform;

// A fresh HOME for one test, removed with everything in it at destruction.
class KivHome {
 public:
  KivHome();

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path config_path() const;  // HOME/.kiv/config.json
  bool has_config() const;
  std::string config_text() const;        // empty when there is none
  nlohmann::ordered_json config() const;  // parsed; fails the test when unreadable
  // Writes the file as kiv would: folder 0700, file 0600, two-space indent.
  void write_config(const nlohmann::ordered_json& config) const;
  // Stores a context and makes it the current one, keeping other contexts.
  void login(const std::string& url, const std::string& token = "test-token",
             const std::string& ns = "default", const std::string& name = "test") const;
  void login(const FakePlatform& platform, const std::string& token = "test-token",
             const std::string& ns = "default", const std::string& name = "test") const;

 private:
  TempDir dir_;
};

}  // namespace kivtest
