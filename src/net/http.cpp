#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

#include "net/curl_setup.hpp"
#include "net/proxy.hpp"
#include "net/trace.hpp"
#include "util/interrupt.hpp"
#include "util/version.hpp"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Failures that happen before the request reached the server.
bool before_sending(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return is_tls_failure(c);
  }
}

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

class CurlStream final : public HttpStream {
 public:
  explicit CurlStream(const HttpRequest& req)
      : timeout_(std::max(1L, req.timeout_seconds)), proxy_(req.direct ? std::nullopt : proxy_for(req.url)) {
    curl_global_once();
    easy_holder_.reset(curl_easy_init());
    multi_holder_.reset(curl_multi_init());
    easy_ = easy_holder_.get();
    multi_ = multi_holder_.get();
    if (!easy_ || !multi_) throw HttpError("cannot start the HTTP client");
    setup_easy(easy_, {.url = req.url,
                       .proxy = proxy_,
                       .errbuf = errbuf_,
                       .connect_limit = std::chrono::seconds(timeout_)});
    // The address goes out as built: "/a/../b" must not quietly become "/b".
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    // A bearer token must not follow a redirect to another address.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // The proxy's own answer to CONNECT is none of the caller's business:
    // only the server's response counts.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent().c_str());
    // "" offers every encoding this libcurl decodes; bodies come out decoded.
    if (!req.live) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    if (req.deadline_seconds > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT, req.deadline_seconds);
    // Large answers arrive in large reads: with libcurl's 16 KiB default, a
    // list of a few megabytes cost hundreds of receive and poll calls. A
    // live stream is not delayed by it: a read returns what has arrived.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(RECEIVE_BUFFER));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (req.on_progress) {
      on_progress_ = req.on_progress;
      curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
      curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    }

    curl_slist* list = nullptr;
    for (const auto& h : req.headers) list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
    headers_.reset(list);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);

    if (req.body_source) {
      source_ = *req.body_source;
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(easy_, CURLOPT_READDATA, this);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source_.size));
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.body) {
      body_ = *req.body;
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (api_trace_on()) {
      trace_.emplace(req.method, req.url, header_secrets(req.headers), proxy_.value_or(""), "request body",
                     req.body_source ? req.body_source->size : body_.size());
    }
    curl_multi_add_handle(multi_, easy_);
    added_ = true;
    last_data_ = Clock::now();
    try {
      while (!headers_done_ && !done_) pump();
    } catch (...) {
      close();
      throw;
    }
    if (!headers_done_ && done_ && result_ == CURLE_OK && status_ >= 200) headers_done_ = true;
    if (!headers_done_) {
      const HttpError e = error();
      if (trace_) trace_->failed(e.what());
      close();
      throw e;
    }
  }

  ~CurlStream() override { close(); }

  int status() const override { return status_; }
  const std::string& reason() const override { return reason_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [k, v] : response_headers_)
      if (iequals(k, name)) return v;
    return std::nullopt;
  }

  bool read_line(std::string& line) override {
    std::string_view view;
    if (!read_through(view, false)) return false;
    line.assign(view);
    return true;
  }

  // The lines are a view into buf_, which only the next read changes.
  bool read_lines_view(std::string_view& lines) override { return read_through(lines, true); }

  std::size_t read_some(std::string& out, std::size_t max) override {
    if (pos_ >= buf_.size()) {
      // Nothing is held: what arrives next is written straight into `out`,
      // and only what a callback brings beyond `max` is held back.
      const std::size_t before = out.size();
      sink_ = &out;
      sink_room_ = max;
      bool more = false;
      try {
        more = fill();
      } catch (...) {
        sink_ = nullptr;
        throw;
      }
      sink_ = nullptr;
      if (out.size() > before) return out.size() - before;
      if (!more) return 0;
    }
    const std::size_t n = std::min(max, buf_.size() - pos_);
    out.append(buf_, pos_, n);
    pos_ += n;
    scan_ = std::max(scan_, pos_);
    return n;
  }

  void close() override {
    if (trace_ && !trace_->done()) {
      if (status_ == 0) {
        trace_->failed("closed before an answer");
      } else {
        const bool whole = done_ && result_ == CURLE_OK && !idle_timed_out_;
        trace_->answered(status_, reason_, whole ? "answer body" : "answer body so far", received_);
      }
    }
    if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
    easy_holder_.reset();
    multi_holder_.reset();
    headers_.reset();
    easy_ = nullptr;
    multi_ = nullptr;
    done_ = true;
  }

 private:
  // The next line without its line feed, or with `all`, every whole line
  // held, with theirs. A last line of the body without a line feed counts.
  bool read_through(std::string_view& out, bool all) {
    for (;;) {
      const std::string_view unscanned = std::string_view(buf_).substr(scan_);
      const std::size_t nl = all ? unscanned.rfind('\n') : unscanned.find('\n');
      if (nl != std::string_view::npos) {
        const std::size_t end = scan_ + nl + 1;
        out = std::string_view(buf_).substr(pos_, end - pos_ - (all ? 0 : 1));
        pos_ = scan_ = end;
        return true;
      }
      scan_ = buf_.size();
      if (buf_.size() - pos_ > HTTP_MAX_LINE) {
        throw HttpError("a line of the answer is longer than " + std::to_string(HTTP_MAX_LINE >> 20) + " MiB",
                        true);
      }
      if (!fill()) {
        if (pos_ < buf_.size()) {  // a last line without its line feed
          out = std::string_view(buf_).substr(pos_);
          pos_ = scan_ = buf_.size();
          return true;
        }
        return false;
      }
    }
  }

  static std::size_t on_write(char* p, std::size_t size, std::size_t n, void* self) {
    auto* s = static_cast<CurlStream*>(self);
    // libcurl drains whatever the socket holds in one go (up to ~1.6 MB);
    // pausing keeps the body in the kernel until the reader wants more, so a
    // reader slower than the network holds a bounded buffer.
    if (s->buf_.size() - s->fill_start_ >= READ_AHEAD) {
      s->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::string_view data(p, size * n);
    if (s->sink_ && s->sink_room_ > 0) {
      const std::size_t taken = std::min(s->sink_room_, data.size());
      s->sink_->append(data.substr(0, taken));
      s->sink_room_ -= taken;
      data.remove_prefix(taken);
    }
    if (!data.empty()) {
      // The buffer's whole bound at once: grown step by step, a long answer
      // would touch fresh memory at every size on the way.
      if (s->buf_.capacity() < BUFFER_BOUND) s->buf_.reserve(BUFFER_BOUND);
      s->buf_.append(data);
    }
    s->received_ += size * n;
    s->progress_ = true;
    s->last_data_ = Clock::now();
    s->headers_done_ = true;
    return size * n;
  }

  static int on_xferinfo(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* s = static_cast<CurlStream*>(self);
    const auto count = [](curl_off_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{0}; };
    try {
      s->on_progress_({count(ulnow), count(ultotal), count(dlnow), count(dltotal)});
    } catch (...) {
      // Showing progress is never a reason to stop the transfer.
    }
    return 0;
  }

  static std::size_t on_read(char* p, std::size_t size, std::size_t n, void* self) {
    auto* s = static_cast<CurlStream*>(self);
    try {
      return s->source_.read(p, size * n);
    } catch (...) {
      return CURL_READFUNC_ABORT;
    }
  }

  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* self) {
    auto* s = static_cast<CurlStream*>(self);
    const std::string_view line(p, size * n);
    s->progress_ = true;
    s->last_data_ = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      // "HTTP/1.1 404 Not Found": a new status line (after a 1xx) starts over.
      const std::size_t sp = line.find(' ');
      s->status_ = 0;
      s->reason_.clear();
      if (sp != std::string_view::npos) {
        std::size_t i = sp + 1;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') s->status_ = s->status_ * 10 + (line[i++] - '0');
        std::string_view rest = line.substr(std::min(i, line.size()));
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
        s->reason_ = std::string(rest);
      }
      if (s->reason_.empty()) s->reason_ = standard_reason(s->status_);
      s->response_headers_.clear();
    } else if (line == "\r\n" || line == "\n") {
      // The end of a header block. An interim answer (1xx) is followed by
      // another; so is a proxy's answer to CONNECT, should libcurl hand it
      // over, and libcurl records no response code for that one.
      long code = 0;
      curl_easy_getinfo(s->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (s->status_ >= 200 && code == s->status_) s->headers_done_ = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
      s->response_headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  // One round of the transfer: let curl work, then wait a little for the
  // socket. The short wait keeps Ctrl-C and the idle time-out responsive.
  void pump() {
    if (done_) return;
    progress_ = false;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    if (done_) return;
    if (progress_ || paused_) {
      // Hand over what arrived at once instead of first waiting for more; a
      // paused transfer has nothing to wait for.
      if (interrupt_requested()) throw Interrupted{};
      connected_ = true;
      return;
    }
    curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
    if (interrupt_requested()) throw Interrupted{};
    if (!connected_) {
      curl_off_t t = 0;
      curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &t);
      if (t > 0) {
        connected_ = true;
        last_data_ = Clock::now();
      }
    } else if (Clock::now() - last_data_ > std::chrono::seconds(timeout_)) {
      idle_timed_out_ = true;
      done_ = true;
    }
  }

  bool fill() {
    drained();
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = scan_ = 0;
    } else if (pos_ > 65536) {
      buf_.erase(0, pos_);
      scan_ -= pos_;
      pos_ = 0;
    }
    fill_start_ = buf_.size();
    const std::uint64_t before = received_;
    if (paused_ && !done_) {
      paused_ = false;
      last_data_ = Clock::now();  // the wait for data starts now, not when reading stopped
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    while (received_ == before) {
      if (done_) {
        if (idle_timed_out_ || result_ != CURLE_OK) {
          const HttpError e = error();
          if (trace_) trace_->broken(status_, reason_, "answer body", received_, e.what());
          throw e;
        }
        if (trace_) trace_->answered(status_, reason_, "answer body", received_);
        return false;
      }
      pump();
    }
    return true;
  }

  HttpError error() const {
    if (idle_timed_out_) {
      return HttpError("timed out: no data from the server for " + std::to_string(timeout_) + " seconds", true, true);
    }
    std::string reason = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
    const bool timed_out = result_ == CURLE_OPERATION_TIMEDOUT;
    if (proxy_) {
      // With a proxy, the only connection kiv opens itself is the one to the proxy.
      curl_off_t connected_at = 0;
      if (easy_) curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected_at);
      if (result_ == CURLE_COULDNT_RESOLVE_PROXY || result_ == CURLE_COULDNT_CONNECT || result_ == CURLE_PROXY ||
          (timed_out && connected_at == 0)) {
        return HttpError("cannot reach the proxy " + proxy_display(*proxy_) + ": " + reason, false, timed_out, true);
      }
      long connect_code = 0;
      if (easy_) curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (connect_code >= 300) {
        return HttpError("the proxy " + proxy_display(*proxy_) + " did not open the way to the server: " + reason,
                         false, timed_out, true);
      }
    }
    long request_size = 0;
    if (easy_) curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_size);
    const bool sent = request_size > 0 && !before_sending(result_);
    return HttpError(reason, sent, timed_out);
  }

  static const std::string& user_agent() {
    static const std::string agent = std::string("kiv/") + KIV_VERSION;
    return agent;
  }

  std::unique_ptr<CURL, EasyFree> easy_holder_;
  std::unique_ptr<CURLM, MultiFree> multi_holder_;
  std::unique_ptr<curl_slist, SlistFree> headers_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  std::string body_;
  BodySource source_;
  std::vector<std::pair<std::string, std::string>> response_headers_;
  std::string buf_;
  std::size_t pos_ = 0, scan_ = 0;
  static constexpr std::size_t READ_AHEAD = 64 * 1024;
  static constexpr std::size_t RECEIVE_BUFFER = 64 * 1024;
  // What the buffer holds at most between two fills: the unread rest kept
  // (up to 64 KiB), the read-ahead, and the one callback that crosses it.
  static constexpr std::size_t BUFFER_BOUND = 64 * 1024 + READ_AHEAD + RECEIVE_BUFFER;
  std::size_t fill_start_ = 0;
  // Where read_some wants the body written, and how much more it takes.
  std::string* sink_ = nullptr;
  std::size_t sink_room_ = 0;
  bool paused_ = false;
  bool progress_ = false;  // a callback ran during the current pump
  bool done_ = false, headers_done_ = false, connected_ = false, idle_timed_out_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string reason_;
  long timeout_;
  std::optional<std::string> proxy_;
  Clock::time_point last_data_;
  char errbuf_[CURL_ERROR_SIZE];
  std::uint64_t received_ = 0;  // bytes of the body, as decoded
  std::optional<CallTrace> trace_;
  std::function<void(const TransferProgress&)> on_progress_;
};

}  // namespace

std::unique_ptr<HttpStream> CurlHttpClient::open(const HttpRequest& req) { return std::make_unique<CurlStream>(req); }

bool HttpStream::read_lines_view(std::string_view& lines) {
  if (!read_line(line_)) return false;
  line_.push_back('\n');
  lines = line_;
  return true;
}

std::string HttpStream::read_all(std::size_t limit) {
  std::string all;
  // With the length announced, the answer is received into one buffer with
  // room for a JSON reader's padding, instead of being regrown and copied.
  if (const auto length = header("content-length")) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size() && n <= limit) all.reserve(n + 64);
  }
  while (read_some(all, 1 << 20) > 0) {
    if (all.size() > limit) throw HttpTooLarge("larger than " + std::to_string(limit >> 20) + " MiB");
  }
  return all;
}

std::string standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 425: return "Too Early";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace kiv
