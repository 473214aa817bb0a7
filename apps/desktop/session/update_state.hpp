#pragma once
// What the session holds of the update check and the updater (system/update_commands.hpp,
// system/updater.hpp): where each looks, the updates the updater has found, and the one download or install
// that runs at a time.
//
// Threads: any. `check` and `updater` are held only for a copy or a replacement, `found` only to look up or
// add an update and to read or store its package; none is held during network or file work. `work` is held
// for a whole download or install, and the others only inside it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestro/engine/update.hpp"
#include "kestro/sys/guarded.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::session {

struct UpdaterSettings {
  // The feeds, in order; empty: the update check's feeds.
  std::array<std::string, 3> feeds;
  // The minisign public key (the key file in base64); empty: the build's key.
  std::string public_key;
  // The file an install replaces; empty: $APPIMAGE when set, else the running program.
  std::filesystem::path install_path;
  std::optional<std::filesystem::path> ca_file;  // tests only
  std::chrono::milliseconds feed_limit{8000};
  std::chrono::milliseconds download_limit{std::chrono::minutes(30)};
  std::uint64_t max_package_bytes = std::uint64_t{2} << 30;
};

// One update found by the updater's check, kept as long as the session.
struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<kestro::sys::TempDir> dir;  // holds the downloaded package, private to this user
  std::filesystem::path package;            // set once downloaded and verified
};

// The updates found so far, by the id their check answered.
struct FoundUpdates {
  std::map<std::uint32_t, std::shared_ptr<PendingUpdate>> pending;
  std::uint32_t next_id = 1;
};

struct UpdateState {
  // Where the update check looks; the application's feeds unless a test points it elsewhere.
  kestro::sys::Guarded<kestro::engine::update::CheckSettings> check;
  // Where the updater looks, with what key, and what it replaces.
  kestro::sys::Guarded<UpdaterSettings> updater;
  kestro::sys::Guarded<FoundUpdates> found;
  // Downloads and installs run one at a time.
  std::mutex work;
};

}  // namespace kestrova::session
