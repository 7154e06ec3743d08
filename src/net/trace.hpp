#pragma once
// The API trace that KIV_DEBUG=api turns on: one line on standard error for
// each request kiv sends (HTTP requests and WebSocket upgrades alike) and one
// for each answer, with the method, the address, the status, the time taken
// and the sizes. Without the variable nothing is written.
//
// No secret reaches the trace: the values of query items named `t` or
// `token` (or any name holding "token"), of Authorization headers, the
// credentials in an address ("user:password@") and the bearer token of the
// request itself all become "***". Every line then passes the terminal-safe
// filter, since addresses and reason phrases can carry the platform's text.
// Each line is written to file descriptor 2 in one write: standard output and
// its buffer are never touched.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr const char* DEBUG_VARIABLE = "KIV_DEBUG";

// Whether a value of KIV_DEBUG asks for the API trace: "api" among its words
// (separated by commas or blanks, in any case). Other words mean nothing.
bool debug_wants_api(std::string_view value);

// Whether this process traces its API calls (the variable is read once).
bool api_trace_on();

// `text` with every secret it holds replaced by "***": the exact `secrets`
// given, query items whose name (percent-decoded, in any case) is "t" or
// holds "token", the value of any "Authorization:" or
// "Proxy-Authorization:" header, and the user information of an address.
std::string redact(std::string_view text, const std::vector<std::string>& secrets = {});

// The secrets a request's headers carry: the credentials of its
// Authorization headers (the token after "Bearer ", and the whole value).
std::vector<std::string> header_secrets(const std::vector<std::string>& headers);

// The two lines of one call. Made when the request goes out, which writes
// its line when tracing is on; the answer's line is written once, by
// answered() or failed(), whichever comes first.
class CallTrace {
 public:
  // "kiv api: > {method} {url}[ via {proxy}] ({what}, {n} bytes)". `what`
  // says what the bytes are ("request body", "WebSocket upgrade").
  CallTrace(std::string_view method, std::string_view url, std::vector<std::string> secrets,
            std::string_view proxy, std::string_view what, std::uint64_t bytes);

  // "kiv api: < {status} {reason} for {method} {url} in {ms} ms ({what}, {n}
  // bytes)".
  void answered(int status, std::string_view reason, std::string_view what, std::uint64_t bytes);
  // "kiv api: < no answer for {method} {url} after {ms} ms: {why}".
  void failed(std::string_view why);
  // "kiv api: < {status} {reason} for {method} {url}, broken off after {ms}
  // ms ({what}, {n} bytes): {why}".
  void broken(int status, std::string_view reason, std::string_view what, std::uint64_t bytes, std::string_view why);
  bool done() const { return done_ || !on_; }

 private:
  void write(const std::string& line) const;
  long long elapsed_ms() const;

  bool on_;
  bool done_ = false;
  std::string call_;  // "{method} {url}", redacted
  std::vector<std::string> secrets_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kiv
