#pragma once
// Writing what an archive or the platform hands over into a folder the user
// named, under one set of rules for every command that does it (`kiv cp`
// from an agent, skill downloads, memory exports):
//
//   - nothing is written outside the folder: absolute names, ".." steps and
//     links whose target leaves the folder are refused;
//   - nothing is written through a link: a link met on the way to a member
//     refuses the member, and a link at a member's own place is replaced,
//     never followed;
//   - a file that existed before the extraction is replaced only when the
//     rules allow it; otherwise it is kept (the same bytes count as written);
//   - one extraction writes at most so many bytes and members: on reaching a
//     cap it stops and removes what it wrote;
//   - a replaced file changes only once the whole extraction went through, so
//     a failure leaves the folder as it was, less nothing and plus nothing.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Far above any real copy or skill, far below what fills a disk.
inline constexpr std::uint64_t EXTRACT_MAX_BYTES = std::uint64_t{16} << 30;
inline constexpr std::uint64_t EXTRACT_MAX_MEMBERS = 1'000'000;

struct ExtractLimits {
  std::uint64_t max_bytes = EXTRACT_MAX_BYTES;
  std::uint64_t max_members = EXTRACT_MAX_MEMBERS;
};

struct ExtractRules {
  // Only the member named so and what lies below it is taken; empty: all.
  std::string top;
  // Links are made as links (checked to stay inside); otherwise a link
  // member that stays inside becomes a file holding its target's text.
  bool make_links = false;
  // New files get the member's permission bits (never set-id bits, always
  // under the umask); otherwise the usual mode of a new file.
  bool apply_modes = false;
  // Files that were there before may be replaced.
  bool replace = true;
  ExtractLimits limits;
};

// Why a member was not written: a name or link the rules refuse, or a file
// that was there before and is kept.
enum class Skip { Refused, Kept };
using SkipFn = std::function<void(std::string_view member, Skip why, const std::string& reason)>;

// An archive that cannot be read or a file that cannot be written; what was
// written is removed again by then.
struct ExtractError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A cap was reached; `bytes` tells which one.
struct ExtractCapError : ExtractError {
  ExtractCapError(const std::string& what, bool bytes_cap) : ExtractError(what), bytes(bytes_cap) {}
  bool bytes;
};

// One extraction into `dest` (an existing folder; a link given as the folder
// is followed, as the user named it). Members come one by one; the
// extraction is undone unless finish() is reached.
class SafeExtraction {
 public:
  SafeExtraction(std::filesystem::path dest, ExtractRules rules, SkipFn skip);
  ~SafeExtraction();
  SafeExtraction(const SafeExtraction&) = delete;
  SafeExtraction& operator=(const SafeExtraction&) = delete;

  // Counts one member toward the cap (every member an archive holds, written
  // or not).
  void count_member();

  void folder(std::string_view name);
  // `next` hands out the member's bytes block by block and gives false at
  // its end.
  void file(std::string_view name, const std::function<bool(std::string_view& block)>& next, mode_t mode = 0644);
  void file_bytes(std::string_view name, std::string_view bytes) {
    bool given = false;
    file(name, [&](std::string_view& b) {
      if (given) return false;
      given = true;
      b = bytes;
      return true;
    });
  }
  void link(std::string_view name, std::string_view target, bool hard);

  // Makes the links, puts replaced files in place; gives the number of
  // members written (a kept file with the same bytes counts).
  std::size_t finish();
  // Removes every file, link and folder this extraction made.
  void undo();

  std::size_t kept() const { return kept_; }
  std::uint64_t bytes_written() const { return bytes_; }

 private:
  struct Deferred {
    std::vector<std::string> parts;
    std::string shown, target;
    bool hard = false;
  };
  std::optional<std::vector<std::string>> accept(std::string_view name);
  bool ensure_folders(const std::vector<std::string>& parts, std::size_t count, std::string_view shown);
  std::filesystem::path at(const std::vector<std::string>& parts, std::size_t n) const;
  bool same_bytes(const std::filesystem::path& file, const std::function<bool(std::string_view&)>& next);
  void add_bytes(std::uint64_t n);
  void make_link(const Deferred& d, std::vector<const Deferred*>& made);
  bool link_stays_inside(const std::vector<std::string>& link) const;

  std::filesystem::path dest_;
  ExtractRules rules_;
  std::vector<std::string> top_;
  SkipFn skip_;
  mode_t umask_ = 022;
  bool done_ = false;
  std::uint64_t members_ = 0, bytes_ = 0;
  std::size_t written_ = 0, kept_ = 0;
  // What this extraction made, in order, so that undo() can take it back.
  std::vector<std::filesystem::path> made_;
  std::set<std::string> own_files_;  // relative names of files written here
  // Replacements: the new bytes beside the old file until finish().
  std::map<std::string, std::filesystem::path> pending_;
  std::vector<Deferred> links_;
};

enum class ArchiveKind { TarGz, Zip };

// The whole archive in `bytes` extracted under the rules. Throws
// ExtractError (ExtractCapError at a cap) with nothing left behind.
std::size_t extract_archive(std::string_view bytes, ArchiveKind kind, const std::filesystem::path& dest,
                            const ExtractRules& rules, const SkipFn& skip, std::size_t* kept = nullptr);

// The options that raise the caps, as every extracting command offers them.
class Cmd;
struct Deps;
struct ExtractLimitOptions {
  std::optional<std::string> max_size;   // --max-size
  std::optional<std::string> max_files;  // --max-files
};
void add_extract_limit_options(Cmd& c, ExtractLimitOptions& o);
// The caps the options ask for; a value that is not a count is a usage
// error (status 2).
ExtractLimits extract_limits(Deps& deps, const ExtractLimitOptions& o);
// "{what} would write more than N bytes: stopped, and what it wrote is
// removed (--max-size raises the cap)."
std::string cap_reached(const ExtractCapError& e, std::string_view what);

// A byte count as the caps' options take it: digits with an optional K, M,
// G or T (powers of 1024); nothing when it is not one.
std::optional<std::uint64_t> parse_byte_count(std::string_view text);

}  // namespace kiv
