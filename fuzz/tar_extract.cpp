// Extraction of the tar archive that `kiv cp` receives from an agent:
// arbitrary bytes as the archive (plain or gzip-compressed), extracted as a
// whole and as one named entry into a folder with links leading out of it
// already there. Whatever the archive holds, nothing is written outside the
// folder, and no link it leaves there leads out.
#include "commands/live/archive.hpp"
#include "fuzz_support.hpp"
#include "sandbox.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox box;
  const std::string_view in = fuzz::as_text(data, size);
  for (const std::string_view top : {"", "d"}) {
    box.reset();
    try {
      extract_tar_gz(in, box.dest(), top, [](const std::string&) {});
    } catch (const ArchiveError&) {
      // an archive that cannot be read, or a member that cannot be written
    }
    box.check(in);
  }
  return 0;
}
