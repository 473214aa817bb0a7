#pragma once
// AppSession: the one object that holds the running studio's live state between commands.
//
// The dispatcher hands every command that takes the session the session the call was dispatched against
// (`invoke(session, …)`); threads that outlive a call (the live stream's monitor) keep a weak reference. The
// program builds one session at start-up and registers it (`register_session`): the window's bridge
// dispatches against it, the global-shortcut handlers and the exit handler use it, and it is never replaced
// nor torn down while the process runs. A test makes a fresh session of its own (`make_shared`) and
// dispatches against it.
//
// Threads: any. The session's services are replaced only before anything runs against the session. Each
// feature keeps its part in a state struct of its own (recording, streaming, preview, iso, the screens, the
// sign-in, the deep links, the global shortcuts, the updates, the take media server); the session holds them
// beside the studio state and the library folder. Each changing
// part sits behind its own kestro::sys::Guarded mutex or is a single atomic value; the lock order is listed
// once, in app/lock_order.hpp.
//
// Poisoned locks: a failure that unwinds out of a held lock marks that lock poisoned for good. What a user
// does with the mark:
//   - the default, for a command that needs the lock for its answer: refuse with kestro::sys::POISONED_LOCK
//     ("poisoned lock: another task failed inside") through `lock_field`;
//   - `library_of` ignores the mark and reads the path;
//   - the layout acknowledgement (`note_layout_seen`), the clearing of the two pending preview items
//     (`clear_pending_preview`) and the stopping of the preview (`take_preview`) skip their change silently;
//   - `source_locked` treats a poisoned `state` as not recording and a poisoned `iso.slot` as no
//     iso session.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/session_fwd.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/guarded.hpp"
#include "session/iso_state.hpp"
#include "session/link_state.hpp"
#include "session/preview_state.hpp"
#include "session/recording_state.hpp"
#include "session/services.hpp"
#include "session/session_state.hpp"
#include "session/shortcut_state.hpp"
#include "session/sign_in_state.hpp"
#include "session/streaming_state.hpp"
#include "session/take_media_state.hpp"
#include "session/update_state.hpp"
#include "sources/sources.hpp"

namespace kestrova::session {

using kestro::sys::Guarded;

struct AppSession : std::enable_shared_from_this<AppSession> {
  // `state`: the default SessionState with the saved studio picture adopted; `library`: the library folder;
  // `layout_seen`: the settings' layout revision when the saved picture had a non-blank layout, else none.
  AppSession(SessionState state, std::filesystem::path library, std::optional<std::uint64_t> layout_seen);
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;
  ~AppSession();

  // What the session's commands call of their neighbours and what tests replace (session/services.hpp); every
  // feature's defaults when the session is built. First, so that it outlives every part that may use it.
  Services services;
  // The studio set-up.
  Guarded<SessionState> state;
  // The library (recording) folder; read through `library_of`, replaced when the user picks another folder.
  Guarded<std::filesystem::path> library;

  RecordingState recording;
  StreamingState streaming;
  PreviewState preview;
  IsoState iso;
  sources::ScreensSeen screens;
  SignInState sign_in;
  LinkState links;
  ShortcutState shortcuts;
  UpdateState updates;
  TakeMediaState media;
};

// Hands the program its one session object. Called once by start-up before any command can arrive; a second
// call is a programming fault and stops the program. Only the program's own edge (the window, the bridge,
// the exit handler) reads it back; everything else is given its session.
AppSession& register_session(std::shared_ptr<AppSession> session);

// The registered session object, or nullptr before start-up registered it. Any thread.
AppSession* registered_session();

// The default poisoned-lock policy: the locked field, or the POISONED_LOCK sentence.
template <class T>
std::expected<typename Guarded<T>::Locked, std::string> lock_field(Guarded<T>& field) {
  auto locked = field.lock();
  if (!locked) return std::unexpected(std::string(kestro::sys::POISONED_LOCK));
  return std::move(*locked);
}

// A copy of the library folder; a poisoned lock is ignored.
std::filesystem::path library_of(AppSession& session);

// Records the default layout revision the session has applied or acknowledged; skipped on a poisoned lock.
void note_layout_seen(AppSession& session, std::uint64_t revision);

// Clears the two pending preview items, each skipped on a poisoned lock.
void clear_pending_preview(AppSession& session);

// Takes the running preview out of the session so that the caller can stop it (dropping the last reference
// ends it). A poisoned lock leaves the slot as it is and answers nullptr.
std::shared_ptr<kestro::capture::LivePreview> take_preview(AppSession& session);

// True while a quick recording runs (its slot is not idle) or a iso session is held. A poisoned
// `state` skips the first test; a poisoned `iso` counts as no session. Callers add their own sentence.
bool source_locked(AppSession& session);

}  // namespace kestrova::session
