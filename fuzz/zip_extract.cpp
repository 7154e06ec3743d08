// Extraction of a skill's ZIP archive as the platform sends it: arbitrary
// bytes as the archive, extracted into a folder with links leading out of it
// already there. Whatever the archive holds, nothing is written outside the
// folder, no link is made (a stored link becomes a file holding its target),
// and what is skipped is said in one terminal-safe line each.
#include "commands/content/local_files.hpp"
#include "commands/content/skill_archive.hpp"
#include "fuzz_support.hpp"
#include "sandbox.hpp"
#include "util/io.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Sandbox box;
  const std::string_view in = fuzz::as_text(data, size);
  box.reset();
  box.on_link([&](const std::filesystem::path&) { FUZZ_CHECK(false, "the extraction made a link", in, 0); });
  StringIo io;
  try {
    extract_zip(in, box.dest().string(), io);
  } catch (const ZipError&) {
    // not a ZIP archive that reads to its end
  } catch (const LocalFileError&) {
    // a member that cannot be written
  }
  box.check(in);
  const std::string& err = io.err_text();
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t nl = err.find('\n', start);
    FUZZ_CHECK(nl != std::string::npos, "a warning without its line end", err, start);
    const std::string_view line = std::string_view(err).substr(start, nl - start);
    FUZZ_CHECK(line.starts_with("Skipping suspicious path: "), "an unexpected line on standard error", line, 0);
    fuzz::check_terminal_safe(line, {.line_breaks = false, .tabs = false, .colours = false});
    start = nl + 1;
  }
  return 0;
}
