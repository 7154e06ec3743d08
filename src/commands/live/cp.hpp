#pragma once
// `kiv cp`: a file or a directory tree copied to or from an agent's
// container through the one-shot exec call, as a gzip-compressed tar archive
// in Base64 text.
#include <cstdint>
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

// A copy to an agent too large for one call, in steps; each step's script
// ends by printing its marker once it has done its work.
inline constexpr std::string_view CP_READY = "kiv-cp-ready";
inline constexpr std::string_view CP_PIECE_OK = "kiv-cp-piece";
inline constexpr std::string_view CP_DONE = "kiv-cp-done";
// The temporary file beside the copy's destination, `id` making it unique.
std::string cp_temp_name(std::string_view remote, std::string_view id);
struct PieceScripts {
  std::string dir, temp;  // as shell words
  std::string start;      // the destination folder and an empty temporary file
  std::string remove;     // the temporary file removed
};
PieceScripts piece_scripts(std::string_view remote, std::string_view temp);
// The pieces of Base64 text given as the script's arguments (each a
// multiple of 4 characters but the last), decoded onto the end of the
// temporary file.
std::string piece_script(std::string_view temp);
// The file's size and checksum compared with what was sent, then unpacked
// and removed.
std::string finish_script(const PieceScripts& s, std::size_t size, std::uint32_t cksum);
// The checksum that POSIX `cksum` prints for these bytes.
std::uint32_t posix_cksum(std::string_view bytes);
// "Copying {done} of {total} to {where}... {n}%" (sizes as _fmt_size).
std::string render_cp_progress(std::string_view where, std::size_t done, std::size_t total);

// A local path as shown: no "." steps, no repeated or trailing "/".
std::string normalised_local(std::string_view path);

}  // namespace kiv
