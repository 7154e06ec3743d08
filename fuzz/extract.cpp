// The one extraction of archives from the outside (the tar archive of a copy
// from an agent, a skill's ZIP archive): arbitrary bytes read as either
// format, extracted as a whole and as one named entry, replacing files or
// keeping them, into a folder with links leading out of it already there.
// Whatever the archive holds, nothing is written outside the folder, no link
// it leaves there leads out (and a ZIP archive makes none), a kept file keeps
// its bytes, what is skipped can be shown on a terminal, and an extraction
// stopped at a cap leaves the folder as it found it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/common/safe_extract.hpp"
#include "fuzz_support.hpp"
#include "sandbox.hpp"
#include "util/text.hpp"

using namespace kiv;

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox box;
  const std::string_view in = fuzz::as_text(data, size);
  const SkipFn skip = [&](std::string_view member, Skip, const std::string& reason) {
    fuzz::check_terminal_safe(safe_text(member) + ": " + safe_text(reason),
                              {.line_breaks = false, .tabs = false, .colours = false});
  };
  struct Run {
    ArchiveKind kind;
    const char* top;
    bool replace;
    bool tiny_caps;
  };
  static constexpr Run runs[] = {
      {ArchiveKind::TarGz, "", true, false}, {ArchiveKind::TarGz, "d", false, false},
      {ArchiveKind::Zip, "", true, false},   {ArchiveKind::Zip, "", false, false},
      {ArchiveKind::TarGz, "", true, true},  {ArchiveKind::Zip, "", true, true},
  };
  for (const Run& run : runs) {
    box.reset();
    const std::filesystem::path kept = box.dest() / "keep.txt";
    const std::filesystem::path kept_in = box.dest() / "d" / "keep.txt";
    std::filesystem::create_directories(kept_in.parent_path());
    std::ofstream(kept) << "mine";
    std::ofstream(kept_in) << "mine";
    const bool zip = run.kind == ArchiveKind::Zip;
    box.on_link([&](const std::filesystem::path&) { FUZZ_CHECK(!zip, "a ZIP extraction made a link", in, 0); });
    ExtractRules rules{.top = run.top, .make_links = !zip, .apply_modes = !zip, .replace = run.replace};
    if (run.tiny_caps) rules.limits = {.max_bytes = 64, .max_members = 3};
    bool capped = false;
    try {
      extract_archive(in, run.kind, box.dest(), rules, skip);
    } catch (const ExtractCapError&) {
      capped = true;
    } catch (const ExtractError&) {
      // an archive that cannot be read, or a member that cannot be written
    }
    box.check(in);
    if (!run.replace) {
      FUZZ_CHECK(read(kept) == "mine" && read(kept_in) == "mine", "a file that was there was replaced", in, 0);
    }
    if (capped) {
      std::set<std::string> names;
      for (const auto& e : std::filesystem::recursive_directory_iterator(box.dest())) {
        names.insert(e.path().lexically_relative(box.dest()).string());
      }
      FUZZ_CHECK((names == std::set<std::string>{"keep.txt", "d", "d/keep.txt", "out", "up"}),
                 "an extraction stopped at a cap left something behind", in, 0);
    }
  }
  return 0;
}
