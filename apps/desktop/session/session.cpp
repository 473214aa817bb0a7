/*
 * Builds the session and keeps the process's one registered session, plus small helpers that read
 * or change one part of a session under its lock. Registration publishes the raw pointer by an
 * atomic compare-exchange, so a second registration is caught, then moves ownership into a heap
 * shared_ptr that is never freed. The helpers differ mainly in what they do on a poisoned lock:
 * copy anyway, skip the change, or count the part as idle.
 */
#include "session/session.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kestrova::session {
namespace {

// Null until registration; readers load it with acquire ordering.
std::atomic<AppSession*> g_session{nullptr};
// The registered session's owner; never destroyed, so no thread can outlive the session.
std::shared_ptr<AppSession>* g_owner = nullptr;

}  // namespace

AppSession::AppSession(SessionState state_value, std::filesystem::path library_folder,
                       std::optional<std::uint64_t> layout_seen_value)
    : services(default_services()),
      state(std::move(state_value)),
      library(std::move(library_folder)),
      preview(layout_seen_value) {}

AppSession::~AppSession() = default;

AppSession& register_session(std::shared_ptr<AppSession> session) {
  AppSession* expected = nullptr;
  AppSession* raw = session.get();
  // A null session and a second registration both abort; a failed compare-exchange leaves the
  // first session registered.
  if (raw == nullptr || !g_session.compare_exchange_strong(expected, raw)) {
    std::fputs("the session object is registered twice\n", stderr);
    std::abort();
  }
  g_owner = new std::shared_ptr<AppSession>(std::move(session));
  return *raw;
}

AppSession* registered_session() {
  return g_session.load(std::memory_order_acquire);
}

std::filesystem::path library_of(AppSession& session) {
  return *session.library.lock_ignoring_poison();
}

void note_layout_seen(AppSession& session, std::uint64_t revision) {
  // A poisoned lock yields nothing, so the revision is simply dropped.
  if (auto seen = session.preview.layout_seen.lock()) **seen = revision;
}

void clear_pending_preview(AppSession& session) {
  // Each item is locked on its own, so a poisoned choice does not stop the toast from being
  // cleared.
  if (auto pending = session.preview.pending_named_preview.lock()) (*pending)->reset();
  if (auto toast = session.preview.pending_start_toast.lock()) **toast = false;
}

std::shared_ptr<kestro::capture::LivePreview> take_preview(AppSession& session) {
  auto preview = session.preview.live.lock();
  if (!preview) return nullptr;
  // The slot is left holding nullptr, so a second call answers nullptr and the caller holds the
  // session's only reference.
  return std::exchange(**preview, nullptr);
}

bool source_locked(AppSession& session) {
  // The quick take's slot is read while `state` is held; a poisoned `state` skips this test and
  // the iso slot alone decides.
  if (auto state = session.state.lock(); state && session.recording.busy()) return true;
  if (auto iso = session.iso.slot.lock()) return iso_held(**iso);
  return false;
}

}  // namespace kestrova::session
