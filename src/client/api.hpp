#pragma once
// api_call: the one way commands talk to the platform's HTTP API, and the
// uniform failure path: a failed call prints one red line on stderr and
// raises ExitRequest{1}.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/config.hpp"
#include "client/exit.hpp"
#include "client/http.hpp"
#include "util/json.hpp"

namespace kiv {

struct ApiArgs {
  std::optional<Json> json_body;         // sent as JSON (an empty object counts)
  std::optional<std::string> raw_body;   // sent as it is, as application/yaml; wins over json_body
  long timeout = 30;                     // seconds: connecting, and each wait for data
  std::optional<Context> ctx;            // instead of the active context
};

// The decoded JSON answer.
Json api_call(std::string_view method, std::string_view path, const ApiArgs& args = {});

// The same request with `stream`: the open answer, status already checked to
// be a success; the caller reads it and closes it.
std::unique_ptr<HttpStream> api_stream(std::string_view method, std::string_view path,
                                       const ApiArgs& args = {});

// The red "Error: ..." line on stderr followed by ExitRequest{1}.
[[noreturn]] void fail(std::string_view message);

}  // namespace kiv
