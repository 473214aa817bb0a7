#pragma once
// The updater the front end drives through its "plugin:updater|…" calls: find a newer version in the update
// feeds, download its package, check the package's signature, and install it. Nothing is installed whose
// minisign signature (Ed25519) does not hold under the configured public key; without a key nothing is
// downloaded at all.
//
// Calls (arguments as a JSON object; every answer comes later, from the blocking pool):
//   "plugin:updater|check"                {}        -> null when the running version is the newest, else
//        {"id": n, "currentVersion": …, "version": …, "date": …, "body": …} (date and body "" when absent)
//   "plugin:updater|download"             {"id": n} -> null once the package is downloaded and its signature
//   holds "plugin:updater|install"              {"id": n} -> null once the downloaded package replaced the
//   program file "plugin:updater|download_and_install" {"id": n} -> both
// The feed is the update check's document; the updater reads "version", "notes", "pub_date" and, under
// "platforms" / "linux-x86_64", "url" and "signature" (the .minisig file's text, or its base64).
// The package is the program file itself (an AppImage): installing replaces the file at `install_path`
// atomically, with mode 0755; the front end then restarts the process.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.hpp"

namespace kestrova::system {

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

void set_updater_settings(UpdaterSettings settings);

// True for the names of the calls above.
bool is_updater_call(std::string_view name);

// Takes a "plugin:updater|…" call: false when `name` is none of them (the reply is untouched); otherwise the
// call is answered through `reply` once its work is done.
bool updater_call(std::string_view name, std::string args_json, ipc::Reply& reply);

}  // namespace kestrova::system
