// `kiv cp` against the fake platform, whose exec endpoint runs the command it
// is sent for real (sh, tar and base64 of this machine) inside a sandbox
// folder that stands for the agent's container: round trips of files and
// trees, the path rules, and archives from a hostile agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

using namespace expected;

// Every path below `root` with its content ("/" for a folder, "-> target"
// for a link), for comparing trees.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      all[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      all[rel] = "/";
    else
      all[rel] = read_file(it->path());
  }
  return all;
}

class Cp : public ::testing::Test {
 protected:
  Cp() {
    home.login(platform);
    platform.handler("POST", "/agents/a/exec", [this](const Request& req) { return run_in_box(req); });
    platform.allow_unused_routes();
  }
  // The agent's side: the words run as a container would run them, in the
  // sandbox, and the output comes back as the platform's exec answer.
  Response run_in_box(const Request& req) {
    const Json body = req.json();
    std::vector<std::string> words = body.at("command").get<std::vector<std::string>>();
    if (words.empty() || words[0] != "sh") return Response::json({{"detail", "unexpected command"}}, 400);
    scripts.push_back(words.size() > 2 ? words[2] : words.back());
    const auto r = run_process("/bin/sh", {words.begin() + 1, words.end()}, {.cwd = box.path()});
    return Response::json({{"output", r.out}});
  }

  RunResult cp(const std::string& src, const std::string& dst) { return run_kiv(home, {"cp", src, dst}); }
  // "a:" and a path in the sandbox.
  std::string remote(const std::string& rel) const { return "a:" + (box / rel).string(); }
  fs::path local(const std::string& rel) const { return home.path() / rel; }

  FakePlatform platform;
  KivHome home;
  TempDir box{"kiv-cp-agent-"};
  std::vector<std::string> scripts;
};

TEST_F(Cp, AFileToTheAgentLandsInsideTheRemoteFolder) {
  write_file(local("it's a note.txt"), "hello\n");
  const auto r = cp("it's a note.txt", remote("in/deep"));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "it's a note.txt → " + remote("in/deep") + "/\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(box / "in/deep/it's a note.txt"), "hello\n");
}

TEST_F(Cp, TreesRoundTripThroughTheAgent) {
  write_file(local("proj/a.txt"), "alpha");
  write_file(local("proj/sub/b c.bin"), std::string("\0\x01\xfe", 3));
  write_file(local("proj/sub/é.txt"), "accent");
  fs::create_directories(local("proj/empty"));
  fs::create_symlink("../a.txt", local("proj/sub/link"));

  const auto up = cp("./proj/", remote("w"));
  ASSERT_EQ(up.status, 0) << up;
  EXPECT_EQ(up.out, "./proj/ → " + remote("w") + "/\n");
  EXPECT_EQ(tree(box / "w/proj"), tree(local("proj")));

  // Back again, into an existing folder: it lands inside under its own name.
  fs::create_directories(local("back"));
  const auto down = cp(remote("w/proj/"), "./back/");
  ASSERT_EQ(down.status, 0) << down;
  EXPECT_EQ(down.out, remote("w/proj") + " → back/\n");
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(tree(local("back/proj")), tree(local("proj")));

  // To a new path: that path holds the folder's contents.
  const auto fresh = cp(remote("w/proj"), "./made/here");
  ASSERT_EQ(fresh.status, 0) << fresh;
  EXPECT_EQ(fresh.out, remote("w/proj") + " → made/here\n");
  EXPECT_EQ(tree(local("made/here")), tree(local("proj")));
}

TEST_F(Cp, AFileFromTheAgentUnderANewNameTouchesNothingElse) {
  write_file(box / "out/data.txt", "remote data");
  write_file(local("got/data.txt"), "mine");
  write_file(local("got/renamed.txt"), "old");
  const auto r = cp(remote("out/data.txt"), "got/renamed.txt");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, remote("out/data.txt") + " → got/renamed.txt\n");
  EXPECT_EQ(read_file(local("got/renamed.txt")), "remote data");
  EXPECT_EQ(read_file(local("got/data.txt")), "mine");
  EXPECT_EQ(tree(local("got")).size(), 2u);  // no temporary folder left behind
}

TEST_F(Cp, RemotePathsOfEveryShape) {
  // A relative path is the container's working folder's business.
  write_file(box / "rel/top.txt", "relative");
  const auto r1 = cp("a:rel/top.txt", "one.txt");
  ASSERT_EQ(r1.status, 0) << r1;
  EXPECT_EQ(read_file(local("one.txt")), "relative");
  EXPECT_EQ(scripts.back(), "cd 'rel' && tar czf - 'top.txt' 2>/dev/null | base64 2>/dev/null");
  // Without any "/" the name is taken from "/".
  const auto r0 = cp("a:kiv-no-such-entry", "zero.txt");
  EXPECT_EQ(r0.status, 1) << r0;
  EXPECT_EQ(scripts.back(), "cd '/' && tar czf - 'kiv-no-such-entry' 2>/dev/null | base64 2>/dev/null");
  write_file(box / "sp ace/q'uote/-dash", "odd");
  const auto r2 = cp(remote("sp ace/q'uote/-dash"), "odd");
  ASSERT_EQ(r2.status, 0) << r2;
  EXPECT_EQ(read_file(local("odd")), "odd");
}

TEST_F(Cp, AMissingRemotePathIsAnError) {
  for (const std::string dest : {"new.txt", "."}) {
    const auto r = cp(remote("nope"), dest);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RED + "Error: the archive from the agent holds no 'nope'. Check the remote path." + RESET + "\n");
  }
  EXPECT_FALSE(fs::exists(local("new.txt")));
}

// ── Copies larger than one argument ──────────────────────────────────────

// Bytes that gzip cannot shrink, so that the archive is as large as the file.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(Cp, ACopyLargerThanOneArgumentArrivesWholeInPieces) {
  // Linux refuses one argument over 128 KiB: the whole archive could never
  // travel inside the script.
  const std::string big = noise(1200 * 1024, 1);
  write_file(local("big/data.bin"), big);
  write_file(local("big/small.txt"), "small\n");
  const auto r = cp("big", remote("dest"));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "big → " + remote("dest") + "/\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tree(box / "dest/big"), tree(local("big")));
  // Several calls, each argument far below the limit, and no temporary file
  // left.
  const auto calls = platform.requests("/agents/a/exec");
  EXPECT_GT(calls.size(), 3u);
  for (const auto& c : calls) {
    for (const auto& word : c.json().at("command")) EXPECT_LT(word.get<std::string>().size(), 100u * 1024);
    EXPECT_LT(c.body.size(), 1024u * 1024);
  }
  EXPECT_EQ(tree(box / "dest").size(), tree(local("big")).size() + 1) << "only big/ and what it holds";
  EXPECT_NE(scripts.back().find("cksum"), std::string::npos);

  // A copy that fits keeps the one call of the script alone.
  platform.clear_requests();
  write_file(local("note.txt"), "note");
  ASSERT_EQ(cp("note.txt", remote("dest")).status, 0);
  ASSERT_EQ(platform.requests("/agents/a/exec").size(), 1u);
  EXPECT_EQ(read_file(box / "dest/note.txt"), "note");
}

TEST_F(Cp, AStepThatFailsEndsTheCopyAndTheTemporaryFileGoes) {
  write_file(local("big.bin"), noise(1200 * 1024, 2));
  // Each case spoils one kind of step; the container's shell does the rest.
  const struct {
    std::string what;
    std::function<std::optional<Response>(const std::string& script, int call)> spoil;
    std::string said;
  } cases[] = {
      {"the platform refuses a piece",
       [](const std::string& s, int piece) -> std::optional<Response> {
         if (s.rfind("for p", 0) == 0 && piece == 2) return Response::json({{"detail", "agent is gone"}}, 502);
         return std::nullopt;
       },
       RED + "Error: agent is gone" + RESET + "\n"},
      {"a piece is lost on the way",
       [](const std::string& s, int piece) -> std::optional<Response> {
         if (s.rfind("for p", 0) == 0 && piece == 2) return Response::json({{"output", "kiv-cp-piece\n"}});
         return std::nullopt;
       },
       "what arrived is not what was sent"},
      {"the container cannot write",
       [](const std::string& s, int) -> std::optional<Response> {
         if (s.rfind("for p", 0) == 0) return Response::json({{"output", "base64: write error: No space left\n"}});
         return std::nullopt;
       },
       "a piece of the archive could not be written"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    int pieces = 0;
    platform.handler("POST", "/agents/a/exec", [&](const Request& req) {
      const std::string script = req.json().at("command").at(2).get<std::string>();
      seen.push_back(script);
      if (script.rfind("for p", 0) == 0) ++pieces;
      if (auto spoilt = c.spoil(script, pieces)) return *spoilt;
      return run_in_box(req);
    });
    const auto r = cp("big.bin", remote("in"));
    EXPECT_EQ(r.status, 1) << c.what << r;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << r;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind("rm -f ", 0), 0u) << c.what << ": " << seen.back();
    EXPECT_EQ(tree(box / "in"), (std::map<std::string, std::string>{})) << c.what;
  }
}

TEST_F(Cp, ADecompressionBombFromTheAgentIsStoppedAndRemoved) {
  // 64 MiB of zeros: about 64 KB once compressed.
  const fs::path stage = box / "stage";
  fs::create_directories(stage / "x");
  const auto made = run_process("/bin/sh", {"-c", "head -c 67108864 /dev/zero > x/zero && echo small > x/a && "
                                                 "tar czf - x | base64"},
                                {.cwd = stage});
  ASSERT_EQ(made.status, 0) << made;
  platform.json("POST", "/agents/evil/exec", {{"output", made.out}});
  fs::create_directories(local("dl"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cp", "evil:/srv/x", "dl", "--max-size", "1M"},
                                               std::vector<std::string>{"cp", "evil:/srv/x", "new", "--max-files", "2"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const bool bytes = args[3] == "--max-size";
    EXPECT_EQ(r.err, RED + "Error: the archive from the agent " +
                         (bytes ? "would write more than 1048576 bytes" : "holds more than 2 members") +
                         ": stopped, and what it wrote is removed (" + args[3] + " raises the cap)." + RESET + "\n")
        << r;
  }
  EXPECT_TRUE(fs::is_empty(local("dl")));
  EXPECT_FALSE(fs::exists(local("new")));
  const auto bad = run_kiv(home, {"cp", "evil:/srv/x", "dl", "--max-size", "lots"});
  EXPECT_EQ(bad.status, 2) << bad;
}

// ── A hostile agent ──────────────────────────────────────────────────────

// An agent that answers every copy with an archive of its own making: GNU tar
// renames the members of a staging folder to names no honest archive holds.
std::string hostile_base64(const fs::path& stage, const fs::path& victim) {
  fs::create_directories(stage);
  const std::string script =
      "echo fine > ok && echo owned > abs && echo owned > dots && echo owned > bashrc && ln -s ../../.. esc && "
      "mkfifo pipe && tar -czf - -P --transform='s,^ok$,x/ok.txt,S' --transform='s,^abs$," +
      victim.string() +
      ",S' --transform='s,^dots$,x/../../../victim.txt,S' --transform='s,^bashrc$,.bashrc,S' "
      "--transform='s,^esc$,x/esc,S' --transform='s,^pipe$,x/pipe,S' ok abs dots bashrc esc pipe | base64";
  const auto r = run_process("/bin/sh", {"-c", script}, {.cwd = stage});
  EXPECT_EQ(r.status, 0) << r;
  return r.out;
}

TEST_F(Cp, AHostileArchiveWritesNothingOutsideTheDestination) {
  const fs::path victim = box / "victim.txt";
  write_file(victim, "keep");
  write_file(local("dl/.bashrc"), "mine");
  platform.json("POST", "/agents/evil/exec", {{"output", hostile_base64(box / "stage", victim)}});
  const auto r = run_kiv(home, {"cp", "evil:/srv/x", "dl"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "evil:/srv/x → dl/\n");
  EXPECT_EQ(r.err, "Warning: skipped '" + victim.string() + "': absolute name\n" +
                       "Warning: skipped 'x/../../../victim.txt': '..' in its name\n" +
                       "Warning: skipped '.bashrc': outside the copied entry\n" +
                       "Warning: skipped 'x/pipe': device, fifo or socket\n" +
                       "Warning: skipped 'x/esc': link to ../../.. leaves the destination\n");
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists((local("dl") / "x/../../../victim.txt").lexically_normal()));
  EXPECT_EQ(read_file(local("dl/.bashrc")), "mine");
  EXPECT_EQ(tree(local("dl")),
            (std::map<std::string, std::string>{{".bashrc", "mine"}, {"x", "/"}, {"x/ok.txt", "fine\n"}}));
}

}  // namespace
}  // namespace kivtest
