#include "kestro/sys/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "kestro/sys/worker_pool.hpp"
#include "posix.hpp"

extern char** environ;

namespace kestro::sys {
namespace {

using detail::fail;
using detail::fail_errno;
using detail::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::size_t kMaxLinePiece = std::size_t{1} << 20;

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_var) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string candidate(name);
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    return std::nullopt;
  }
  while (true) {
    const std::size_t colon = path_var.find(':');
    const std::string_view dir = path_var.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_var.remove_prefix(colon + 1);
  }
}

int timeout_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// ---------------------------------------------------------------------------------------------------------------
// The spawner thread. PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not the process,
// so every fork happens on one thread that lives as long as the process. After a fork without exec (a test
// that forks itself) the copied state names a thread that does not exist in the new process; a new spawner is
// made for each process id.

class Spawner {
 public:
  static Spawner& instance() {
    static std::mutex mutex;
    static Spawner* current = nullptr;  // never destroyed: its thread runs until the process ends
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    if (current == nullptr || owner != ::getpid()) {
      current = new Spawner();
      owner = ::getpid();
    }
    return *current;
  }

  template <class F>
  auto run(F f) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
    auto result = task.get_future();
    thread_->post(std::move(task));
    return result.get();
  }

 private:
  Spawner() = default;

  WorkerPool* thread_ = new WorkerPool(1);  // never destroyed: its thread runs until the process ends
};

// The code that runs in a started child before its exec, on the child's own stack in this process's memory
// (see start_child). The address sanitizer's instrumentation would take that stack for a stray one and its
// stack bookkeeping is this thread's, so it is left out there.
#define CHILD_CODE __attribute__((no_sanitize_address))

// Everything the forked child needs, built before the fork: the child only makes async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::vector<std::pair<int, int>> fd_map;  // source -> target number in the child
  std::vector<int> scratch;                 // one slot per fd_map entry, filled in the child
  std::array<bool, 3> inherit_std{};        // stdio streams kept as the parent has them
  int dup_base = 3;
  std::string cwd;
  bool new_group = true;
  int death_signal = SIGKILL;  // 0: none
  pid_t parent = 0;
};

CHILD_CODE [[noreturn]] void report_and_exit(int error_pipe, int err) {
  ssize_t n;
  do n = ::write(error_pipe, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// Runs in the child before its exec. Async-signal-safe calls only; all memory was prepared by the parent.
CHILD_CODE [[noreturn]] void exec_child(ExecPlan& plan, int error_pipe) {
  if (plan.new_group && ::setpgid(0, 0) < 0) report_and_exit(error_pipe, errno);
  if (plan.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) < 0) report_and_exit(error_pipe, errno);
    // The parent may have died before prctl: the signal would never come.
    if (::getppid() != plan.parent) ::_exit(127);
  }

  // Ignored signals stay ignored across exec and handlers would run the parent's code: reset all of them
  // while every signal is still blocked (the parent blocked them before forking).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }

  // Move every source above every number in use, so that no dup2 below overwrites a source still needed.
  for (std::size_t i = 0; i < plan.fd_map.size(); ++i) {
    const int moved = ::fcntl(plan.fd_map[i].first, F_DUPFD_CLOEXEC, plan.dup_base);
    if (moved < 0) report_and_exit(error_pipe, errno);
    plan.scratch[i] = moved;
  }
  // Everything from 3 up closes at exec, except the targets that dup2 makes below (dup2 clears
  // close-on-exec).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
    struct rlimit limit {};
    rlim_t top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) top = limit.rlim_cur;
    for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  for (std::size_t i = 0; i < plan.fd_map.size(); ++i) {
    if (::dup2(plan.scratch[i], plan.fd_map[i].second) < 0) report_and_exit(error_pipe, errno);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (plan.inherit_std[static_cast<std::size_t>(fd)]) ::fcntl(fd, F_SETFD, 0);
  }

  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) < 0) report_and_exit(error_pipe, errno);

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  report_and_exit(error_pipe, errno);
}

// The child runs on a stack of its own in this process's memory until its exec (see start_child). One start
// runs at a time, on the spawner thread, so one stack serves them all; it is never unmapped (what the child
// left on it is nobody's business once it has exec'd).
constexpr std::size_t kChildStackBytes = 256 * 1024;

struct ChildStart {
  ExecPlan* plan;
  int error_pipe;
};

CHILD_CODE int run_child(void* start) {
  auto* s = static_cast<ChildStart*>(start);
  exec_child(*s->plan, s->error_pipe);
}

// Starts the child of `plan` and answers its pid, or -1 with errno set. The child shares this process's memory
// and the calling thread waits until it has exec'd or exited (as posix_spawn does), so nothing of this
// process's memory is copied: a fork of a large process (the window's, with its web view) copies its page
// tables, and the exec then tears the copy down again, both on the way to the new program's start. The child
// only makes async-signal-safe calls and writes only to its own stack and `plan.scratch`; its signal
// dispositions are its own (no CLONE_SIGHAND). Falls back to fork when the stack cannot be had.
pid_t start_child(ExecPlan& plan, int error_pipe) {
  static void* stack = [] {
    void* p = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1,
                     0);
    return p == MAP_FAILED ? nullptr : p;
  }();
  if (stack == nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(plan, error_pipe);
    return pid;
  }
  ChildStart start{&plan, error_pipe};
  // The stack grows down on every architecture this builds for.
  void* top = static_cast<char*>(stack) + kChildStackBytes;
  return ::clone(run_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

std::string_view env_key(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

bool valid_env_key(std::string_view key) {
  return !key.empty() && key.find('=') == std::string_view::npos && !has_nul(key);
}

std::expected<void, std::error_code> build_environment(const ProcessSpec& spec, ExecPlan& plan) {
  std::vector<std::string>& env = plan.env_storage;
  if (!spec.clear_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!is_secret_env(*e)) env.emplace_back(*e);
    }
  }
  auto remove_key = [&env](std::string_view key) {
    std::erase_if(env, [key](const std::string& entry) { return env_key(entry) == key; });
  };
  for (const std::string& key : spec.env_unset) {
    if (!valid_env_key(key)) return fail(EINVAL);
    remove_key(key);
  }
  for (const auto& [key, value] : spec.env_set) {
    if (!valid_env_key(key) || has_nul(value)) return fail(EINVAL);
    remove_key(key);
    env.push_back(key + "=" + value);
  }
  for (std::string& entry : env) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  return {};
}

std::string_view search_path_of(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (env_key(entry) == "PATH") return std::string_view(entry).substr(5);
  }
  if (const char* parent = ::getenv("PATH")) return parent;
  return kDefaultPath;
}

struct Launched {
  pid_t pid = -1;
  pid_t watcher = -1;   // the death watcher, when the child has one
  UniqueFd watcher_w;   // its pipe: a byte means "the child was reaped", the end means "this process died"
  UniqueFd pidfd;
  UniqueFd stdin_w;
  UniqueFd out_r;
  UniqueFd err_r;
};

std::expected<UniqueFd, std::error_code> open_dev_null() {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

// The death watcher: a forked copy of this process that holds only the read end of a pipe (whose write
// end only this process holds) and a pidfd of the child. The end of the pipe means that this process died:
// the watcher sends the child `sig` exactly once, kills it if it has not ended after `grace`, and exits. A
// byte on the pipe means that the child was reaped: it exits at once. Every signal but SIGKILL stays
// blocked, so that what ends this process (a terminal's interrupt, a hang-up) does not end the watcher.
// Async-signal-safe calls only.
[[noreturn]] void watch_for_death(int pipe_r, int pidfd, int sig, int grace_ms) {
  ::setpgid(0, 0);
  const int r = ::fcntl(pipe_r, F_DUPFD, 3);
  const int p = ::fcntl(pidfd, F_DUPFD, 3);
  if (r < 0 || p < 0 || ::dup2(r, 0) < 0 || ::dup2(p, 1) < 0) ::_exit(127);
  if (::close_range(2, ~0U, 0) < 0) {
    for (int fd = 2; fd < 65536; ++fd) ::close(fd);
  }
  char byte = 0;
  ssize_t n;
  do n = ::read(0, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n != 0) ::_exit(0);
  if (::syscall(SYS_pidfd_send_signal, 1, sig, nullptr, 0) < 0) ::_exit(0);  // already gone
  pollfd ended{1, POLLIN, 0};
  int r2;
  do r2 = ::poll(&ended, 1, grace_ms);
  while (r2 < 0 && errno == EINTR);
  if (r2 == 0) ::syscall(SYS_pidfd_send_signal, 1, SIGKILL, nullptr, 0);
  ::_exit(0);
}

// Starts the death watcher of a child (see watch_for_death). Runs on the spawner thread.
std::expected<void, std::error_code> start_death_watcher(Launched& launched, int sig,
                                                         std::chrono::milliseconds grace) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) return fail_errno();
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const int grace_ms = static_cast<int>(std::clamp<std::int64_t>(grace.count(), 0, INT_MAX));
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) watch_for_death(read_end.get(), launched.pidfd.get(), sig, grace_ms);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(fork_error);
  launched.watcher = pid;
  launched.watcher_w = std::move(write_end);
  return {};
}

// Validates the ProcessSpec, prepares the plan and forks. Runs on the spawner thread.
std::expected<Launched, std::error_code> launch(const ProcessSpec& spec) {
  if (spec.program.empty()) return fail(ENOENT);
  if (has_nul(spec.program) || has_nul(spec.cwd.native())) return fail(EINVAL);
  if (spec.parent_death_signal < 0 || spec.parent_death_signal >= NSIG) return fail(EINVAL);
  for (const std::string& arg : spec.args) {
    if (has_nul(arg)) return fail(EINVAL);
  }

  ExecPlan plan;
  if (auto env = build_environment(spec, plan); !env) return std::unexpected(env.error());
  if (spec.program.find('/') != std::string::npos) {
    plan.path = spec.program;
  } else {
    auto found = find_in_path(spec.program, search_path_of(plan.env_storage));
    if (!found) return fail(ENOENT);
    plan.path = found->native();
  }
  plan.arg_storage.reserve(spec.args.size() + 1);
  plan.arg_storage.push_back(spec.program);
  plan.arg_storage.insert(plan.arg_storage.end(), spec.args.begin(), spec.args.end());
  for (std::string& arg : plan.arg_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  plan.cwd = spec.cwd.native();
  plan.new_group = spec.new_process_group;
  // The kernel sends the parent-death signal again each time the child is handed to another thread of
  // this process while its threads end, so only a signal for which repeats do no harm (SIGKILL) is left
  // to it; any other reaches the child exactly once through a death watcher.
  const bool watched = spec.parent_death_signal != 0 && spec.parent_death_signal != SIGKILL;
  plan.death_signal = watched ? 0 : spec.parent_death_signal;

  // Standard streams.
  const std::array<ProcessSpec::Io, 3> modes = {spec.in, spec.out, spec.err};
  UniqueFd dev_null;
  std::array<UniqueFd, 3> child_end;
  Launched launched;
  for (std::size_t i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case ProcessSpec::Io::Inherit:
        plan.inherit_std[i] = true;
        break;
      case ProcessSpec::Io::Null:
        if (!dev_null) {
          auto opened = open_dev_null();
          if (!opened) return std::unexpected(opened.error());
          dev_null = std::move(*opened);
        }
        plan.fd_map.emplace_back(dev_null.get(), static_cast<int>(i));
        break;
      case ProcessSpec::Io::Pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) < 0) return fail_errno();
        UniqueFd read_end(ends[0]);
        UniqueFd write_end(ends[1]);
        if (i == 0) {
          child_end[i] = std::move(read_end);
          launched.stdin_w = std::move(write_end);
        } else {
          // The reader threads read until EAGAIN and then poll, so that they can be told to stop.
          if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) < 0) return fail_errno();
          child_end[i] = std::move(write_end);
          (i == 1 ? launched.out_r : launched.err_r) = std::move(read_end);
        }
        plan.fd_map.emplace_back(child_end[i].get(), static_cast<int>(i));
        break;
      }
    }
  }

  // Inherited descriptors.
  for (const auto& [source, target] : spec.inherit_fds) {
    if (target < 0) return fail(EINVAL);
    if (target < 3) {
      if (!plan.inherit_std[static_cast<std::size_t>(target)]) return fail(EINVAL);
      plan.inherit_std[static_cast<std::size_t>(target)] = false;
    }
    const bool duplicate =
        std::any_of(plan.fd_map.begin(), plan.fd_map.end(),
                    [target = target](const auto& entry) { return entry.second == target; });
    if (duplicate) return fail(EINVAL);
    if (::fcntl(source, F_GETFD) < 0) return fail(EBADF);
    plan.fd_map.emplace_back(source, target);
  }
  for (const auto& [source, target] : plan.fd_map)
    plan.dup_base = std::max({plan.dup_base, source + 1, target + 1});
  plan.scratch.resize(plan.fd_map.size());

  int error_ends[2];
  if (::pipe2(error_ends, O_CLOEXEC) < 0) return fail_errno();
  UniqueFd error_r(error_ends[0]);
  UniqueFd error_w(error_ends[1]);

  // Block every signal across the start so that no handler of ours runs in the child before it resets them.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  plan.parent = ::getpid();
  const pid_t pid = start_child(plan, error_w.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(fork_error);

  // The error pipe reaches end of file at a successful exec (close-on-exec), or carries the child's errno.
  error_w.reset();
  int child_error = 0;
  ssize_t n;
  do n = ::read(error_r.get(), &child_error, sizeof child_error);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(child_error);
  }

  launched.pid = pid;
  // (glibc 2.36's <sys/pidfd.h> cannot be used from C++.) -1 on old kernels: waits then sleep-poll.
  launched.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (watched) {
    auto started = launched.pidfd ? start_death_watcher(launched, spec.parent_death_signal, spec.stop_grace)
                                  : std::expected<void, std::error_code>(fail(ENOSYS));
    if (!started) {
      ::kill(pid, SIGKILL);
      int ignored;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(started.error());
    }
  }
  return launched;
}

// Splits a stream into lines for OutputHandler::Split::Lines.
class LineSplitter {
 public:
  template <class Emit>
  void feed(std::string_view data, Emit&& emit) {
    while (!data.empty()) {
      const std::size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(data);
        if (pending_.size() >= kMaxLinePiece) {
          emit(std::string_view(pending_));
          pending_.clear();
        }
        return;
      }
      std::string_view line = data.substr(0, nl);
      if (!pending_.empty()) {
        pending_.append(line);
        line = pending_;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      emit(line);
      pending_.clear();
      data.remove_prefix(nl + 1);
    }
  }
  template <class Emit>
  void finish(Emit&& emit) {
    if (!pending_.empty()) emit(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

std::string ExitStatus::describe() const {
  if (signal != 0) {
    if (const char* abbrev = ::sigabbrev_np(signal)) return fmt::format("signal: {} (SIG{})", signal, abbrev);
    return fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", code);
}

struct Child::State {
  pid_t pid = -1;
  pid_t watcher = -1;  // the death watcher, told and reaped once the child is reaped
  UniqueFd watcher_w;
  UniqueFd pidfd;  // kept open until the state dies: a waiter may be polling it without the lock
  bool group = false;
  std::chrono::milliseconds stop_grace{4000};
  std::chrono::milliseconds drain{1000};

  std::mutex stdin_mutex;
  UniqueFd stdin_w;

  std::mutex mutex;  // guards everything below
  std::condition_variable readers_cv;
  std::optional<ExitStatus> reaped;
  Clock::time_point reaped_at;
  bool interrupted = false;
  int readers_running = 0;
  bool output_done = false;
  UniqueFd cancel;  // eventfd: readable once the readers must stop
  std::vector<std::thread> readers;
  std::string out;
  std::string err;

  // Reader thread body: reads `fd` to end of stream (or until cancelled), delivering to `handler` or `sink`.
  void read_stream(UniqueFd fd, OutputHandler handler, std::string* sink) {
    LineSplitter lines;
    auto call = [&handler](std::string_view text) {
      try {
        handler.callback(text);
      } catch (...) {
        // A throwing handler must not stop the draining: the child would block on a full pipe.
      }
    };
    auto deliver = [&](std::string_view chunk) {
      if (!handler) {
        std::lock_guard lock(mutex);
        sink->append(chunk);
      } else if (handler.split == OutputHandler::Split::Lines) {
        lines.feed(chunk, call);
      } else {
        call(chunk);
      }
    };

    std::vector<char> buffer(64 * 1024);
    bool cancelled = false;
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        deliver(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || cancelled) break;
      std::array<pollfd, 2> fds = {pollfd{fd.get(), POLLIN, 0}, pollfd{cancel.get(), POLLIN, 0}};
      // No timeout needed: end of stream or the cancel descriptor always ends this wait.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) cancelled = true;  // read once more what is there, then stop
    }
    if (handler && handler.split == OutputHandler::Split::Lines) lines.finish(call);
    {
      std::lock_guard lock(mutex);
      --readers_running;
    }
    readers_cv.notify_all();
  }

  // Collects the exit status without blocking. Caller holds `mutex`.
  void reap_locked() {
    if (reaped) return;
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return;
    ExitStatus status;  // r < 0 (ECHILD: SIGCHLD ignored, or reaped elsewhere) leaves the status unknown
    if (r == pid) {
      if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
      if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    }
    reaped = status;
    reaped_at = Clock::now();
    release_watcher();
  }

  // Tells the death watcher that the child is gone (its number may be reused now) and reaps it.
  void release_watcher() {
    if (watcher < 0) return;
    const char done = 'd';
    ssize_t n;
    do n = ::write(watcher_w.get(), &done, 1);
    while (n < 0 && errno == EINTR);
    watcher_w.reset();
    int ignored;
    while (::waitpid(watcher, &ignored, 0) < 0 && errno == EINTR) {
    }
    watcher = -1;
  }

  // After the reap: waits until `deadline` for the readers to reach end of stream; past the drain time they
  // are cancelled. True when the output is complete (and the readers joined).
  bool finish_output_locked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    if (output_done) return true;
    const Clock::time_point give_up = reaped_at + drain;
    readers_cv.wait_until(lock, std::min(deadline, give_up), [this] { return readers_running == 0; });
    if (readers_running > 0) {
      if (Clock::now() < give_up) return false;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(cancel.get(), &one, sizeof one);
      // Cancelled readers return after one more non-blocking read (and the handler calls for it).
      readers_cv.wait(lock, [this] { return readers_running == 0; });
    }
    for (std::thread& t : readers) {
      if (t.joinable()) t.join();
    }
    readers.clear();
    output_done = true;
    return true;
  }

  std::optional<ExitStatus> wait_until(Clock::time_point deadline) {
    while (true) {
      {
        std::unique_lock lock(mutex);
        reap_locked();
        if (reaped) {
          if (finish_output_locked(lock, deadline)) return reaped;
          return std::nullopt;
        }
      }
      const Clock::duration left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, timeout_ms(left));
      } else {
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
      }
    }
  }

  // Caller holds `mutex`. Never signals a reaped child: its number may belong to another process by now.
  void signal_locked(int sig) {
    if (reaped) return;
    if (group && ::kill(-pid, sig) == 0) return;
    ::kill(pid, sig);
  }
};

std::expected<Child, std::error_code> Child::spawn(const ProcessSpec& spec) {
  try {
    auto state = std::make_unique<State>();
    state->cancel = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->cancel) return fail_errno();

    auto launched = Spawner::instance().run([&spec] { return launch(spec); });
    if (!launched) return std::unexpected(launched.error());
    state->pid = launched->pid;
    state->watcher = launched->watcher;
    state->watcher_w = std::move(launched->watcher_w);
    state->pidfd = std::move(launched->pidfd);
    state->stdin_w = std::move(launched->stdin_w);
    state->group = spec.new_process_group;
    state->stop_grace = spec.stop_grace;
    state->drain = spec.drain_timeout;

    State* raw = state.get();
    Child child(std::move(state));
    try {
      auto start_reader = [raw](UniqueFd& fd, const OutputHandler& handler, std::string* sink) {
        if (!fd) return;
        std::lock_guard lock(raw->mutex);
        raw->readers.emplace_back(&State::read_stream, raw, std::move(fd), handler, sink);
        ++raw->readers_running;
      };
      start_reader(launched->out_r, spec.on_out, &raw->out);
      start_reader(launched->err_r, spec.on_err, &raw->err);
    } catch (...) {
      child.kill();
      (void)child.wait();
      return fail(EAGAIN);
    }
    return child;
  } catch (...) {
    return fail(ENOMEM);
  }
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}
Child::~Child() {
  reset();
}

void Child::reset() noexcept {
  if (!state_) return;
  stop(state_->stop_grace);
  state_.reset();
}

pid_t Child::pid() const {
  return state_ ? state_->pid : -1;
}

int Child::stdin_fd() const {
  if (!state_) return -1;
  std::lock_guard lock(state_->stdin_mutex);
  return state_->stdin_w.get();
}

std::expected<void, std::error_code> Child::write_stdin(std::string_view bytes) {
  std::lock_guard lock(state_->stdin_mutex);
  if (!state_->stdin_w) return fail(EBADF);
  // SIGPIPE is blocked on this thread for the write, so a closed pipe answers EPIPE whatever the process does
  // with SIGPIPE; a SIGPIPE raised by this write is then taken off the thread's pending set.
  sigset_t pipe_only;
  sigset_t previous;
  sigset_t pending;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ::sigpending(&pending);
  const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
  auto written = detail::write_all(state_->stdin_w.get(), bytes);
  if (!written && written.error().value() == EPIPE && !already_pending) {
    const timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

void Child::close_stdin() {
  std::lock_guard lock(state_->stdin_mutex);
  state_->stdin_w.reset();
}

std::optional<ExitStatus> Child::try_wait() {
  return state_->wait_until(Clock::now());
}

ExitStatus Child::wait() {
  while (true) {
    if (auto status = state_->wait_until(Clock::now() + std::chrono::hours(1))) return *status;
  }
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  return state_->wait_until(Clock::now() + timeout);
}

void Child::interrupt() {
  std::lock_guard lock(state_->mutex);
  state_->reap_locked();
  if (state_->interrupted || state_->reaped) return;
  state_->interrupted = true;
  state_->signal_locked(SIGINT);
}

void Child::kill() {
  std::lock_guard lock(state_->mutex);
  state_->reap_locked();
  state_->signal_locked(SIGKILL);
}

ExitStatus Child::stop(std::chrono::milliseconds grace) {
  interrupt();
  if (auto status = wait_for(grace)) return *status;
  kill();
  // A killed process always ends; only a task stuck in the kernel could hold this wait.
  return wait();
}

std::string Child::take_out() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->out, {});
}

std::string Child::take_err() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->err, {});
}

std::expected<Output, std::error_code> run(const ProcessSpec& spec, std::chrono::milliseconds timeout) {
  ProcessSpec collecting = spec;
  collecting.on_out = {};
  collecting.on_err = {};
  auto child = Child::spawn(collecting);
  if (!child) return std::unexpected(child.error());
  child->close_stdin();

  Output output;
  std::optional<ExitStatus> status = child->wait_for(timeout);
  if (!status) {
    output.timed_out = true;
    child->kill();
    status = child->wait();
  }
  output.status = *status;
  output.out = child->take_out();
  output.err = child->take_err();
  return output;
}

struct CancelToken::Registration::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  // The callbacks run with `calling` held (and `mutex` released), so a registration that goes away waits for a
  // call under way.
  std::mutex calling;
};

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::lock_guard calling(state_->calling);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
  }
  state_->changed.notify_all();
  for (auto& [id, fn] : callbacks) {
    try {
      fn();
    } catch (...) {
    }
  }
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return Registration();
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration gone(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    auto& callbacks = state_->callbacks;
    const auto it = std::find_if(callbacks.begin(), callbacks.end(), [&](const auto& c) { return c.first == id_; });
    if (it != callbacks.end()) {
      callbacks.erase(it);
      return;
    }
  }
  // Taken by cancel(): wait until its calls are over.
  std::lock_guard calling(state_->calling);
}

std::expected<Output, std::error_code> run(const ProcessSpec& spec, std::chrono::milliseconds timeout,
                                           const CancelToken& cancel) {
  if (cancel.cancelled()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  ProcessSpec collecting = spec;
  collecting.on_out = {};
  collecting.on_err = {};
  auto child = Child::spawn(collecting);
  if (!child) return std::unexpected(child.error());
  child->close_stdin();

  Output output;
  std::optional<ExitStatus> status;
  std::atomic<bool> killed{false};
  {
    Child& running = *child;
    const auto registration = cancel.on_cancel([&running, &killed] {
      killed = true;
      running.kill();
    });
    status = child->wait_for(timeout);
  }
  output.cancelled = killed.load();
  if (!status) {
    output.timed_out = !output.cancelled;
    child->kill();
    status = child->wait();
  }
  output.status = *status;
  output.out = child->take_out();
  output.err = child->take_err();
  return output;
}

std::expected<pid_t, std::error_code> launch_detached(ProcessSpec spec) {
  spec.parent_death_signal = 0;
  auto child = Child::spawn(spec);
  if (!child) return std::unexpected(child.error());
  const pid_t pid = child->pid();
  std::thread([child = std::move(*child)]() mutable { child.wait(); }).detach();
  return pid;
}

std::expected<pid_t, std::error_code> open_with_desktop(std::string target) {
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {std::move(target)};
  spec.out = ProcessSpec::Io::Null;
  spec.err = ProcessSpec::Io::Null;
  return launch_detached(std::move(spec));
}

namespace {

// The failures xdg-open reports by its exit status.
class DesktopOpenCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "xdg-open"; }
  std::string message(int code) const override {
    switch (code) {
      case 2: return "xdg-open found nothing at that place";
      case 3: return "the desktop has no program to open it (xdg-open found none)";
      default: return fmt::format("the desktop could not open it (xdg-open ended with status {})", code);
    }
  }
};

const DesktopOpenCategory desktop_open_category;

}  // namespace

std::expected<pid_t, std::error_code> open_with_desktop_watched(std::string target, std::chrono::milliseconds grace) {
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {std::move(target)};
  spec.out = ProcessSpec::Io::Null;
  spec.err = ProcessSpec::Io::Null;
  spec.parent_death_signal = 0;
  auto child = Child::spawn(spec);
  if (!child) return std::unexpected(child.error());
  const pid_t pid = child->pid();
  if (const auto status = child->wait_for(grace)) {
    if (status->success()) return pid;
    if (status->signal != 0) return std::unexpected(std::make_error_code(std::errc::interrupted));
    return std::unexpected(std::error_code(status->code, desktop_open_category));
  }
  // Still running: it went on with the target (some desktops run the program they hand it to in xdg-open).
  std::thread([child = std::move(*child)]() mutable { child.wait(); }).detach();
  return pid;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = ::getenv("PATH");
  return find_in_path(name, path != nullptr ? std::string_view(path) : kDefaultPath);
}

void ignore_sigpipe_process_wide() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kestro::sys
