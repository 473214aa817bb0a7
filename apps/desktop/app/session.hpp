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
// Threads: any. Each changing part sits behind its own kestro::sys::Guarded mutex or is a single atomic
// value. Users lock the one field they need, make their read or change, and release it before taking the
// next, with one exception: the start and the stop of a per-source session hold `iso_gate` for their whole
// run and take other locks inside it, so `iso_gate` is always taken before any other lock of the object.
//
// Poisoned locks: a failure that unwinds out of a held lock marks that lock poisoned for good. What a user
// does with the mark:
//   - the default, for a command that needs the lock for its answer: refuse with kestro::sys::POISONED_LOCK
//     ("poisoned lock: another task failed inside") through `lock_field`;
//   - `library_of` ignores the mark and reads the path;
//   - the layout acknowledgement (`note_layout_seen`), the clearing of the two pending preview items
//     (`clear_pending_preview`) and the stopping of the preview (`take_preview`) skip their change silently;
//   - `source_locked` treats a poisoned `state` as not recording and a poisoned `iso` as no per-source
//   session.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/guarded.hpp"
#include "recording/live_take.hpp"
#include "studio/session_state.hpp"

namespace kestro::capture {
class LivePreview;  // the running live preview: its thread, frame slot and status; dropping it ends them
class IsoSession;   // the running per-source session: its folder, planned tracks and click watch
}  // namespace kestro::capture

namespace kestrova::shell {

using kestro::sys::Guarded;

// A source chosen through the external preview control, waiting to be remembered in the preview source file.
struct PreviewChoice {
  kestro::protocol::SourceKind kind = kestro::protocol::SourceKind::Display;
  std::uint32_t id = 0;
  bool operator==(const PreviewChoice&) const = default;
};

// Crop anchors of `present_crop`.
inline constexpr std::uint8_t CROP_CENTER = 0;
inline constexpr std::uint8_t CROP_TOP = 1;
inline constexpr std::uint8_t CROP_LEFT = 2;

inline constexpr std::uint32_t PREVIEW_EDGE_AT_START = 960;

struct AppSession : std::enable_shared_from_this<AppSession> {
  // `state`: the default SessionState with the saved studio picture adopted; `library`: the library folder;
  // `layout_seen`: the settings' layout revision when the saved picture had a non-blank layout, else none.
  AppSession(desktop::SessionState state, std::filesystem::path library,
             std::optional<std::uint64_t> layout_seen);
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;
  ~AppSession();

  // The studio set-up, the quick-recording flag among it.
  Guarded<desktop::SessionState> state;
  // The library (recording) folder; read through `library_of`, replaced when the user picks another folder.
  Guarded<std::filesystem::path> library;
  // The running quick recording, if any: stored by the start, taken out by the stop.
  Guarded<std::unique_ptr<desktop::LiveTake>> live_take;
  // Counts quick-recording starts and stops; changed only with fetch_add. A start keeps its take only while
  // the counter still holds the number it took; a stop moves the counter on before it takes the take out.
  std::atomic<std::uint64_t> start_generation{0};
  // The stop flag of the running live stream; present exactly while a stream runs.
  Guarded<std::shared_ptr<std::atomic<bool>>> stream_stop;
  // The running live preview, if any.
  Guarded<std::shared_ptr<kestro::capture::LivePreview>> preview;
  // Serialises the start and the stop of a per-source session; taken before any other lock of this object.
  Guarded<std::monostate> iso_gate;
  // The running per-source session, if any.
  Guarded<std::shared_ptr<kestro::capture::IsoSession>> iso;
  // The folder of the project that the last per-source start created; replaced by the next start, never
  // cleared.
  Guarded<std::optional<std::filesystem::path>> open_project;
  // A source choice of the external preview control waiting to be remembered; every preview restart clears
  // it.
  Guarded<std::optional<PreviewChoice>> pending_named_preview;
  // A preview-start notice for the front end is pending; every preview restart clears it.
  Guarded<bool> pending_start_toast;
  // The default layout revision the session has already applied or acknowledged.
  Guarded<std::optional<std::uint64_t>> layout_seen;

  // The live preview's long edge in pixels at start.
  std::atomic<std::uint32_t> preview_edge{PREVIEW_EDGE_AT_START};
  // The preview was asked for explicitly (on Wayland a screen preview starts only while set).
  std::atomic<bool> preview_wanted{false};
  // The camera bubble is drawn into the preview.
  std::atomic<bool> preview_bubble{false};
  // Presentation of the preview, stored one field after another (a reader may see a mix for a moment).
  std::atomic<bool> present_studio{false};
  std::atomic<bool> present_fill{false};
  std::atomic<bool> present_stretch{false};
  std::atomic<std::uint8_t> present_crop{CROP_CENTER};
  std::atomic<bool> present_vertical{false};
  std::atomic<bool> present_set{false};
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

// True while a quick recording runs (the state's recording flag) or a per-source session is held. A poisoned
// `state` skips the first test; a poisoned `iso` counts as no session. Callers add their own sentence.
bool source_locked(AppSession& session);

}  // namespace kestrova::shell
