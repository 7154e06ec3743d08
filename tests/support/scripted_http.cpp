/*
 * Answers HTTP requests from a table in memory instead of a socket. on() stores an answer under
 * its method and target; open() records the request, looks the pair up and hands a copy of the
 * answer to a new MemoryStream, so a repeated request reads the body from its start again.
 */
#include "support/scripted_http.hpp"

#include <algorithm>

namespace kivtest {

namespace {

class MemoryStream final : public kiv::HttpStream {
 public:
  explicit MemoryStream(ScriptedAnswer a) : a_(std::move(a)) {
    if (a_.reason.empty()) a_.reason = kiv::standard_reason(a_.status);
  }
  int status() const override { return a_.status; }
  const std::string& reason() const override { return a_.reason; }
  // Names compare without regard to case, and the first match wins when a header is repeated.
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [k, v] : a_.headers)
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
          }))
        return v;
    return std::nullopt;
  }
  // "a\nb\n" gives "a", then "b", then false: a final newline adds no empty line. A "\r" stays in
  // the line.
  bool read_line(std::string& line) override {
    if (pos_ >= a_.body.size()) return false;
    const std::size_t nl = a_.body.find('\n', pos_);
    const std::size_t end = nl == std::string::npos ? a_.body.size() : nl;
    line = a_.body.substr(pos_, end - pos_);
    pos_ = nl == std::string::npos ? a_.body.size() : nl + 1;
    return true;
  }
  std::size_t read_some(std::string& buf, std::size_t max) override {
    const std::size_t n = std::min(max, a_.body.size() - pos_);
    buf.append(a_.body, pos_, n);
    pos_ += n;
    return n;
  }
  void close() override { pos_ = a_.body.size(); }

 private:
  ScriptedAnswer a_;
  // Never passes the body's size, so the subtraction in read_some cannot wrap.
  std::size_t pos_ = 0;
};

std::string target_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

void ScriptedHttp::on(const std::string& method, const std::string& target, ScriptedAnswer answer) {
  script_[{method, target}] = std::move(answer);
}

std::unique_ptr<kiv::HttpStream> ScriptedHttp::open(const kiv::HttpRequest& req) {
  Seen s{req.method, target_of(req.url), req.headers, req.body.value_or("")};
  if (req.body_source) {  // a streamed body is drained as a socket would take it
    char buf[4096];
    while (const std::size_t n = req.body_source->read(buf, sizeof buf)) s.body.append(buf, n);
  }
  seen_.push_back(s);
  const auto it = script_.find({s.method, s.target});
  if (it == script_.end()) {
    // The failure is non-fatal; the 404 lets the command under test run on to its own error
    // handling.
    ADD_FAILURE() << "unscripted request: " << s.method << " " << s.target;
    return std::make_unique<MemoryStream>(ScriptedAnswer{404, R"({"detail":"unscripted"})", {}, {}});
  }
  return std::make_unique<MemoryStream>(it->second);
}

}  // namespace kivtest
