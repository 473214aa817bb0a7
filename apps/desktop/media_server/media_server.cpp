#include "media_server/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/net/url.hpp"
#include "kestro/sys/random.hpp"
#include "library/library_errors.hpp"
#include "library/media.hpp"
#include "session/session.hpp"

namespace kestrova::media_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestLimit = 8192;
constexpr std::chrono::milliseconds kReadLimit{2000};
constexpr int kWriteLimitMs = 5000;
constexpr std::size_t kCopyBuffer = 64 * 1024;
constexpr std::chrono::seconds kIdleWorkerLimit{30};
// After an answer the connection is closed only once the peer has ended its side (or this long has
// passed), so that closing over unread input does not reset the answer still on its way.
constexpr std::chrono::milliseconds kCloseLimit{2000};
// Connections taken from the listener per turn of the loop, so that heads keep being read under a flood.
constexpr int kAcceptBurst = 64;

// ---- text ----

// The lines of `text`: split at line feeds, a carriage return before each removed; a final line feed
// does not start another line.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    if (lf == std::string_view::npos) return;
    text.remove_prefix(lf + 1);
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A decimal number: an optional "+", then one or more ASCII digits, fitting in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- paths ----

// The canonical form of `path` when it may be served from `root` (see media_path_allowed).
std::optional<std::filesystem::path> checked_media_path(const std::filesystem::path& path,
                                                        const std::filesystem::path& root) {
  if (!library::media_extension_ok(path)) return std::nullopt;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  const auto canonical_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  auto it = canonical.begin();
  for (const auto& component : canonical_root) {
    if (it == canonical.end() || *it != component) return std::nullopt;
    ++it;
  }
  if (!std::filesystem::is_regular_file(canonical, ec) || ec) return std::nullopt;
  if (!library::media_extension_ok(canonical)) return std::nullopt;
  return canonical;
}

// Opens the checked canonical path itself, refusing a symbolic link anywhere on it, so that a link
// swapped in after the check cannot lead outside the library. Answers a descriptor of a regular file
// and fills `st` with its metadata.
int open_checked(const std::filesystem::path& canonical, struct stat& st) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(canonical.c_str(), flags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Opened without blocking so that a FIFO swapped in cannot stall the open; reads block as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// ---- the request ----

std::string request_target(std::string_view request) {
  const auto lf = request.find('\n');
  std::string_view line = request.substr(0, lf);
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  const auto pieces = kestro::json::split_white_space(line);
  return pieces.size() > 1 ? std::string(pieces[1]) : std::string();
}

// The value of the first header named "range" in any ASCII case, trimmed, with every leading "bytes="
// removed.
std::optional<std::string_view> range_value(std::string_view request) {
  std::optional<std::string_view> found;
  for_each_line(request, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (!ascii_iequals(line.substr(0, colon), "range")) return true;
    std::string_view value = kestro::json::trim(line.substr(colon + 1));
    while (value.starts_with("bytes=")) value.remove_prefix(6);
    found = value;
    return false;
  });
  return found;
}

struct Span {
  bool partial = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length = 0;
};

// What to send of a file of `total` bytes for the Range value `value` (nothing: no Range header).
// Only one range is understood; anything that does not read as one gives the whole file.
Span work_out_span(std::optional<std::string_view> value, std::uint64_t total) {
  Span whole{false, 0, total == 0 ? 0 : total - 1, total};
  if (!value) return whole;
  const auto dash = value->find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view start_part = value->substr(0, dash);
  const std::string_view end_part = value->substr(dash + 1);
  if (total == 0 || start_part.empty()) return whole;
  const auto start_number = parse_decimal(start_part);
  if (!start_number) return whole;
  Span span;
  span.partial = true;
  span.start = std::min(*start_number, total - 1);
  const auto end_number = end_part.empty() ? std::nullopt : parse_decimal(end_part);
  if (!end_number) {
    span.end = total - 1;
  } else if (*end_number < span.start) {
    return whole;
  } else {
    span.end = std::min(*end_number, total - 1);
  }
  span.length = span.end - span.start + 1;
  return span;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char result = diff;
  return result == 0;
}

std::string_view content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && ascii_iequals(name.substr(dot + 1), "webm")) {
    return "video/webm";
  }
  return "video/mp4";
}

// ---- the connection ----

// Waits for `events` on `fd` for at most `timeout_ms`; true when the socket is ready (or in error, which
// the next call then reports).
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// True once `bytes` holds the blank line that ends a request head; `from` is where new bytes began.
bool head_complete(std::string_view bytes, std::size_t from) {
  from = from >= 3 ? from - 3 : 0;
  return bytes.find("\r\n\r\n", from) != std::string_view::npos ||
         bytes.find("\n\n", from) != std::string_view::npos;
}

// Writes all of `bytes`; false when the peer is gone or stops taking bytes for five seconds.
bool send_all(int fd, std::string_view bytes, bool more) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_for(fd, POLLOUT, kWriteLimitMs)) return false;
  }
  return true;
}

// Copies `length` bytes of `file` from `offset` to the socket with the kernel's file-to-socket transfer,
// or a buffered loop where that is refused. A file that ends early ends the copy. False when a write
// fails or stalls for five seconds.
bool copy_file(int sock, int file, std::uint64_t offset, std::uint64_t length) {
  bool kernel_copy = true;
  std::vector<char> buffer;
  auto pos = static_cast<off_t>(offset);
  while (length > 0) {
    if (kernel_copy) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
      const ssize_t n = ::sendfile(sock, file, &pos, chunk);
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return true;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!wait_for(sock, POLLOUT, kWriteLimitMs)) return false;
        continue;
      }
      if ((errno == EINVAL || errno == ENOSYS) && buffer.empty()) {
        kernel_copy = false;
        buffer.resize(kCopyBuffer);
        continue;
      }
      return false;
    }
    const ssize_t n = ::pread(file, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!send_all(sock, std::string_view(buffer.data(), static_cast<std::size_t>(n)), true)) return false;
    pos += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Consumes a SIGPIPE that a write to a dropped peer left pending on this thread (where it is blocked).
void discard_pending_sigpipe() {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec zero{0, 0};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
}

void set_cork(int fd, bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void block_sigpipe() {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
}

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";

}  // namespace

// ---- the server ----

// One thread runs a poll loop over the listening socket and every connection that is not being answered:
// it accepts, reads request heads, and closes answered connections once their peers are done. Only a
// connection whose head is whole (or whose read limit has passed with some bytes received) is handed to
// a worker, so clients that connect and send nothing, or trickle, hold no worker. Workers answer one
// connection at a time each; there are at most max_connections of them, started when work waits and
// ended after a while without any.
struct MediaServer::State {
  Options options;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;  // eventfd: answered connections to close, or stop

  // A connection the loop watches: reading its head, or waiting for its peer to end after the answer.
  struct Watched {
    int fd = -1;
    bool closing = false;  // answered: input is discarded until the peer ends or the deadline
    Clock::time_point deadline;
    std::string head;
  };

  std::mutex mutex;
  std::condition_variable changed;  // work queued, a worker ended, the loop ended
  bool stopping = false;
  bool loop_running = false;
  std::size_t workers = 0;
  std::size_t idle = 0;
  std::deque<std::pair<int, std::string>> ready;  // heads to answer
  std::vector<int> answered;                      // handed back to the loop for closing
  std::set<int> connections;                      // being answered, cut by stop()

  std::atomic<std::uint64_t> accepted{0}, served{0}, partial{0}, mid_file{0}, refused{0}, dropped{0};

  ~State() {
    for (const int fd : {listen_fd, epoll_fd, wake_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // Answers one request whose head is `received`. True when an answer was written in full.
  bool answer(int fd, std::string_view received) {
    const std::string request = kestro::json::from_utf8_lossy(received);
    const std::string target = request_target(request);
    const std::string given_token = query_value(target, "token");
    const std::string path = query_value(target, "path");

    // The token is checked first, so that a caller without it learns nothing about the files (not even
    // through the time an answer takes).
    std::optional<std::filesystem::path> canonical;
    if (tokens_equal(given_token, options.token)) {
      if (const auto root = options.root ? options.root() : std::nullopt) {
        canonical = checked_media_path(path, *root);
      }
    }
    if (!canonical) {
      refused.fetch_add(1, std::memory_order_relaxed);
      return send_all(fd, kNotFound, false);
    }

    struct stat st {};
    const int file = open_checked(*canonical, st);
    if (file < 0) return false;
    const auto total = static_cast<std::uint64_t>(st.st_size);
    const Span span = work_out_span(range_value(request), total);
    std::string head = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\n"
        "Content-Length: {}\r\nConnection: close\r\n",
        span.partial ? "206 Partial Content" : "200 OK", content_type(path), span.length);
    if (span.partial) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", span.start, span.end, total);
    head += "\r\n";
    // Corked, the head goes out with the first bytes of the file and the body in full-sized segments.
    set_cork(fd, true);
    const bool ok = send_all(fd, head, span.length > 0) && copy_file(fd, file, span.start, span.length);
    set_cork(fd, false);
    ::close(file);
    if (ok) {
      served.fetch_add(1, std::memory_order_relaxed);
      if (span.partial) partial.fetch_add(1, std::memory_order_relaxed);
      if (span.start > 0) mid_file.fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
  }

  // Starts one more worker; called with `mutex` held. False when no thread can be had.
  bool add_worker(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++workers;
    ++idle;
    return true;
  }

  void work() {
    block_sigpipe();
    std::unique_lock lock(mutex);
    for (;;) {
      if (!changed.wait_for(lock, kIdleWorkerLimit, [&] { return stopping || !ready.empty(); })) break;
      if (stopping) break;
      auto [fd, head] = std::move(ready.front());
      ready.pop_front();
      --idle;
      connections.insert(fd);
      lock.unlock();

      const bool ok = answer(fd, head);
      if (!ok) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        discard_pending_sigpipe();
      }
      // The peer learns that the answer is complete; the loop closes the connection once the peer ends.
      ::shutdown(fd, SHUT_WR);

      lock.lock();
      connections.erase(fd);
      ++idle;
      if (stopping) {
        ::close(fd);
        break;
      }
      answered.push_back(fd);
      wake();
    }
    --idle;
    --workers;
    changed.notify_all();
  }

  // Queues a whole head for the workers, starting one when none is free.
  void hand_over(const std::shared_ptr<State>& self, int fd, std::string head) {
    std::lock_guard lock(mutex);
    ready.emplace_back(fd, std::move(head));
    if (idle < ready.size() && workers < options.max_connections) add_worker(self);
    changed.notify_one();
  }

  // The poll loop. Runs until stop(); owns every descriptor in `watched`.
  void loop(const std::shared_ptr<State>& self) {
    block_sigpipe();
    std::unordered_map<std::uint64_t, Watched> watched;
    std::unordered_map<int, std::uint64_t> id_of;
    // Deadlines, earliest first; an entry whose connection is gone by then is passed over.
    using Deadline = std::pair<Clock::time_point, std::uint64_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
    std::uint64_t next_id = 2;  // 0: the listener, 1: the wake descriptor
    bool listening = true;
    Clock::time_point listen_again{};
    std::vector<char> scratch(std::max(kRequestLimit, std::size_t{64 * 1024}));

    const auto forget = [&](std::uint64_t id) {
      const auto it = watched.find(id);
      if (it == watched.end()) return;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
      id_of.erase(it->second.fd);
      watched.erase(it);
    };
    const auto close_watched = [&](std::uint64_t id) {
      const auto it = watched.find(id);
      if (it == watched.end()) return;
      const int fd = it->second.fd;
      forget(id);
      ::close(fd);
    };
    const auto watch = [&](int fd, bool closing, std::string head) {
      const std::uint64_t id = next_id++;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = id;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return;
      }
      const Clock::time_point deadline = Clock::now() + (closing ? kCloseLimit : kReadLimit);
      watched.emplace(id, Watched{fd, closing, deadline, std::move(head)});
      id_of[fd] = id;
      deadlines.emplace(deadline, id);
    };
    // A head that will not grow further: answered from what came, or dropped when nothing came.
    const auto finish_head = [&](std::uint64_t id) {
      auto it = watched.find(id);
      if (it == watched.end()) return;
      const int fd = it->second.fd;
      std::string head = std::move(it->second.head);
      forget(id);
      if (head.empty()) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        ::close(fd);
        return;
      }
      hand_over(self, fd, std::move(head));
    };
    // Out of descriptors: the connection waiting longest for its head (or its peer's end) makes room.
    const auto evict_oldest = [&]() {
      while (!deadlines.empty()) {
        const std::uint64_t id = deadlines.top().second;
        deadlines.pop();
        const auto it = watched.find(id);
        if (it == watched.end()) continue;
        if (it->second.closing) {
          close_watched(id);
        } else {
          finish_head(id);
        }
        return true;
      }
      return false;
    };

    const auto read_some = [&](std::uint64_t id) {
      auto it = watched.find(id);
      if (it == watched.end()) return;
      Watched& w = it->second;
      for (;;) {
        const std::size_t room = w.closing ? scratch.size() : kRequestLimit - w.head.size();
        const ssize_t n = ::recv(w.fd, scratch.data(), room, 0);
        if (n > 0) {
          if (w.closing) continue;  // input after the answer is discarded
          const std::size_t from = w.head.size();
          w.head.append(scratch.data(), static_cast<std::size_t>(n));
          if (w.head.size() >= kRequestLimit || head_complete(w.head, from)) {
            finish_head(id);
            return;
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The peer ended its side, or the connection failed.
        if (w.closing) {
          close_watched(id);
        } else {
          finish_head(id);
        }
        return;
      }
    };

    const auto accept_some = [&]() {
      for (int i = 0; i < kAcceptBurst; ++i) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          accepted.fetch_add(1, std::memory_order_relaxed);
          watch(fd, false, std::string());
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (evict_oldest()) continue;
          // Nothing to give up: the answers in progress hold the descriptors. Try again shortly.
          ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
          listening = false;
          listen_again = Clock::now() + std::chrono::milliseconds(50);
        }
        return;  // EAGAIN: no more waiting, or a connection that failed to be accepted is skipped
      }
    };

    std::vector<epoll_event> events(256);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      const Clock::time_point now = Clock::now();
      while (!deadlines.empty() && deadlines.top().first <= now) {
        const std::uint64_t id = deadlines.top().second;
        deadlines.pop();
        const auto it = watched.find(id);
        if (it == watched.end()) continue;
        if (it->second.closing) {
          close_watched(id);
        } else {
          finish_head(id);
        }
      }
      if (!listening && now >= listen_again) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        listening = ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &event) == 0;
        if (!listening) listen_again = now + std::chrono::milliseconds(50);
      }
      Clock::time_point next = Clock::time_point::max();
      if (!deadlines.empty()) next = deadlines.top().first;
      if (!listening) next = std::min(next, listen_again);
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        timeout = static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60'000));
      }
      const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (id == 0) {
          accept_some();
        } else if (id == 1) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
          std::vector<int> done;
          {
            std::lock_guard lock(mutex);
            done.swap(answered);
          }
          for (const int fd : done) watch(fd, true, std::string());
          // Input that came before the answer ended is waiting already.
          for (const int fd : done) {
            if (const auto found = id_of.find(fd); found != id_of.end()) read_some(found->second);
          }
        } else {
          read_some(id);
        }
      }
    }

    for (auto& [id, w] : watched) ::close(w.fd);
    std::lock_guard lock(mutex);
    for (const int fd : answered) ::close(fd);
    answered.clear();
    for (auto& [fd, head] : ready) ::close(fd);
    ready.clear();
    loop_running = false;
    changed.notify_all();
  }
};

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(Options options) {
  auto state = std::make_shared<State>();
  if (options.max_connections == 0) options.max_connections = 1;
  auto failure = [](std::string_view what) {
    return std::unexpected(fmt::format("{}: {}", what, std::generic_category().message(errno)));
  };
  state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->listen_fd < 0) return failure("could not open the media socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("could not bind the media socket");
  }
  if (::listen(state->listen_fd, SOMAXCONN) != 0) return failure("could not listen on the media socket");
  socklen_t length = sizeof address;
  if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failure("could not read the media socket's address");
  }
  const std::uint16_t port = ntohs(address.sin_port);
  if (port == 0) return library::library_refusal(library::LibraryError::MediaSocketWithoutPort);
  state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state->epoll_fd < 0) return failure("could not start the media server");
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return failure("could not start the media server");
  for (const auto& [fd, id] : {std::pair{state->listen_fd, 0}, std::pair{state->wake_fd, 1}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(id);
    if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
      return failure("could not start the media server");
    }
  }
  state->options = std::move(options);

  state->loop_running = true;
  try {
    std::thread([state] { state->loop(state); }).detach();
  } catch (const std::system_error&) {
    return library::library_refusal(library::LibraryError::MediaServerDidNotStart);
  }
  return std::unique_ptr<MediaServer>(new MediaServer(state, port));
}

MediaServer::MediaServer(std::shared_ptr<State> state, std::uint16_t port)
    : state_(std::move(state)), port_(port) {}

MediaServer::~MediaServer() {
  stop();
}

std::string MediaServer::address(std::string_view path) const {
  return media_address(port_, state_->options.token, path);
}

MediaServer::Stats MediaServer::stats() const {
  Stats s;
  s.accepted = state_->accepted.load();
  s.served = state_->served.load();
  s.partial = state_->partial.load();
  s.mid_file = state_->mid_file.load();
  s.refused = state_->refused.load();
  s.dropped = state_->dropped.load();
  return s;
}

void MediaServer::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  // Ends the loop (which closes the connections it holds) and the workers waiting for work, and cuts the
  // connections being answered.
  state_->wake();
  for (const int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->workers == 0 && !state_->loop_running; });
}

// ---- the address and the command ----

std::string encode_media_path(std::string_view path) {
  return kestro::net::percent_encode(path);
}

std::string media_address(std::uint16_t port, std::string_view token, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}/media?token={}&path={}", port, token, encode_media_path(path));
}

std::string query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  std::optional<std::string_view> raw;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      raw = piece.substr(key.size() + 1);
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!raw) return {};
  std::string_view value = raw->substr(0, raw->find(' '));
  return kestro::json::from_utf8_lossy(kestro::net::percent_decode(value));
}

bool media_path_allowed(const std::filesystem::path& path, const std::filesystem::path& root) {
  return checked_media_path(path, root).has_value();
}

std::expected<std::string, std::string> take_media_token(AppSession& session) {
  auto token = session.media.token.lock_ignoring_poison();
  if (!*token) {
    auto made = kestro::sys::random_hex(32);
    if (!made) return std::unexpected(made.error().message());
    *token = std::move(*made);
  }
  return **token;
}

std::expected<std::string, std::string> take_media_url(AppSession& session, std::string_view path) {
  const std::filesystem::path library = session::library_of(session);
  if (!media_path_allowed(path, library)) return std::unexpected(std::string(kTakeCannotPlay));
  session::TakeMediaState& media = session.media;
  *media.root.lock_ignoring_poison() = library;
  auto token = take_media_token(session);
  if (!token) return std::unexpected(token.error());

  auto server = media.server.lock_ignoring_poison();
  if (!*server) {
    MediaServer::Options options;
    options.token = *token;
    // The server stops before the session's `root` goes (take_media_state.hpp).
    options.root = [root = &media.root]() -> std::optional<std::filesystem::path> {
      return *root->lock_ignoring_poison();
    };
    auto started = MediaServer::start(std::move(options));
    // Without a listening socket the take cannot play; the next call tries again.
    if (!started) return std::unexpected(std::string(kTakeCannotPlay));
    *server = std::move(*started);
  }
  return (*server)->address(path);
}

}  // namespace kestrova::media_server
