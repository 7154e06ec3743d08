#include "commands/live/cp.hpp"

#include <stdlib.h>

#include <filesystem>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/live/archive.hpp"
#include "commands/live/register.hpp"
#include "util/base64.hpp"
#include "util/json_value.hpp"
#include "util/text.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr long CP_TIMEOUT = 300;

// This command's own messages carry no colour.
[[noreturn]] void cp_fail(Deps& deps, std::string_view message) {
  deps.io.errln("Error: " + std::string(message));
  throw ExitRequest{1};
}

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

void copy_from_agent(Deps& deps, const std::string& agent, const std::string& agent_path, const std::string& local,
                     const std::optional<std::string>& ns) {
  const RemotePath remote = remote_path(agent_path);
  if (remote.base == "..") cp_fail(deps, "cannot copy '" + remote.path + "': name the file or folder itself.");
  const std::string path = ApiPath("/agents").name(agent).lit("/exec").ns(ns);
  const JsonValue body = exec_body(download_script(remote));
  const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = CP_TIMEOUT});
  const Json root = answer.root();
  const std::string text = strip(has(root, "stdout") ? str(root, "stdout") : str(root, "output"));
  if (text.empty()) cp_fail(deps, "no output from agent. Check the remote path.");
  std::string reason;
  const auto archive = base64_decode(text, reason);
  if (!archive) cp_fail(deps, "failed to decode response: " + reason);

  const Warn warn = [&](const std::string& message) { deps.io.errln("Warning: " + safe_text(message)); };
  const std::string shown_local = normalised_local(local);
  try {
    const fs::path dest(local);
    // tar writes an empty archive for a path that is not there.
    const auto nothing = [&] {
      return ArchiveError("the archive from the agent holds no '" + remote.base + "'. Check the remote path.");
    };
    if (fs::is_directory(dest)) {
      if (extract_tar_gz(*archive, dest, remote.base, warn) == 0) throw nothing();
      const std::string folder = shown_local.empty() || shown_local.back() == '/' ? shown_local : shown_local + "/";
      deps.io.outln(agent + ":" + remote.path + " → " + folder);
      return;
    }
    fs::path parent = dest.parent_path();
    if (parent.empty()) parent = ".";
    fs::create_directories(parent);
    TempDir tmp(parent);
    const std::size_t written = extract_tar_gz(*archive, tmp.path(), remote.base, warn);
    const bool whole = remote.base.empty() || remote.base == ".";
    const fs::path entry = whole ? tmp.path() : tmp.path() / remote.base;
    std::error_code ec;
    if (written == 0 || !fs::exists(fs::symlink_status(entry, ec))) throw nothing();
    const auto there = fs::symlink_status(dest, ec);
    if (fs::exists(there) && !fs::is_directory(there)) fs::remove(dest);  // a file in the way is replaced
    fs::rename(entry, dest);
    deps.io.outln(agent + ":" + remote.path + " → " + shown_local);
  } catch (const ArchiveError& e) {
    fail(deps, safe_text(e.what()));
  } catch (const fs::filesystem_error& e) {
    fail(deps, "cannot write " + safe_text(e.path1().string()) + ": " + e.code().message());
  }
}

void copy_to_agent(Deps& deps, const std::string& src, const std::string& agent, const std::string& remote,
                   const std::optional<std::string>& ns) {
  std::error_code ec;
  if (!fs::exists(fs::path(src), ec)) cp_fail(deps, "local path '" + src + "' does not exist.");
  const std::string path = ApiPath("/agents").name(agent).lit("/exec").ns(ns);
  std::string top = fs::path(src).lexically_normal().filename().string();
  if (top.empty() || top == "." || top == "..")
    top = fs::absolute(fs::path(src)).lexically_normal().filename().string();
  if (top.empty() || top == "." || top == "..") {
    top = fs::absolute(fs::path(src)).lexically_normal().parent_path().filename().string();
  }
  if (top.empty()) cp_fail(deps, "cannot copy '" + src + "': name a file or folder below the root.");

  const Warn warn = [&](const std::string& message) { deps.io.errln("Warning: " + safe_text(message)); };
  std::string archive;
  try {
    archive = pack_tar_gz(fs::path(src), top, warn);
  } catch (const ArchiveError& e) {
    fail(deps, safe_text(e.what()));
  }
  const JsonValue body = exec_body(upload_script(remote, base64_encode(archive)));
  archive.clear();
  api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = CP_TIMEOUT});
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

std::string normalised_local(std::string_view path) {
  if (path.empty()) return std::string();
  std::string n = fs::path(path).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

void cmd_cp(const CpOptions& o, Deps& deps) {
  const CpArg src = _parse_cp_arg(o.src);
  const CpArg dst = _parse_cp_arg(o.dst);
  if (src.agent && dst.agent) cp_fail(deps, "cannot copy from one agent to another directly.");
  if (!src.agent && !dst.agent) cp_fail(deps, "one of src or dst must be an agent reference (agent:path).");
  if (src.agent) {
    copy_from_agent(deps, *src.agent, src.path, dst.path, o.ns);
  } else {
    copy_to_agent(deps, src.path, *dst.agent, dst.path, o.ns);
  }
}

}  // namespace kiv
