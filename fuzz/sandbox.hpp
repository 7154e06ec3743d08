#pragma once
// A folder to extract archives into, laid out afresh for every input, with
// what an extraction must never touch around it:
//
//   box/dest/            the target folder
//   box/dest/out  ->  ../outside   links already there, leading out
//   box/dest/up   ->  ..
//   box/outside/         must stay empty
//   box/secret           must keep its bytes
//
// check() fails the input when anything outside dest changed or a link that
// the extraction made leads out of dest.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"

namespace kiv::fuzz {

class Sandbox {
 public:
  Sandbox() {
    // Memory-backed when there is such a folder.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/kiv-fuzz-extract.XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    root_ = dir;
    box_ = root_ / "box";
    dest_ = box_ / "dest";
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& dest() const { return dest_; }

  void reset() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(box_, ec);
    fs::create_directories(dest_);
    fs::create_directory(box_ / "outside");
    std::ofstream(box_ / "secret") << SECRET;
    fs::create_directory_symlink("../outside", dest_ / "out");
    fs::create_directory_symlink("..", dest_ / "up");
  }

  void check(std::string_view input) const {
    namespace fs = std::filesystem;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(box_)) names.insert(e.path().filename().string());
    FUZZ_CHECK((names == std::set<std::string>{"dest", "outside", "secret"}), "something was written beside the target folder", input, 0);
    FUZZ_CHECK(fs::is_empty(box_ / "outside"), "something was written through a link into another folder", input, 0);
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(box_ / "secret")), "a file beside the target folder was replaced", input, 0);
    std::ifstream in(box_ / "secret");
    std::stringstream bytes;
    bytes << in.rdbuf();
    FUZZ_CHECK(bytes.str() == SECRET, "a file beside the target folder was written", input, 0);

    const fs::path inside = fs::canonical(dest_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) continue;
      const fs::path rel = it->path().lexically_relative(dest_);
      const fs::path target = fs::read_symlink(it->path());
      if ((rel == "out" && target == "../outside") || (rel == "up" && target == "..")) continue;  // ours
      const fs::path leads = fs::weakly_canonical(it->path(), ec);
      if (ec) continue;  // a loop of links leads nowhere
      const auto [end, _] = std::mismatch(inside.begin(), inside.end(), leads.begin(), leads.end());
      FUZZ_CHECK(end == inside.end(), "a link made by the extraction leads out of the target folder", input, 0);
      on_link_(rel);
    }
  }

  // Called with each link the extraction made (a format that never makes
  // links fails here).
  template <class F>
  void on_link(F f) { on_link_ = f; }

 private:
  static constexpr const char* SECRET = "the user's own file\n";
  std::filesystem::path root_, box_, dest_;
  std::function<void(const std::filesystem::path&)> on_link_ = [](const std::filesystem::path&) {};
};

}  // namespace kiv::fuzz
