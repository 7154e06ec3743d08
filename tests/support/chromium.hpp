#pragma once
// Headless Chromium for the tests that bridge a real browser: DevTools on a
// port of its own choosing, a throw-away profile, stopped when the object
// goes. port() is 0 when there is no browser to be had; why_not() says why.
#include <filesystem>
#include <memory>
#include <string>

#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {

class Chromium {
 public:
  Chromium();
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  int port() const { return port_; }
  const std::string& why_not() const { return why_not_; }

 private:
  TempDir profile_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
  std::string why_not_;
};

}  // namespace kivtest
