/*
 * Runs a WebSocket over an already connected stream in one of two ways. The peer form makes
 * blocking calls on the connection's thread and lasts as long as the owner's function. The duplex
 * form posts sends and closes to the stream's executor, where a read loop and a single-writer
 * queue run side by side, while the connection's thread waits on a future. That future is
 * fulfilled once neither a read nor a write is pending, which is what lets the session return.
 */
#pragma once
// Inside the server: how the sessions that websocket.hpp declares are made,
// for the files that instantiate them (websocket_plain.cpp,
// websocket_tls.cpp).
#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <future>
#include <memory>

#include "server/detail/websocket.hpp"

namespace kivserver::detail {

namespace beast = boost::beast;
namespace ws = boost::beast::websocket;

// Blocking peer: open_ turns true on a successful handshake and false on the first error, close or
// drop, after which reads return nothing and writes and pings return false.
template <class Stream>
class WsPeerImpl final : public WsPeer {
 public:
  WsPeerImpl(Stream& s, Request req) : ws_(s), req_(std::move(req)) {
    // Beast calls this from within read operations and answers pings itself, so the lists grow as
    // read() is called, not as frames reach the socket.
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::ping) pings_.emplace_back(payload);
      if (kind == ws::frame_type::pong) pongs_.emplace_back(payload);
    });
  }

  bool accept(const http::request<http::string_body>& upgrade) {
    error_code ec;
    ws_.accept(upgrade, ec);
    open_ = !ec;
    return open_;
  }

  const Request& request() const override { return req_; }

  std::optional<Message> read() override {
    if (!open_) return std::nullopt;
    beast::flat_buffer buf;
    error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      // Only a closing handshake yields a code; a connection that just breaks leaves close_code()
      // empty.
      if (ec == ws::error::closed) close_code_ = ws_.reason().code;
      open_ = false;
      return std::nullopt;
    }
    return Message{ws_.got_binary(), beast::buffers_to_string(buf.data())};
  }

  bool write_text(std::string_view data) override { return write(data, false); }
  bool write_binary(std::string_view data) override { return write(data, true); }

  bool ping(std::string_view payload) override {
    if (!open_) return false;
    error_code ec;
    ws_.ping(ws::ping_data(payload.data(), payload.size()), ec);
    if (ec) open_ = false;
    return !ec;
  }

  void close(std::uint16_t code, std::string_view reason) override {
    if (!open_) return;
    // Cleared before the handshake, so that peer_session does not close a second time.
    open_ = false;
    ws::close_reason why;
    why.code = code;
    // A control frame carries 125 bytes, two of them the code, so the reason is cut at 123: one of
    // 200 bytes loses its last 77.
    why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), why.reason.max_size()));
    error_code ec;
    ws_.close(why, ec);
  }

  // Ends the connection without a close frame, so the other side sees it break off. The descriptor
  // itself stays open here.
  void drop() override {
    if (!open_) return;
    open_ = false;
    error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }

  std::vector<std::string> pings() const override { return pings_; }
  std::vector<std::string> pongs() const override { return pongs_; }
  std::optional<std::uint16_t> close_code() const override { return close_code_; }

  bool is_open() const { return open_; }

 private:
  bool write(std::string_view data, bool binary) {
    if (!open_) return false;
    error_code ec;
    // The stream keeps this mode from one message to the next, so it is set before each write.
    ws_.binary(binary);
    ws_.write(net::buffer(data.data(), data.size()), ec);
    if (ec) open_ = false;
    return !ec;
  }

  // Holds a reference: the stream belongs to the caller and must outlive this object.
  ws::stream<Stream&> ws_;
  Request req_;
  bool open_ = false;
  std::vector<std::string> pings_, pongs_;
  std::optional<std::uint16_t> close_code_;
};

// Full duplex over Beast's asynchronous operations. Every operation on the
// stream starts and completes on the server's I/O thread (one thread: an
// implicit strand), so one read and one write may be under way at once; the
// threads of the owner only post work there.
template <class Stream>
class WsChannelImpl final : public WsChannel, public std::enable_shared_from_this<WsChannelImpl<Stream>> {
 public:
  WsChannelImpl(Stream& s, Request req) : ws_(s), req_(std::move(req)) {}

  bool accept(const http::request<http::string_body>& upgrade) {
    error_code ec;
    ws_.accept(upgrade, ec);
    return !ec;
  }

  // Starts reading; the future is ready once the connection has ended and
  // no operation is under way any more.
  std::future<void> start(WsDuplex duplex) {
    // Stored before the post, so that the read loop finds its handlers in place. Call start()
    // once: a promise gives out its future a single time.
    duplex_ = std::move(duplex);
    std::future<void> f = done_.get_future();
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->reading_ = true;
      self->read_next();
    });
    return f;
  }

  const Request& request() const override { return req_; }

  void send(std::string data, bool binary) override {
    // The text moves into the posted work, so the caller's buffer need not last. Messages posted
    // after a close request are dropped.
    net::post(ws_.get_executor(), [self = this->shared_from_this(), d = std::move(data), binary]() mutable {
      if (self->ended_ || self->close_requested_) return;
      self->outbox_.push_back({std::move(d), binary});
      self->pump();
    });
  }

  void close(std::uint16_t code, std::string reason) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code, r = std::move(reason)] {
      if (self->ended_ || self->close_requested_) return;
      // Only marks the wish to close; pump() sends what is already queued first.
      self->close_requested_ = true;
      self->why_.code = code;
      self->why_.reason.assign(r.data(), std::min<std::size_t>(r.size(), self->why_.reason.max_size()));
      self->pump();
    });
  }

  // From the connection's thread when the server stops under a live channel.
  void abort() {
    error_code ec;
    // Makes the pending read and write fail, and their handlers then lead to finish().
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  void read_next() {
    // The captured pointer keeps the channel alive until the handler has run, even if the owner
    // has let go of it.
    ws_.async_read(rbuf_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->reading_ = false;
        self->broken_ = true;
        self->finish();
        return;
      }
      // Copied out and consumed before the handler runs, so the next message starts with an empty
      // buffer.
      const std::string data = beast::buffers_to_string(self->rbuf_.data());
      self->rbuf_.consume(self->rbuf_.size());
      if (self->duplex_.on_message) {
        try {
          self->duplex_.on_message(data, self->ws_.got_binary());
        } catch (const std::exception&) {
          // A faulty handler loses its message, not the server.
        }
      }
      // The next read starts only after on_message returns, so messages arrive one at a time and
      // in order; a slow handler holds up this I/O thread.
      self->read_next();
    });
  }

  // Starts the next write if none is under way. Each completion calls it again, so the queue
  // drains one message at a time.
  void pump() {
    if (writing_ || broken_) return;
    if (!outbox_.empty()) {
      writing_ = true;
      ws_.binary(outbox_.front().second);
      // The buffer points into the front element, which must stay put until completion. Appending
      // to a deque does not move its elements, and the pop happens in the handler.
      ws_.async_write(net::buffer(outbox_.front().first),
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->writing_ = false;
                        self->outbox_.pop_front();
                        if (ec) {
                          self->broken_ = true;
                          self->outbox_.clear();
                          self->abort();  // so that the read ends too
                          self->finish();
                          return;
                        }
                        self->pump();
                      });
      return;
    }
    // Reached only with an empty queue: with two messages waiting, both go out before the close
    // frame. close_sent_ keeps later calls from starting a second close.
    if (close_requested_ && !close_sent_) {
      close_sent_ = true;
      writing_ = true;
      ws_.async_close(why_, [self = this->shared_from_this()](error_code) {
        self->writing_ = false;
        self->finish();
      });
    }
  }

  // Called whenever an operation ends for good; the last one out does the work. After a failed
  // write, for instance, the read is still pending and this returns early; the shutdown then fails
  // the read, whose handler calls again and gets through. ended_ keeps on_closed and the promise
  // to a single run.
  void finish() {
    if (reading_ || writing_ || ended_) return;
    ended_ = true;
    outbox_.clear();
    if (duplex_.on_closed) {
      try {
        duplex_.on_closed();
      } catch (const std::exception&) {
      }
    }
    // Set after on_closed, so the waiting thread does not leave the session before the owner has
    // been told.
    done_.set_value();
  }

  ws::stream<Stream&> ws_;
  Request req_;
  WsDuplex duplex_;
  beast::flat_buffer rbuf_;
  // Message text and whether it is binary; the front one is being written while writing_ is true.
  std::deque<std::pair<std::string, bool>> outbox_;
  ws::close_reason why_;
  bool reading_ = false, writing_ = false, broken_ = false;
  bool close_requested_ = false, close_sent_ = false, ended_ = false;
  std::promise<void> done_;
};

template <class Stream>
Outcome peer_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                     const std::function<void(WsPeer&)>& fn) {
  WsPeerImpl<Stream> peer(s, std::move(req));
  if (!peer.accept(upgrade)) return Outcome::Close;
  fn(peer);  // the owner's exceptions are the owner's to catch
  // Skipped if the owner's function already closed or dropped the peer, or if an error ended it;
  // 1000 is the normal closure code.
  if (peer.is_open()) peer.close(1000, {});
  return Outcome::Close;
}

template <class Stream>
Outcome duplex_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                       const std::function<WsDuplex(std::shared_ptr<WsChannel>)>& fn, Host& host) {
  auto channel = std::make_shared<WsChannelImpl<Stream>>(s, std::move(req));
  if (!channel->accept(upgrade)) return Outcome::Close;
  WsDuplex duplex;
  try {
    duplex = fn(channel);
  } catch (const std::exception&) {
    // The channel still starts, with empty handlers, so that its read loop sees the closing
    // handshake through and fulfils the future.
    channel->close(1011, "internal error");
  }
  std::future<void> done = channel->start(std::move(duplex));
  // The I/O thread ends the channel on its own when the server stops (the
  // socket is shut down under it); wait for that, never longer.
  while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (host.is_stopping()) {
      channel->abort();
      done.wait_for(std::chrono::seconds(5));
      break;
    }
  }
  return Outcome::Close;
}

}  // namespace kivserver::detail
