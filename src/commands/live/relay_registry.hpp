#pragma once
// The table of DevTools sessions that `kiv relay` keeps across relay
// reconnections: sessions whose Chrome connection is being opened, with the
// messages that arrived for them meanwhile in arrival order, and sessions
// whose connection is open. One mutex guards both maps; no method writes a
// frame while holding it (callers send after it is released), so a slow
// Chrome or relay never stalls the other threads on this lock. Closing a
// connection under it is fine: closing takes no lock of its own.
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

template <class Conn>
class DevtoolsRegistry {
 public:
  using Ptr = std::shared_ptr<Conn>;

  // What a relay peer can make the bridge hold: sessions pending or open
  // (each holds a thread and a connection), and the bytes buffered for one
  // session while its connection opens.
  struct Limits {
    std::size_t sessions = 64;
    std::size_t pending_bytes = std::size_t{16} << 20;
  };
  DevtoolsRegistry() = default;
  explicit DevtoolsRegistry(Limits limits) : limits_(limits) {}
  const Limits& limits() const { return limits_; }

  // cdp_open: the session becomes pending with nothing buffered (a list it
  // already had is dropped). False, and nothing changed, when the session
  // is new and the table is full.
  bool begin_open(const std::string& id) {
    std::lock_guard lock(mu_);
    const bool known = pending_.count(id) != 0 || sockets_.count(id) != 0;
    if (!known && pending_.size() + sockets_.size() >= limits_.sessions) return false;
    pending_[id] = Pending{};
    return true;
  }

  // cdp_message: where the data goes. Open: `open` is the connection to
  // write to once the lock is released. Buffered: kept for the opener.
  // Unknown: dropped. Overflow: the session's buffer would pass its limit;
  // the session has left the table, and the caller closes it.
  enum class Route { Open, Buffered, Unknown, Overflow };
  Route route(const std::string& id, std::string data, Ptr& open) {
    std::lock_guard lock(mu_);
    if (const auto s = sockets_.find(id); s != sockets_.end()) {
      open = s->second;
      return Route::Open;
    }
    if (const auto p = pending_.find(id); p != pending_.end()) {
      if (data.size() > limits_.pending_bytes - std::min(limits_.pending_bytes, p->second.bytes)) {
        pending_.erase(p);
        return Route::Overflow;
      }
      p->second.bytes += data.size();
      p->second.messages.push_back(std::move(data));
      return Route::Buffered;
    }
    return Route::Unknown;
  }

  // cdp_close: the session leaves both maps; its open connection, if any,
  // is given back to be closed.
  Ptr remove(const std::string& id) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    Ptr conn;
    if (const auto s = sockets_.find(id); s != sockets_.end()) {
      conn = std::move(s->second);
      sockets_.erase(s);
    }
    return conn;
  }

  // The opener gave up: the session is no longer pending.
  void drop_pending(const std::string& id) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  }

  bool is_pending(const std::string& id) const {
    std::lock_guard lock(mu_);
    return pending_.count(id) != 0;
  }

  // The opener's delivery step. Messages: `out` holds what was buffered, an
  // empty list stays behind for what comes next. Opened: nothing was left,
  // and in the same step the session moved to the open connections, so a
  // later message goes straight to Chrome and can never overtake a buffered
  // one. Gone: the session left meanwhile (closed by the relay, or every
  // connection closed).
  enum class Take { Messages, Opened, Gone };
  Take take(const std::string& id, const Ptr& conn, std::vector<std::string>& out) {
    std::lock_guard lock(mu_);
    const auto p = pending_.find(id);
    if (p == pending_.end()) return Take::Gone;
    if (!p->second.messages.empty()) {
      out.clear();
      out.swap(p->second.messages);
      p->second.bytes = 0;
      return Take::Messages;
    }
    pending_.erase(p);
    sockets_[id] = conn;
    return Take::Opened;
  }

  // A delivery failed: the rest is dropped and the session opens at once
  // (its reader then finds the connection broken). False when it had left.
  bool open_now(const std::string& id, const Ptr& conn) {
    std::lock_guard lock(mu_);
    const auto p = pending_.find(id);
    if (p == pending_.end()) return false;
    pending_.erase(p);
    sockets_[id] = conn;
    return true;
  }

  // A reader ended: its session leaves the open connections, unless the id
  // has since been given to another connection.
  void forget(const std::string& id, const Ptr& conn) {
    std::lock_guard lock(mu_);
    if (const auto s = sockets_.find(id); s != sockets_.end() && s->second == conn) sockets_.erase(s);
  }

  // Every open connection closed, both maps emptied; the readers then end
  // on their own, and openers find their session gone.
  void close_all() {
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : sockets_) {
      try {
        conn->close();
      } catch (...) {
        // Closing is best effort: the connection is dropped from the table all the same.
      }
    }
    sockets_.clear();
    pending_.clear();
  }

  std::size_t open_count() const {
    std::lock_guard lock(mu_);
    return sockets_.size();
  }
  std::size_t pending_count() const {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

 private:
  struct Pending {
    std::vector<std::string> messages;
    std::size_t bytes = 0;  // of the messages not yet taken by the opener
  };
  Limits limits_;
  mutable std::mutex mu_;
  std::map<std::string, Ptr> sockets_;
  std::map<std::string, Pending> pending_;
};

}  // namespace kiv
