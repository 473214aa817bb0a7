/*
 * Watches the session bus for portal Request Response signals through a dbus-monitor child
 * process. A reader thread splits the child's output into lines on a shared LineQueue.
 * spawn_response_monitor starts the child and the thread. wait_until_monitoring waits for a
 * NameLost signal line. wait_for_response then gathers the text of one Response from the expected
 * sender and request path, and portal_session_handle and portal_stream_node read the session path
 * and the PipeWire node id out of that text. ResponseMonitor owns the child and the thread, and
 * release stops both in order.
 */
#include "kestro/capture/reply_monitor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "bus.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/fd.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture {
namespace {

using Clock = std::chrono::steady_clock;

// The rule admits every sender and path. The filtering to one request is done by
// response_header_from.
constexpr std::string_view kMonitorRule =
    "type='signal',interface='org.freedesktop.portal.Request',member='Response'";
constexpr std::string_view kPortalBusName = "org.freedesktop.portal.Desktop";

std::string_view header_field(std::string_view line, std::string_view key, std::string_view stop_chars) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view value = line.substr(at + key.size());
  return value.substr(0, value.find_first_of(stop_chars));
}

// A dbus-monitor header line of a signal sent by `sender` from the object `path`.
bool response_header_from(std::string_view line, std::string_view path, std::string_view sender) {
  // An empty sender is refused: header_field returns empty for a line without a sender field, and
  // that would compare equal.
  if (!line.starts_with("signal ") || sender.empty()) return false;
  return header_field(line, " sender=", " ") == sender && header_field(line, " path=", ";") == path;
}

// Sets `len` to the bytes to skip: 1 for a quote, otherwise the size of the decoded UTF-8
// sequence. portal_session_handle relies on this to step through multibyte text.
bool unicode_space_or_quote_at(std::string_view s, std::size_t at, std::size_t& len) {
  len = 1;
  if (s[at] == '"' || s[at] == '\'') return true;
  const auto ch = kestro::json::decode_utf8(s, at, kestro::json::Utf8Policy::Lenient);
  len = ch.size;
  return kestro::json::is_unicode_whitespace(ch.c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line queue

void LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // Lines pushed after close are dropped.
    if (closed_) return;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    // Lines still queued can be taken after close. take reports Closed only once they are gone.
    closed_ = true;
  }
  ready_.notify_all();
}

LineQueue::Take LineQueue::take(std::string& line, std::chrono::nanoseconds wait) {
  std::unique_lock lock(mutex_);
  // Returns Line while lines remain, even after close, so the reader's last lines are not lost. It
  // returns Empty when `wait` passes with nothing queued.
  ready_.wait_for(lock, wait, [this] { return !lines_.empty() || closed_; });
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Take::Line;
  }
  return closed_ ? Take::Closed : Take::Empty;
}

// ---------------------------------------------------------------------------------------------
// Reader thread

// Reads the child's output line by line onto the queue; ends at the end of the output, at a read
// error, at a line that is not UTF-8, or when cancelled. Ending, it closes the pipe and the queue.
struct ResponseMonitor::Reader {
  // An eventfd that release writes to. Its readability ends the reader's poll even while the pipe
  // stays open.
  kestro::sys::UniqueFd cancel;
  std::thread thread;

  // The thread owns the pipe's read end. The cancel descriptor stays owned by the Reader, which
  // outlives the thread because release joins before it resets.
  static void run(kestro::sys::UniqueFd pipe, int cancel_fd, std::shared_ptr<LineQueue> queue) {
    std::string pending;
    std::array<char, 4096> buffer{};
    bool going = true;
    while (going) {
      std::array<pollfd, 2> fds = {pollfd{pipe.get(), POLLIN, 0}, pollfd{cancel_fd, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Cancellation is checked before reading, so it wins even when output is waiting.
      if ((fds[1].revents & POLLIN) != 0) break;
      const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (n == 0) {
        // A final line without a newline is still delivered, but only if it is valid UTF-8.
        if (!pending.empty() && kestro::json::is_valid_utf8(pending)) queue->push(std::move(pending));
        break;
      }
      // Partial lines stay in `pending` across reads. After reading "ab\ncd", "ab" is pushed and
      // "cd" waits for its newline. A trailing '\r' is stripped.
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
        std::string_view line(pending.data() + start, nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = nl + 1;
        if (!kestro::json::is_valid_utf8(line)) {
          going = false;
          break;
        }
        queue->push(std::string(line));
      }
      pending.erase(0, start);
    }
    pipe.reset();
    // Closing the queue makes any waiting take return Closed once the queue is drained.
    queue->close();
  }
};

// ---------------------------------------------------------------------------------------------
// Monitor

ResponseMonitor::ResponseMonitor(std::shared_ptr<LineQueue> queue, std::optional<kestro::sys::Child> child,
                                 std::unique_ptr<Reader> reader)
    : queue_(std::move(queue)), child_(std::move(child)), reader_(std::move(reader)) {}

ResponseMonitor::ResponseMonitor(ResponseMonitor&& other) noexcept
    : queue_(std::move(other.queue_)),
      child_(std::exchange(other.child_, std::nullopt)),
      reader_(std::move(other.reader_)) {}

ResponseMonitor& ResponseMonitor::operator=(ResponseMonitor&& other) noexcept {
  if (this != &other) {
    // The current child and thread are stopped before the other's are taken over.
    release();
    queue_ = std::move(other.queue_);
    child_ = std::exchange(other.child_, std::nullopt);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

ResponseMonitor::~ResponseMonitor() {
  release();
}

// The child is killed and reaped first, which ends its output. The eventfd write then wakes the
// reader even if the pipe is still open, and the join waits for it. Both members are reset, so a
// second call does nothing.
void ResponseMonitor::release() noexcept {
  if (child_) {
    child_->kill();
    (void)child_->wait();
    child_.reset();
  }
  if (reader_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(reader_->cancel.get(), &one, sizeof one);
    if (reader_->thread.joinable()) reader_->thread.join();
    reader_.reset();
  }
}

// A monitor with no child and no reader: its lines come from whoever pushes into `queue`, and
// pid() returns -1.
ResponseMonitor ResponseMonitor::over(std::shared_ptr<LineQueue> queue) {
  return ResponseMonitor(std::move(queue), std::nullopt, nullptr);
}

pid_t ResponseMonitor::pid() const {
  return child_ ? child_->pid() : -1;
}

std::expected<ResponseMonitor, EngineError> spawn_response_monitor() {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::unexpected(
        EngineError::capture_failed("dbus-monitor has no stdout for ScreenCast responses"));
  }
  kestro::sys::UniqueFd read_end(ends[0]);
  kestro::sys::UniqueFd write_end(ends[1]);

  kestro::sys::ProcessSpec spec;
  spec.program = "dbus-monitor";
  spec.args = {"--session", std::string(kMonitorRule)};
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Inherit;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  // The pipe's write end becomes the child's standard output. O_CLOEXEC keeps the pipe's other
  // descriptors out of the child.
  spec.inherit_fds = {{write_end.get(), 1}};
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) {
    return std::unexpected(EngineError::capture_failed(fmt::format(
        "dbus-monitor is required to read the XDG ScreenCast SelectSources and Start responses ({})",
        kestro::sys::error_text(child.error()))));
  }
  write_end.reset();  // the child holds the only write end: its end is the end of the output

  auto queue = std::make_shared<LineQueue>();
  auto reader = std::make_unique<ResponseMonitor::Reader>();
  reader->cancel = kestro::sys::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Every failure after the spawn kills and reaps the child, so no dbus-monitor outlives a failed
  // start.
  const auto give_up = [&](const std::string& why) {
    child->kill();
    (void)child->wait();
    return std::unexpected(
        EngineError::capture_failed(fmt::format("could not start the ScreenCast reply reader: {}", why)));
  };
  if (!reader->cancel)
    return give_up(kestro::sys::errno_text(errno));
  try {
    reader->thread =
        std::thread(&ResponseMonitor::Reader::run, std::move(read_end), reader->cancel.get(), queue);
  } catch (const std::system_error& e) {
    return give_up(kestro::sys::error_text(e.code()));
  }
  return ResponseMonitor(std::move(queue), std::move(*child), std::move(reader));
}

// Lines other than a NameLost signal line are discarded. The function returns false at the timeout
// or when the queue closes, for example when dbus-monitor exits.
bool wait_until_monitoring(ResponseMonitor& monitor, std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string line;
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    switch (monitor.lines().take(line, left)) {
      case LineQueue::Take::Line:
        if (line.starts_with("signal ") && line.find("member=NameLost") != std::string::npos) return true;
        break;
      case LineQueue::Take::Empty:
        break;
      case LineQueue::Take::Closed:
        return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Collecting one Response

std::expected<std::string, EngineError> wait_for_response(ResponseMonitor& monitor, BusConnection* connection,
                                                          const ResponseWait& wait) {
  // Lines before the header of the awaited response are skipped. After the header, every line is
  // appended to `collected` with a newline.
  const Clock::time_point deadline = Clock::now() + wait.timeout;
  std::string collected;
  bool collecting = false;
  std::string line;

  // When time runs out or the output ends, text already collected is returned even if incomplete.
  // Otherwise a screen pick closes the portal request and gets a message meant for the user.
  const auto by_time = [&]() -> std::expected<std::string, EngineError> {
    if (collecting) return collected;
    if (wait.pick) {
      close_portal_request(connection, wait.request_path);
      return std::unexpected(EngineError::message("The screen pick timed out."));
    }
    return std::unexpected(EngineError::capture_failed(
        fmt::format("timed out waiting for the XDG ScreenCast response on {}", wait.request_path)));
  };

  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return by_time();
    if (wait.stop.cancelled()) {
      close_portal_request(connection, wait.request_path);
      return std::unexpected(EngineError::capture_failed("screen share cancelled"));
    }
    // The wait is taken in slices of at most `wait.slice`, so a stop is noticed within one slice.
    const auto slice = std::min<Clock::duration>(deadline - now, wait.slice);
    switch (monitor.lines().take(line, slice)) {
      case LineQueue::Take::Line:
        if (!collecting) {
          if (!response_header_from(line, wait.request_path, wait.sender)) break;
          collecting = true;
        } else if (line.starts_with("signal ") && collected.find("uint32") != std::string::npos) {
          return collected;
        }
        collected += line;
        collected += '\n';
        // dbus-monitor closes a Response's results (its one top-level array) with "   ]": the text is
        // complete, and waiting for the next line would only add delay.
        if (line == "   ]" && collected.find("uint32") != std::string::npos) return collected;
        break;
      case LineQueue::Take::Empty:
        // A quiet slice after a uint32 has been collected is taken as the response's end.
        if (collecting && collected.find("uint32") != std::string::npos) return collected;
        break;
      case LineQueue::Take::Closed:
        return by_time();
    }
  }
}

// Closing is best effort: nothing is sent without a connection or with a request path that is not
// a valid object path, and both the reply and any error are dropped.
void close_portal_request(BusConnection* connection, std::string_view request_path) {
  if (connection == nullptr) return;
  const std::string path(request_path);
  if (!g_variant_is_object_path(path.c_str())) return;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection->get(), std::string(kPortalBusName).c_str(), path.c_str(), "org.freedesktop.portal.Request",
      "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
}

// ---------------------------------------------------------------------------------------------
// Extractors

std::expected<std::string, EngineError> portal_session_handle(std::string_view text) {
  const std::size_t key = text.find("session_handle");
  if (key == std::string_view::npos) {
    return std::unexpected(EngineError::capture_failed(
        "ScreenCast CreateSession response had no session_handle, so SelectSources was not called"));
  }
  // The path is searched for only after the key, so an earlier session path elsewhere in the text
  // is ignored.
  const std::size_t start = text.find("/org/freedesktop/portal/desktop/session/", key);
  if (start == std::string_view::npos) {
    return std::unexpected(
        EngineError::capture_failed("ScreenCast CreateSession response had no session object path"));
  }
  // The path runs up to a quote or Unicode whitespace: from string
  // "/org/freedesktop/portal/desktop/session/1_2/s" the quotes are left out.
  std::size_t end = start;
  while (end < text.size()) {
    std::size_t len = 1;
    if (unicode_space_or_quote_at(text, end, len)) break;
    end += len;
  }
  return std::string(text.substr(start, end - start));
}

std::expected<std::string, EngineError> portal_stream_node(std::string_view text) {
  // The quoted key is preferred. The bare word is the fallback.
  std::size_t key = text.find("\"streams\"");
  if (key == std::string_view::npos) key = text.find("streams");
  if (key == std::string_view::npos) {
    return std::unexpected(EngineError::capture_failed(
        "ScreenCast Start response had no streams. SelectSources and Start did not grant a PipeWire node."));
  }
  // The first "uint32 " after the key is taken as the node id. From "uint32 57" the node is "57".
  const std::size_t number = text.find("uint32 ", key);
  if (number == std::string_view::npos) {
    return std::unexpected(EngineError::capture_failed("ScreenCast Start streams had no PipeWire node id"));
  }
  std::size_t end = number + 7;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == number + 7) {
    return std::unexpected(
        EngineError::capture_failed("ScreenCast Start streams had an empty PipeWire node id"));
  }
  return std::string(text.substr(number + 7, end - number - 7));
}

}  // namespace kestro::capture
