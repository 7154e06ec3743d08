#pragma once
// api_call: the one way commands talk to the platform's HTTP API, and the
// uniform failure path: a failed call prints one red line on stderr and
// raises ExitRequest{1}.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "client/config.hpp"
#include "client/deps.hpp"
#include "net/http.hpp"
#include "util/exit.hpp"
#include "util/json.hpp"

namespace kiv {

// A JSON answer larger than this ends the command instead of the memory.
inline constexpr std::size_t API_MAX_ANSWER = 256u << 20;

struct ApiArgs {
  const nlohmann::ordered_json* json_body = nullptr;  // sent as JSON (an empty object counts)
  std::optional<std::string> raw_body;  // sent as it is, as application/yaml; wins over json_body
  long timeout = 30;                    // seconds: connecting, and each wait for data
  long deadline = 0;                    // seconds for the whole call; 0 for none
  bool live = false;                    // a stream shown as it arrives (HttpRequest::live)
  std::optional<Context> ctx;           // instead of the active context
  // An error answer with this status is an outcome the caller expects and
  // handles: nothing is printed and ApiStatus is thrown instead.
  int quiet_status = 0;
  // Told as the transfer moves (HttpRequest::on_progress).
  std::function<void(const TransferProgress&)> progress;
};

// Thrown for ApiArgs::quiet_status. Like ExitRequest, not a std::exception:
// only the caller that asked for it catches it.
struct ApiStatus {
  int status;
};

// The decoded JSON answer (read it through doc.root()).
JsonDoc api_call(Deps& deps, std::string_view method, std::string_view path, const ApiArgs& args = {});

// The same call for a list, read as it arrives: each element of the answer's
// array is parsed on its own and handed to `element`, so a long list is never
// held whole. An answer that must be JSON and is not ends the command as in
// api_call; one that is JSON but not an array hands out nothing.
void api_call_list(Deps& deps, std::string_view method, std::string_view path,
                   const std::function<void(Json)>& element, const ApiArgs& args = {});

// The same request with `stream`: the open answer, status already checked to
// be a success; the caller reads it and closes it.
std::unique_ptr<HttpStream> api_stream(Deps& deps, std::string_view method, std::string_view path,
                                       const ApiArgs& args = {});

// Why an opened request has no answer to read.
struct OpenFailure {
  const HttpError* error = nullptr;  // the transport failed: no answer at all
  int status = 0;                    // else the answer's error status,
  std::string detail;                // and its detail, as error_detail gives it
};

// Opening a checked stream, the one way every call and stream starts: the
// request sent, a success status gives the open answer; a transport failure
// or an error status (its detail read from at most `error_body_max` bytes of
// the body) goes to `failed`, which words it for the command and ends it by
// throwing (ExitRequest{1} follows should it not). `quiet_status` is thrown
// as ApiStatus without reading anything. Interrupted passes through.
std::unique_ptr<HttpStream> open_checked(Deps& deps, const HttpRequest& req,
                                         const std::function<void(const OpenFailure&)>& failed,
                                         std::size_t error_body_max = API_MAX_ANSWER, int quiet_status = 0);

// The detail of an error answer as api_call reports it: the platform's
// `detail` when the body is a JSON object that has one, else a description
// naming the status and the reason phrase. Made safe for the terminal.
std::string error_detail(int status, std::string_view reason, std::string_view body);

}  // namespace kiv
