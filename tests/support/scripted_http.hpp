#pragma once
// An HttpClient that answers from a script, for running a command in process:
// each expected request (method and target, the path with its query) gets
// its scripted answer, every request is recorded, and a request nobody
// scripted fails the test.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace kivtest {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reason;  // the standard phrase when empty
};

class ScriptedHttp final : public kiv::HttpClient {
 public:
  // Answers `method target` (target as sent: path and query) with `answer`,
  // as often as it is asked.
  void on(const std::string& method, const std::string& target, ScriptedAnswer answer);
  void json(const std::string& method, const std::string& target, const std::string& body, int status = 200) {
    on(method, target, {status, body, {{"Content-Type", "application/json"}}, {}});
  }

  std::unique_ptr<kiv::HttpStream> open(const kiv::HttpRequest& req) override;

  struct Seen {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
  };
  const std::vector<Seen>& requests() const { return seen_; }

 private:
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> script_;
  std::vector<Seen> seen_;
};

}  // namespace kivtest
