/*
 * Keeps a kiv configuration inside a temporary home folder and lets tests read, replace or extend
 * it. Both login overloads end in one read-modify-write: the current JSON is loaded, repaired
 * where its shape is wrong, given the context and written back whole. Nothing is cached, so each
 * read sees what a program under test has written meanwhile.
 */
#include "support/home.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_platform.hpp"

namespace kivtest {

namespace fs = std::filesystem;

KivHome::KivHome() : dir_("kiv-home-") {}

fs::path KivHome::config_path() const { return path() / ".kiv" / "config.json"; }

bool KivHome::has_config() const { return fs::exists(config_path()); }

std::string KivHome::config_text() const { return has_config() ? read_file(config_path()) : ""; }

// A missing file gives empty text, which does not parse either, so it also records a failure and
// returns null.
nlohmann::ordered_json KivHome::config() const {
  std::string text = config_text();
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << config_path() << " is not JSON (" << e.what() << "):\n" << text;
    return nullptr;
  }
}

void KivHome::write_config(const nlohmann::ordered_json& config) const {
  fs::path dir = config_path().parent_path();
  fs::create_directories(dir);
  // replace sets exactly these bits, whatever mode the umask or an earlier run left.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(config_path(), std::ios::binary | std::ios::trunc) << config.dump(2);
  fs::permissions(config_path(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
}

void KivHome::login(const std::string& url, const std::string& token, const std::string& ns,
                    const std::string& name) const {
  nlohmann::ordered_json config = has_config() ? this->config() : nlohmann::ordered_json::object();
  // Null from an unparsable file, or JSON such as an array, is dropped here, because the keyed
  // access below needs an object.
  if (!config.is_object()) config = nlohmann::ordered_json::object();
  if (!config.contains("version")) config["version"] = 1;
  if (!config.contains("contexts") || !config["contexts"].is_object())
    config["contexts"] = nlohmann::ordered_json::object();
  config["contexts"][name] = {{"url", url}, {"token", token}, {"namespace", ns}};
  config["currentContext"] = name;
  write_config(config);
}

void KivHome::login(const FakePlatform& platform, const std::string& token, const std::string& ns,
                    const std::string& name) const {
  login(platform.url(), token, ns, name);
}

}  // namespace kivtest
