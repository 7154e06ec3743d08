#pragma once
// The platform's state between runs (kiv-sim --state DIR): one JSON
// document, DIR/state.json, replaced whole and atomically (a new file, synced,
// renamed over the old) after each change; the bodies of stored files beside
// it in DIR/files, the agents' folders in DIR/agents. One simulator at a time
// holds DIR (a lock on DIR/lock); its process id is in DIR/pid.
#include <filesystem>
#include <optional>
#include <string>

#include "state/world.hpp"

namespace kivsim {

// The state as a document, and back. Loading into a fresh World: sessions
// and evals that were under way come back ended ("interrupted").
Json world_to_json(const World& w);
void world_from_json(World& w, const Json& doc);

class StateDir {
 public:
  // Makes DIR (0700) when needed and takes its lock; throws
  // std::runtime_error when another simulator holds it or it cannot be used.
  explicit StateDir(std::filesystem::path dir);
  ~StateDir();
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The saved document, or nullopt for a new state. Throws when it is there
  // but unreadable: a state is never silently replaced by a fresh one.
  std::optional<Json> load() const;
  // With World::mu held. Skips the write when nothing changed since the last
  // one; throws std::runtime_error when it cannot be written.
  void save(const World& w);

 private:
  std::filesystem::path dir_;
  int lock_fd_ = -1;
  std::uint64_t saved_revision_ = ~std::uint64_t{0};
};

}  // namespace kivsim
