#include "commands/live/cp.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/safe_extract.hpp"
#include "commands/live/archive.hpp"
#include "commands/live/register.hpp"
#include "util/base64.hpp"
#include "util/diagnostic.hpp"
#include "util/interrupt.hpp"
#include "util/io.hpp"
#include "util/json_value.hpp"
#include "util/progress.hpp"
#include "util/text.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr long CP_TIMEOUT = 300;
// The Base64 text of an archive travels inside the script up to this size,
// and beyond it in arguments of this size (well below the 128 KiB that Linux
// allows for one argument), so many to a call (well below the 2 MiB that it
// allows for all of them together).
constexpr std::size_t CP_ONE_CALL = 64 * 1024;
constexpr std::size_t CP_PIECE = 64 * 1024;
constexpr std::size_t CP_PIECES_PER_CALL = 8;

// A path that begins with "-" would be read as an option by the tools of the
// scripts: "./" in front keeps it a path.
std::string as_operand(std::string_view path) {
  if (!path.empty() && path.front() == '-') return "./" + std::string(path);
  return std::string(path);
}

JsonValue exec_body(const std::string& script) { return JsonValue{{"command", {"sh", "-c", script}}}; }

// A temporary folder removed with whatever is left in it.
class TempDir {
 public:
  explicit TempDir(const fs::path& parent) {
    std::string pattern = (parent / ".kiv-cp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      throw fs::filesystem_error("cannot create a temporary folder", parent,
                                 std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The text of an exec answer: `stdout` when there is one, else `output`.
std::string answer_text(const JsonDoc& answer) {
  const Json root = answer.root();
  return has(root, "stdout") ? str(root, "stdout") : str(root, "output");
}

// Whether the script's last line of output is `marker`: each step of a copy
// in pieces says so only once it has done its work.
bool ends_with_marker(std::string_view text, std::string_view marker) {
  const std::string t = strip(text);
  const std::size_t nl = t.rfind('\n');
  return std::string_view(t).substr(nl == std::string::npos ? 0 : nl + 1) == marker;
}

// What the container said besides the markers, for an error line.
std::string remote_said(std::string_view text) {
  std::string t = strip(text);
  if (t.size() > 400) t = t.substr(0, 400) + "…";
  return t.empty() ? std::string() : " (" + safe_text(t) + ")";
}

// An archive too large for one argument of `sh -c`: its Base64 text goes in
// pieces, each appended (decoded) to a temporary file beside the copy's
// destination; then the file's size and checksum are compared with what was
// sent before it is unpacked, and it is removed on every way out.
void send_in_pieces(Deps& deps, const std::string& path, const std::string& agent, const std::string& remote,
                    const std::string& archive) {
  std::random_device rd;
  char id[17];
  std::snprintf(id, sizeof id, "%08x%08x", rd(), rd());
  const std::string temp = cp_temp_name(remote, id);
  const PieceScripts scripts = piece_scripts(remote, temp);
  const std::string where = agent + ":" + remote;

  // One step: the script must end by saying it is done.
  const auto step = [&](const std::string& script, std::string_view marker, const std::string& what,
                        const std::vector<std::string>& words = {}) {
    JsonValue body = exec_body(script);
    if (!words.empty()) {
      JsonValue& command = body["command"];
      command.push_back("kiv-cp");  // $0 of the script; the pieces are $1, $2, ...
      for (const std::string& w : words) command.push_back(w);
    }
    const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = CP_TIMEOUT});
    const std::string said = answer_text(answer);
    if (!ends_with_marker(said, marker)) {
      fail(deps.io, "the copy to " + safe_text(where) + " failed: " + what + remote_said(said));
    }
  };
  // The temporary file goes, whatever happened; a second Ctrl-C gives up on it.
  const auto remove_temp = [&] {
    clear_interrupt();
    StringIo quiet;
    Deps q{quiet, deps.http, deps.env, deps.config};
    try {
      const JsonValue body = exec_body(scripts.remove);
      api_call(q, "POST", path, ApiArgs{.json_body = &body, .timeout = 30});
    } catch (...) {
      deps.io.errln("Warning: the temporary file " + safe_text(temp) + " may be left in agent " + safe_text(agent));
    }
  };

  InterruptScope scope;
  try {
    step(scripts.start, CP_READY, "cannot create " + temp);
    // "Copying 12.3 MB of 50.0 MB to a:/x... 24%" while the copy takes a while.
    ProgressLine progress(deps.io, [&](const ProgressState& p) {
      return render_cp_progress(where, static_cast<std::size_t>(p.done), static_cast<std::size_t>(p.total));
    });
    // Each piece is one argument of its own, encoded as it is sent.
    constexpr std::size_t bytes_per_piece = CP_PIECE / 4 * 3;
    const std::string script = piece_script(temp);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < archive.size();) {
      words.clear();
      for (std::size_t k = 0; k < CP_PIECES_PER_CALL && at < archive.size(); ++k, at += bytes_per_piece) {
        words.push_back(base64_encode(std::string_view(archive).substr(at, bytes_per_piece)));
      }
      step(script, CP_PIECE_OK, "a piece of the archive could not be written to " + temp, words);
      progress.update(std::min(at, archive.size()), archive.size());
    }
    step(finish_script(scripts, archive.size(), posix_cksum(archive)), CP_DONE,
         "what arrived is not what was sent, or it could not be unpacked");
  } catch (const ExitRequest&) {
    remove_temp();  // also after the first step: its answer may be what failed
    throw;
  } catch (const Interrupted&) {
    remove_temp();
    throw ExitRequest{130};
  }
}

void copy_from_agent(Deps& deps, const std::string& agent, const std::string& agent_path, const std::string& local,
                     const std::optional<std::string>& ns, const ExtractLimits& limits) {
  const RemotePath remote = remote_path(agent_path);
  if (remote.base == "..")
    fail_plain(deps.io, "Error: cannot copy '" + remote.path + "': name the file or folder itself.");
  const std::string path = ApiPath("/agents").name(agent).lit("/exec").ns(ns);
  const JsonValue body = exec_body(download_script(remote));
  const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = CP_TIMEOUT});
  const Json root = answer.root();
  const std::string text = strip(has(root, "stdout") ? str(root, "stdout") : str(root, "output"));
  if (text.empty()) fail_plain(deps.io, "Error: no output from agent. Check the remote path.");
  std::string reason;
  const auto archive = base64_decode(text, reason);
  if (!archive) fail_plain(deps.io, "Error: failed to decode response: " + reason);

  const SkipFn skip = [&](std::string_view member, Skip, const std::string& reason) {
    deps.io.errln("Warning: skipped '" + safe_text(member) + "': " + safe_text(reason));
  };
  const ExtractRules rules{
      .top = remote.base, .make_links = true, .apply_modes = true, .replace = true, .limits = limits};
  const std::string shown_local = normalised_local(local);
  std::size_t kept = 0;
  try {
    const fs::path dest(local);
    // tar writes an empty archive for a path that is not there.
    const auto nothing = [&] {
      return ExtractError("the archive from the agent holds no '" + remote.base + "'. Check the remote path.");
    };
    const auto not_all = [&] {
      fail(deps.io, std::to_string(kept) + " member" + (kept == 1 ? "" : "s") + " of the copy could not be written.");
    };
    if (fs::is_directory(dest)) {
      if (extract_archive(*archive, ArchiveKind::TarGz, dest, rules, skip, &kept) == 0 && kept == 0) throw nothing();
      if (kept) not_all();
      const std::string folder = shown_local.empty() || shown_local.back() == '/' ? shown_local : shown_local + "/";
      deps.io.outln(agent + ":" + remote.path + " → " + folder);
      return;
    }
    fs::path parent = dest.parent_path();
    if (parent.empty()) parent = ".";
    fs::create_directories(parent);
    TempDir tmp(parent);
    const std::size_t written = extract_archive(*archive, ArchiveKind::TarGz, tmp.path(), rules, skip, &kept);
    if (kept) not_all();
    const bool whole = remote.base.empty() || remote.base == ".";
    const fs::path entry = whole ? tmp.path() : tmp.path() / remote.base;
    std::error_code ec;
    if (written == 0 || !fs::exists(fs::symlink_status(entry, ec))) throw nothing();
    const auto there = fs::symlink_status(dest, ec);
    if (fs::exists(there) && !fs::is_directory(there)) fs::remove(dest);  // a file in the way is replaced
    fs::rename(entry, dest);
    deps.io.outln(agent + ":" + remote.path + " → " + shown_local);
  } catch (const ExtractCapError& e) {
    fail(deps.io, safe_text(cap_reached(e, "the archive from the agent")));
  } catch (const ExtractError& e) {
    fail(deps.io, safe_text(e.what()));
  } catch (const fs::filesystem_error& e) {
    fail(deps.io, "cannot write " + safe_text(e.path1().string()) + ": " + e.code().message());
  }
}

void copy_to_agent(Deps& deps, const std::string& src, const std::string& agent, const std::string& remote,
                   const std::optional<std::string>& ns) {
  std::error_code ec;
  if (!fs::exists(fs::path(src), ec)) fail_plain(deps.io, "Error: local path '" + src + "' does not exist.");
  const std::string path = ApiPath("/agents").name(agent).lit("/exec").ns(ns);
  std::string top = fs::path(src).lexically_normal().filename().string();
  if (top.empty() || top == "." || top == "..")
    top = fs::absolute(fs::path(src)).lexically_normal().filename().string();
  if (top.empty() || top == "." || top == "..") {
    top = fs::absolute(fs::path(src)).lexically_normal().parent_path().filename().string();
  }
  if (top.empty()) fail_plain(deps.io, "Error: cannot copy '" + src + "': name a file or folder below the root.");

  const Warn warn = [&](const std::string& message) { deps.io.errln("Warning: " + safe_text(message)); };
  std::string archive;
  try {
    archive = pack_tar_gz(fs::path(src), top, warn);
  } catch (const ArchiveError& e) {
    fail(deps.io, safe_text(e.what()));
  }
  if (archive.size() <= CP_ONE_CALL / 4 * 3) {
    const JsonValue body = exec_body(upload_script(remote, base64_encode(archive)));
    archive.clear();
    api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = CP_TIMEOUT});
  } else {
    send_in_pieces(deps, path, agent, remote, archive);
  }
  deps.io.outln(src + " → " + agent + ":" + remote + "/");
}

}  // namespace

CpArg _parse_cp_arg(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {std::nullopt, text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string shell_quote(std::string_view text) {
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  q.push_back('\'');
  return q;
}

RemotePath remote_path(std::string_view agent_path) {
  RemotePath r;
  std::string_view p = agent_path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  r.path = std::string(p);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) {
    r.parent = "/";
    r.base = r.path;
  } else {
    r.parent = slash == 0 ? "/" : std::string(p.substr(0, slash));
    r.base = std::string(p.substr(slash + 1));
  }
  return r;
}

std::string download_script(const RemotePath& remote) {
  return "cd " + shell_quote(as_operand(remote.parent)) + " && tar czf - " + shell_quote(as_operand(remote.base)) +
         " 2>/dev/null | base64 2>/dev/null";
}

std::string upload_script(std::string_view remote, std::string_view archive_base64) {
  const std::string dir = shell_quote(as_operand(remote));
  return "mkdir -p " + dir + " && printf '%s' " + shell_quote(archive_base64) + " | base64 -d | tar xzf - -C " + dir;
}

std::string cp_temp_name(std::string_view remote, std::string_view id) {
  std::string dir(remote);
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir.push_back('/');
  return dir + ".kiv-cp-" + std::string(id) + ".tgz";
}

PieceScripts piece_scripts(std::string_view remote, std::string_view temp) {
  PieceScripts s;
  s.dir = shell_quote(as_operand(remote));
  s.temp = shell_quote(as_operand(temp));
  // set -C: the temporary file is made new, never taken over.
  s.start = "mkdir -p " + s.dir + " && (set -C && : > " + s.temp + ") && echo " + std::string(CP_READY);
  s.remove = "rm -f " + s.temp;
  return s;
}

std::string piece_script(std::string_view temp) {
  return "for p in \"$@\"; do printf '%s' \"$p\"; done | base64 -d >> " + shell_quote(as_operand(temp)) + " && echo " +
         std::string(CP_PIECE_OK);
}

std::string finish_script(const PieceScripts& s, std::size_t size, std::uint32_t cksum) {
  const std::string want = std::to_string(cksum) + " " + std::to_string(size);
  return "set -- $(cksum < " + s.temp + "); if [ \"$1 $2\" != '" + want + "' ]; then echo \"received: $1 $2\"; rm -f " +
         s.temp + "; exit 1; fi; tar xzf " + s.temp + " -C " + s.dir + "; r=$?; rm -f " + s.temp +
         "; [ $r = 0 ] && echo " + std::string(CP_DONE);
}

std::uint32_t posix_cksum(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  const auto add = [&](unsigned char b) { crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF]; };
  for (const char c : bytes) add(static_cast<unsigned char>(c));
  for (std::uint64_t n = bytes.size(); n; n >>= 8) add(static_cast<unsigned char>(n & 0xFF));
  return ~crc;
}

std::string render_cp_progress(std::string_view where, std::size_t done, std::size_t total) {
  const int pct = total ? static_cast<int>(done * 100 / total) : 100;
  return "Copying " + _fmt_size(static_cast<std::int64_t>(done)) + " of " + _fmt_size(static_cast<std::int64_t>(total)) +
         " to " + safe_text(where) + "... " + std::to_string(pct) + "%";
}

std::string normalised_local(std::string_view path) {
  if (path.empty()) return std::string();
  std::string n = fs::path(path).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

void cmd_cp(const CpOptions& o, Deps& deps) {
  const CpArg src = _parse_cp_arg(o.src);
  const CpArg dst = _parse_cp_arg(o.dst);
  const ExtractLimits limits = extract_limits(deps, o.limits);
  if (src.agent && dst.agent) fail_plain(deps.io, "Error: cannot copy from one agent to another directly.");
  if (!src.agent && !dst.agent)
    fail_plain(deps.io, "Error: one of src or dst must be an agent reference (agent:path).");
  if (src.agent) {
    copy_from_agent(deps, *src.agent, src.path, dst.path, o.ns, limits);
  } else {
    copy_to_agent(deps, src.path, *dst.agent, dst.path, o.ns);
  }
}

}  // namespace kiv
