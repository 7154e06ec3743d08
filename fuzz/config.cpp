// The configuration file: arbitrary bytes as ~/.kiv/config.json under a home
// folder of the target's own, read as every command reads it. A file that is
// not a configuration ends the command with one error line; one that is
// reads, writes and reads back as the same tree.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/config.hpp"
#include "fuzz_support.hpp"
#include "util/env.hpp"
#include "util/exit.hpp"
#include "util/io.hpp"
#include "util/json_value.hpp"

using namespace kiv;

namespace {

class NoHttp final : public HttpClient {
 public:
  std::unique_ptr<HttpStream> open(const HttpRequest&) override { std::abort(); }  // reading the config sends nothing
};

// A home folder of the target's own, removed at exit.
struct TempHome {
  std::string dir;
  TempHome() {
    // Memory-backed when there is such a folder: every write is synced.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    dir = base + "/kiv-fuzz-config.XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    std::filesystem::create_directory(dir + "/.kiv");
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
};

const std::string& home() {
  static const TempHome h;
  return h.dir;
}

void check_error_only(StringIo& io) {
  FUZZ_CHECK(io.out_text().empty(), "reading the config wrote to standard output", io.out_text(), 0);
  const std::string& err = io.err_text();
  FUZZ_CHECK(!err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1,
             "a config that cannot be used is not one error line", err, 0);
  fuzz::check_terminal_safe(std::string_view(err).substr(0, err.size() - 1), {.line_breaks = false, .tabs = false});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);
  MapEnv env({{"HOME", home()}});
  NoHttp http;
  {
    std::ofstream f(home() + "/.kiv/config.json", std::ios::binary | std::ios::trunc);
    f.write(in.data(), static_cast<std::streamsize>(in.size()));
  }

  StringIo io;
  Deps deps{io, http, env};
  JsonValue config;
  try {
    config = _load_config(deps);
  } catch (const ExitRequest& e) {
    FUZZ_CHECK(e.status == 1, "an unusable config does not end with status 1", in, 0);
    check_error_only(io);
    const auto tree = parse_value(in);
    FUZZ_CHECK(!tree || !tree->is_object(), "a config that is a JSON object was refused", in, 0);
    // Every command that needs a context says the same.
    StringIo io2;
    Deps deps2{io2, http, env};
    try {
      (void)_get_context(deps2, false);
      FUZZ_CHECK(false, "an unusable config gave a context", in, 0);
    } catch (const ExitRequest&) {
      check_error_only(io2);
    }
    return 0;
  }
  FUZZ_CHECK(config.is_object(), "the config read is not an object", in, 0);

  const Context ctx = _get_context(deps, false);
  try {
    (void)_get_context(deps, true);
  } catch (const ExitRequest& e) {
    FUZZ_CHECK(e.status == 1 && ctx.empty() && ctx.ns.empty(), "a context was read but is not active", in, 0);
  }
  (void)_url_to_context_name(ctx.url, ctx.ns);
  (void)normalise_url(ctx.url);

  // Written back, it reads as the same tree.
  _save_config(deps, config);
  const JsonValue again = _load_config(deps);
  FUZZ_CHECK(again == config, "the config reads back changed after a write", json_output(config), 0);
  return 0;
}
