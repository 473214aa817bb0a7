#pragma once

// The reader of the ScreenCast portal's answers. The portal answers each request with a Response
// signal from the request's own object path; a `dbus-monitor` child prints those signals as text, a
// reader thread puts its lines on a queue, and the negotiation collects, within a time limit, the
// text of the Response that belongs to one request, taking only signals sent by the current owner of
// org.freedesktop.portal.Desktop. Two extractors take the session handle and the PipeWire node out of
// the collected texts.
//
// Threads: the reader thread only puts lines on the queue; everything else runs on the negotiating
// thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::capture {

using kestro::protocol::EngineError;

// A private connection to the D-Bus session bus (opaque; GDBus inside). The last holder closes it.
class BusConnection;

// Lines in arrival order between one writer and one reader; unbounded. Thread-safe.
class LineQueue {
 public:
  enum class Take { Line, Empty, Closed };

  // Ignored once the queue is closed.
  void push(std::string line);
  // No more lines will come; lines already queued can still be taken.
  void close();
  // The next line, waiting at most `wait` for one. Closed only when the queue is closed and empty.
  Take take(std::string& line, std::chrono::nanoseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The running `dbus-monitor` and the receiving end of its lines. Dropping it kills the child, reaps
// it and waits for the reader thread.
class ResponseMonitor {
 public:
  // A monitor fed by some other writer of `queue` (no child, no thread).
  static ResponseMonitor over(std::shared_ptr<LineQueue> queue);

  ResponseMonitor(ResponseMonitor&&) noexcept;
  ResponseMonitor& operator=(ResponseMonitor&&) noexcept;
  ResponseMonitor(const ResponseMonitor&) = delete;
  ResponseMonitor& operator=(const ResponseMonitor&) = delete;
  ~ResponseMonitor();

  LineQueue& lines() { return *queue_; }
  // The child's process id; -1 without a child.
  pid_t pid() const;

 private:
  friend std::expected<ResponseMonitor, EngineError> spawn_response_monitor();
  struct Reader;
  ResponseMonitor(std::shared_ptr<LineQueue> queue, std::optional<kestro::sys::Child> child,
                  std::unique_ptr<Reader> reader);
  void release() noexcept;

  std::shared_ptr<LineQueue> queue_;
  std::optional<kestro::sys::Child> child_;
  std::unique_ptr<Reader> reader_;
};

// Starts `dbus-monitor --session "type='signal',interface='org.freedesktop.portal.Request',
// member='Response'"` (found on PATH, output to the reader thread, error output discarded). Errors
// (capture failed): "dbus-monitor is required to read the XDG ScreenCast SelectSources and Start
// responses ({})" with the system's text; "dbus-monitor has no stdout for ScreenCast responses";
// "could not start the ScreenCast reply reader: {}" when the thread cannot be made.
std::expected<ResponseMonitor, EngineError> spawn_response_monitor();

// Waits, at most `timeout`, until dbus-monitor shows that the bus has made it a monitor (the bus then
// takes its name away: its "member=NameLost" line), so that no signal sent afterwards can be missed.
// The lines read meanwhile are dropped. False when that line did not come (output ended, or the time
// ran out).
bool wait_until_monitoring(ResponseMonitor& monitor, std::chrono::nanoseconds timeout);

struct ResponseWait {
  std::string request_path;
  // The unique bus name of the current owner of org.freedesktop.portal.Desktop: only a signal whose
  // header names this sender can begin the Response. Empty accepts none.
  std::string sender;
  std::chrono::nanoseconds timeout{0};
  kestro::sys::CancelToken stop;  // the caller's stop token, looked at between lines
  bool pick = false;              // a wait on the user's screen pick
  std::chrono::nanoseconds slice{std::chrono::milliseconds(200)};  // longest wait for one line
};

// Collects the text of the Response to `wait.request_path`: from its header line (a "signal " line
// from `wait.sender` whose path is the request's) up to, not including, the next "signal " line once
// a "uint32" line has been collected, or until a wait for a line ends empty with "uint32" collected,
// or up to the line "   ]" that closes the Response's results once "uint32" has been collected.
// Each line is followed by "\n". At the deadline (or when the monitor's output has ended) a begun text
// is answered as it stands. Errors: "screen share cancelled" (capture failed; the request is closed
// first) when the stop token is cancelled; when nothing began: "The screen pick timed out." (plain message;
// the request is closed first) for a pick wait, else "timed out waiting for the XDG ScreenCast
// response on {}" (capture failed) with the request path.
std::expected<std::string, EngineError> wait_for_response(ResponseMonitor& monitor, BusConnection* connection,
                                                          const ResponseWait& wait);

// Calls org.freedesktop.portal.Request.Close on `request_path` at org.freedesktop.portal.Desktop and
// waits for the answer, which is ignored, as is any error. Does nothing without a connection or when
// the path is not an object path.
void close_portal_request(BusConnection* connection, std::string_view request_path);

// The session handle in a CreateSession Response text: from the first
// "/org/freedesktop/portal/desktop/session/" after the first "session_handle" up to the first white
// space or quote. Errors (capture failed): "ScreenCast CreateSession response had no session_handle,
// so SelectSources was not called"; "ScreenCast CreateSession response had no session object path".
std::expected<std::string, EngineError> portal_session_handle(std::string_view text);

// The PipeWire node id in a Start Response text: the digits after the first "uint32 " that follows
// the "streams" key. Errors (capture failed): "ScreenCast Start response had no streams. SelectSources
// and Start did not grant a PipeWire node."; "ScreenCast Start streams had no PipeWire node id";
// "ScreenCast Start streams had an empty PipeWire node id".
std::expected<std::string, EngineError> portal_stream_node(std::string_view text);

}  // namespace kestro::capture
