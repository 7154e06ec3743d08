#pragma once
// `kiv cp`: a file or a directory tree copied to or from an agent's
// container through the one-shot exec call, as a gzip-compressed tar archive
// in Base64 text.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// "agent:path" split at the first ":"; a local path (no ":", or nothing
// before it) has no agent.
struct CpArg {
  std::optional<std::string> agent;
  std::string path;
};
CpArg _parse_cp_arg(const std::string& text);

// One shell word in single quotes that stands for the text itself.
std::string shell_quote(std::string_view text);

// The remote side of a download: the path without trailing "/", its parent
// folder ("/" for a name directly below the root or without any "/") and its
// last component.
struct RemotePath {
  std::string path, parent, base;
};
RemotePath remote_path(std::string_view agent_path);

// The scripts that `sh -c` runs in the container.
std::string download_script(const RemotePath& remote);
std::string upload_script(std::string_view remote, std::string_view archive_base64);

// A local path as shown: no "." steps, no repeated or trailing "/".
std::string normalised_local(std::string_view path);

}  // namespace kiv
