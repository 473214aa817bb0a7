#pragma once
// One child-process type: spawn with an argument vector (never a shell), explicit descriptor map, output
// drained by reader threads, stopped by exactly one interrupt and a kill after a grace time, always reaped.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestro/sys/env.hpp"

namespace kestro::sys {

// How a child ended. `code` is the exit code when it exited (else -1); `signal` the signal that ended it
// (else 0).
struct ExitStatus {
  int code = -1;
  int signal = 0;

  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string describe() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Receives the bytes of one piped output stream. Called on that stream's own reader thread, never on two
// threads at once for the same stream; it must not block for long (the child stalls once the pipe is full),
// must not wait for or destroy its own Child (the waiter joins this thread), and must not throw (an exception
// is swallowed and the output keeps being drained).
struct OutputHandler {
  enum class Split {
    Chunks,  // each read as it arrives, in order; chunk boundaries mean nothing
    // One call per line, without its "\n" (nor a "\r" before it). An unterminated last line is delivered at
    // end of stream; 1 MiB gathered without a newline is delivered as a line of its own.
    Lines,
  };
  std::function<void(std::string_view)> callback;
  Split split = Split::Chunks;

  static OutputHandler chunks(std::function<void(std::string_view)> fn) {
    return {std::move(fn), Split::Chunks};
  }
  static OutputHandler lines(std::function<void(std::string_view)> fn) {
    return {std::move(fn), Split::Lines};
  }
  explicit operator bool() const { return static_cast<bool>(callback); }
};

struct ProcessSpec {
  // Run as given when it contains a "/", else searched in the PATH of the child's environment (the parent's
  // PATH when the child's environment has none). argv[0] is `program` as written here.
  std::string program;
  std::vector<std::string> args;  // argv[1..]
  // The child's environment: the parent's (empty with `clear_env`), minus `env_unset`, plus `env_set`.
  // Secrets the parent was given through its environment (is_secret_env) are never
  // passed on from the parent's environment; a child that needs one gets it through `env_set`.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  bool clear_env = false;
  std::filesystem::path cwd;  // empty: the parent's working folder

  // Null: /dev/null. Pipe: stdin_fd() for stdin; the output handler (or collection) for stdout and stderr.
  // Inherit: the parent's descriptor as it is (or an `inherit_fds` entry that names that number).
  enum class Io { Null, Pipe, Inherit };
  Io in = Io::Null;
  Io out = Io::Pipe;
  Io err = Io::Pipe;

  // Parent descriptor -> descriptor number in the child. Targets 0-2 are allowed only for a stream set to
  // Inherit. Every other descriptor of the parent is closed in the child.
  std::vector<std::pair<int, int>> inherit_fds;

  // The signal the child gets when this process dies (0: none). The child is forked from a long-lived
  // internal thread, so the signal means the death of the process and never the end of the thread that
  // called spawn(). SIGKILL suits children whose work is lost with the program anyway. A child that writes
  // a file worth keeping gets the signal that makes it finish the file (SIGINT for ffmpeg): any signal but
  // SIGKILL is sent exactly once, by a small watcher process started beside the child (it survives this
  // process only to do that), and the child is killed when it has not ended `stop_grace` later.
  int parent_death_signal = SIGKILL;
  // The child leads its own process group (a terminal's Ctrl+C does not reach it; signals go to its group).
  bool new_process_group = true;

  // Piped stdout / stderr go to these handlers; a stream without a handler is collected (take_out /
  // take_err).
  OutputHandler on_out;
  OutputHandler on_err;

  // Grace between the interrupt and the kill when the Child is destroyed while running.
  std::chrono::milliseconds stop_grace{4000};
  // Once the child has been reaped, how long its output may still take to reach end of stream (a grandchild
  // that keeps the pipe open) before the readers give up; what has been read by then is delivered.
  std::chrono::milliseconds drain_timeout{1000};
};

// A running (or finished, not yet destroyed) child process. Move-only. Every member may be called from any
// thread; waits hold no lock, so interrupt() or kill() from another thread reaches a child that someone waits
// on. A status is reported (try_wait, wait, wait_for, stop) only once the child is reaped AND its output has
// been delivered: every handler call has returned and the collected text is complete. Signals go to the
// child's process group when it leads one (new_process_group), else to the child alone. A moved-from Child
// may only be destroyed or assigned to.
class Child {
 public:
  // Errors: errno of the step that failed (program not found: ENOENT; not executable: EACCES; invalid spec:
  // EINVAL; bad inherited descriptor: EBADF; fork, pipe, chdir, exec failures). No process is left behind.
  static std::expected<Child, std::error_code> spawn(const ProcessSpec& spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Stops the child (stop(spec.stop_grace)) and reaps it.
  ~Child();

  pid_t pid() const;

  // The write end of the child's stdin when `in` is Pipe and it has not been closed; else -1.
  int stdin_fd() const;
  // Writes everything, blocking while the pipe is full; a child that closed its stdin gives EPIPE (never a
  // SIGPIPE to this process).
  std::expected<void, std::error_code> write_stdin(std::string_view bytes);
  void close_stdin();

  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends: use it only for children that end by themselves, else wait_for or stop.
  ExitStatus wait();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

  // Sends one SIGINT over the life of this object: later calls do nothing (a second SIGINT makes ffmpeg abort
  // while it finishes its file). Nothing is sent once the child has ended.
  void interrupt();
  // SIGKILL, unless the child has already been reaped.
  void kill();
  // interrupt(), SIGKILL after `grace` if still running, then reap. Callable again: answers the same status.
  ExitStatus stop(std::chrono::milliseconds grace);

  // Collected output of a piped stream without a handler; moves it out (complete once a status was reported).
  std::string take_out();
  std::string take_err();

  struct State;

 private:
  explicit Child(std::unique_ptr<State> state);
  void reset() noexcept;
  std::unique_ptr<State> state_;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool cancelled = false;
};

// Asks a piece of work (a child's run, a loop) to end early. Copies share one state: cancel() through any copy
// reaches every copy. Cancelling is final. Every member may be called from any thread.
class CancelToken {
 public:
  CancelToken();
  // The same token: copies of one are equal.
  bool operator==(const CancelToken&) const = default;

  void cancel() const;
  bool cancelled() const;
  // Sleeps up to `timeout`, woken early by cancel(); true once cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // Calls `fn` once when the token is cancelled (at once, on this thread, when it already is) until the
  // answered registration is destroyed. `fn` runs on the thread that cancels, must not block for long and must
  // not touch this token. Destroying the registration waits for a call of `fn` that is under way.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class CancelToken;
    struct State;
    Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

 private:
  std::shared_ptr<Registration::State> state_;
};

// Spawns, collects piped stdout and stderr (the ProcessSpec's handlers are not used), closes a piped stdin at once,
// and kills the child (SIGKILL) when it has not ended within `timeout`; the child is always reaped.
std::expected<Output, std::error_code> run(const ProcessSpec& spec, std::chrono::milliseconds timeout);
// The same, and the child is killed as soon as `cancel` is cancelled (`cancelled` is then set). A token that is
// cancelled already starts nothing and answers ECANCELED.
std::expected<Output, std::error_code> run(const ProcessSpec& spec, std::chrono::milliseconds timeout,
                                           const CancelToken& cancel);

// Starts a program that goes on by itself (a browser, a file manager, a clipboard owner): it gets no
// parent-death signal (`spec.parent_death_signal` is not used), it is never waited for here, and a thread of its
// own reaps it whenever it ends, so it never stays behind as a zombie. Answers its process id.
std::expected<pid_t, std::error_code> launch_detached(ProcessSpec spec);

// xdg-open with `target` (an address, a file or a folder), its output discarded, started by launch_detached.
std::expected<pid_t, std::error_code> open_with_desktop(std::string target);

// The same, for a user's request that answers whether it worked: xdg-open is watched for up to `grace`, and one
// that ends within it with a failure (no browser or file manager for the target, nothing at the place) answers
// that failure, in words of its own error category. One still running after `grace` goes on by itself.
std::expected<pid_t, std::error_code> open_with_desktop_watched(
    std::string target, std::chrono::milliseconds grace = std::chrono::seconds(2));

// `name` searched in this process's PATH: the first executable regular file. A name with a "/" is checked as
// it stands. Empty PATH entries are skipped (they would mean the working folder).
std::optional<std::filesystem::path> find_program(std::string_view name);

// SIGPIPE ignored for the whole process, so a write to a closed pipe or socket answers EPIPE. Children still
// start with the default disposition.
void ignore_sigpipe_process_wide();

}  // namespace kestro::sys
