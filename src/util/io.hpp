#pragma once
// The process's standard streams as one object handed to every command, so a
// command can run in a test against strings instead of file descriptors.
//
// Standard output is buffered and written when flush() is called or the
// buffer is large: a command prints its whole answer with one write, and a
// stream flushes once the bytes it has received are used up rather than once
// per line. Standard error is written at once, after whatever standard output
// holds, so the two keep their order on a shared terminal.
//
// A failed write to standard output is reported once on standard error
// ("Error: cannot write output: ...") and ends the command with status 1; a
// closed pipe ends it quietly, as `kiv get | head` expects.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class LineEditor;

class Io {
 public:
  virtual ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  void out(std::string_view text);
  void outln(std::string_view text = {});
  void err(std::string_view text);
  void errln(std::string_view text = {});
  // Writes what standard output holds.
  void flush();

  // A transient line on standard error (a progress line): drawn in place of
  // the one before, and removed before anything else is written to either
  // stream, so that it never runs into other output. Only for a terminal.
  void status_line(std::string_view text);
  void clear_status_line();

  virtual bool stdin_is_tty() const = 0;
  virtual bool stdout_is_tty() const = 0;
  virtual bool stderr_is_tty() const { return false; }
  // The width of the terminal standard error shows on; 0 when not known.
  virtual std::size_t stderr_columns() const { return 0; }
  // The width of the terminal standard output is, in columns; 0 when it is
  // not a terminal or does not say.
  virtual std::size_t stdout_columns() const { return 0; }

  // One line of standard input without its line end (a last line without
  // one counts); nothing at end of input or on Ctrl-C. A plain read shows the
  // prompt first, as an interactive prompt does; a hidden read turns echo off
  // on a terminal and shows its prompt only there (a script piping a secret
  // in gets no prompt noise).
  virtual std::optional<std::string> read_line(std::string_view prompt, bool hidden) = 0;

  // A line typed in a conversation: at a terminal with line editing and a
  // history kept for the process; anywhere else as read_line reads it.
  virtual std::optional<std::string> read_edited_line(std::string_view prompt) { return read_line(prompt, false); }

  // Everything left on standard input, bytes as they are (a manifest piped
  // in). Throws std::runtime_error when the input cannot be read. The
  // fallback, for streams that only read lines, ends every line with "\n".
  virtual std::string read_all();

 protected:
  Io() = default;
  // Sinks; write_out throws ExitRequest when the output is gone.
  virtual void write_out(std::string_view bytes) = 0;
  virtual void write_err(std::string_view bytes) = 0;

 private:
  static constexpr std::size_t FLUSH_AT = 1 << 16;
  std::string buf_;
  bool status_shown_ = false;
};

// Removes the status line any Io shows, for a line written to standard error
// from below the commands, which hold no Io (the API trace): the line would
// otherwise run into the progress line and be erased with it.
void clear_shown_status_line();

// The real streams: file descriptors 0, 1 and 2.
class StdIo final : public Io {
 public:
  StdIo();
  ~StdIo() override;
  bool stdin_is_tty() const override { return in_tty_; }
  bool stdout_is_tty() const override { return out_tty_; }
  bool stderr_is_tty() const override { return err_tty_; }
  std::size_t stderr_columns() const override;
  std::size_t stdout_columns() const override;
  std::optional<std::string> read_line(std::string_view prompt, bool hidden) override;
  std::optional<std::string> read_edited_line(std::string_view prompt) override;
  std::string read_all() override;

 protected:
  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override;

 private:
  bool in_tty_, out_tty_, err_tty_;
  bool out_failed_ = false;
  std::unique_ptr<LineEditor> editor_;
  bool editor_tried_ = false;
};

// Streams held in memory, for tests: `input` is read line by line, and what
// the command wrote collects in `out_text` and `err_text`.
class StringIo final : public Io {
 public:
  explicit StringIo(std::string input = {}, bool tty = false) : input_(std::move(input)), tty_(tty) {}
  bool stdin_is_tty() const override { return tty_; }
  bool stdout_is_tty() const override { return tty_; }
  std::optional<std::string> read_line(std::string_view prompt, bool hidden) override;
  std::string read_all() override;

  // Everything written so far (standard output flushed first).
  const std::string& out_text();
  const std::string& err_text() const { return err_; }
  std::size_t out_writes() const { return writes_; }

 protected:
  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override { err_.append(bytes); }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  bool tty_;
  std::string out_, err_;
  std::size_t writes_ = 0;
};

}  // namespace kiv
