// kiv_gen_docs: writes what the build installs beside kiv from kiv's own
// command tree: the manual page, and the shell completion scripts.
//
//   kiv_gen_docs man OUT            the manual page kiv(1)
//   kiv_gen_docs bash|zsh|fish OUT  a completion script
//
// The page's date is SOURCE_DATE_EPOCH's when that is set (a reproducible
// build), else today's.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "cli/completion.hpp"
#include "cli/manual.hpp"
#include "cli/tree.hpp"
#include "commands/common/banner.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace {

// The tree is only read here: no handler runs, so nothing may go out.
class NoNetwork final : public kiv::HttpClient {
 public:
  std::unique_ptr<kiv::HttpStream> open(const kiv::HttpRequest&) override {
    throw kiv::HttpError("no network while writing the documentation");
  }
};

std::string page_date() {
  std::time_t t = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) t = std::strtoll(epoch, nullptr, 10);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kiv_gen_docs man|bash|zsh|fish OUT\n";
    return 2;
  }
  const std::string what = argv[1];
  std::string text;
  if (what == "man") {
    kiv::StringIo io;
    NoNetwork http;
    kiv::MapEnv env;
    kiv::Deps deps{io, http, env};
    kiv::CommandLine line(kiv::KIV_DESCRIPTION, "kiv");
    kiv::Cmd root = line.root();
    kiv::CommandTable commands;
    kiv::build_tree(root, commands, deps);
    text = kiv::render_manual(line.describe(), {.version = kiv::KIV_VERSION, .date = page_date()});
  } else {
    text = kiv::completion_script(what);
    if (text.empty()) {
      std::cerr << "kiv_gen_docs: unknown output '" << what << "'\n";
      return 2;
    }
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "kiv_gen_docs: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
