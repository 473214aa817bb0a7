#pragma once
// The small functions of start-up that commands share, and the two commands through which the front end
// reports on its own window. Plain C++: no GTK here. Every function may be called from any thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_build.hpp"
#include "session/session.hpp"

namespace kestrova::root {

// The file steps of start-up, in order, and the session object they lead to (not yet registered):
//   1. `app-window.json` says nothing has rendered yet (a failure is ignored);
//   2. the default recording folder is created when `settings.json` still names it (a failure is ignored);
//   3. the private folders of streams whose program was killed are removed
//      (kestro::capture::remove_stale_stream_folders); the library folder is `library_root()`;
//   4. the studio state starts as the default, with the camera overlay switch and camera of `settings.json`;
//   5. the saved studio picture of the library folder, when there is one, is adopted; when its layout is not
//      blank, the current layout revision of `settings.json` counts as already seen.
std::unique_ptr<session::AppSession> prepare_session();

// Keeps the memory of large short-lived blocks in the process. The preview and camera answers allocate and
// free about half a megabyte (the picture, its Base64 text, the reply) on every poll, many times a second;
// with the allocator's defaults each free hands those pages back to the kernel and the next poll faults
// them in again, which costs about ten times the work itself. Blocks up to 16 MiB stay in the heap, and a
// heap is trimmed only once more than 64 MiB of it is free. Called once at start.
void keep_frame_memory();

// On the way out, once the exit is let through: the live stream is told to stop, the quick recording is
// stopped (its capture ends and its worker is joined), and the live preview and the iso session are
// dropped so that they end their children. Poisoned locks are ignored: the process is going either way.
// Blocks until the take's worker has ended.
void stop_live_work(session::AppSession& session);

// Command "app_window_rendered": records in `app-window.json` whether the front end drew its window and why
// not. Fails with the write's sentence ("could not store the window status: {}").
std::expected<void, std::string> app_window_rendered(bool rendered, std::string_view reason);

// Command "ui_build_error": the report a failed front-end build left in the settings folder, or none
// (missing, unreadable, invalid, or blank). Never fails.
std::optional<app::UiBuildError> ui_build_error();

}  // namespace kestrova::root
