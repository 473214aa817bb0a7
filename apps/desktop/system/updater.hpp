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
// atomically, with mode 0755; the front end then restarts the process. What the updater keeps between calls
// is the session's (`session.updates`, session/update_state.hpp).

#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "ipc/dispatcher.hpp"
#include "session/update_state.hpp"

namespace kestrova::system {

using session::UpdaterSettings;

// Where the session's updater looks, with what key, and what it replaces. Any thread.
void set_updater_settings(AppSession& session, UpdaterSettings settings);

// True for the names of the calls above.
bool is_updater_call(std::string_view name);

// Takes a "plugin:updater|…" call for `session`: false when `name` is none of them (the reply is untouched);
// otherwise the call is answered through `reply` once its work is done. The work holds the session while it
// runs; the updates a check finds are the session's, and a download or install names one of them by its id.
bool updater_call(AppSession& session, std::string_view name, std::string args_json, ipc::Reply& reply);

}  // namespace kestrova::system
