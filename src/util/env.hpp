#pragma once
// The process environment as commands see it: handed in, so a test can give
// a command its own HOME and variables without touching the process's.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class Env {
 public:
  virtual ~Env() = default;
  // A variable's value; nothing when unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // The user's home folder: HOME, else the password database, else ".".
  std::string home() const;
};

class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

class MapEnv final : public Env {
 public:
  explicit MapEnv(std::map<std::string, std::string, std::less<>> vars = {}) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override;
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace kiv
