/*
 * Backs the export runs. Filter graphs reach ffmpeg either inline or through private temporary
 * files, in whichever form one probe run finds for the process; add_filter picks the form and
 * hands back the FilterScript, which must live until the run ends. wait_unless_quitting ties a
 * child's wait to the app's quit token. The output helpers wrap kestro::sys::PendingFile, the
 * read-back check and the motion side-file guards. The only state shared across calls is the
 * filter file counter and the cached filter form.
 */
#include "editor/ffmpeg_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/quit.hpp"
#include "editor/editor_errors.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;

namespace {

// Tries this many names before giving up on a temporary file.
constexpr int NAME_ATTEMPTS = 1000;

// Reads errno at once, so callers must take it before close or unlink can change it.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Writes all of `bytes` to a new file at `path`, created exclusively, never through a link, mode 0600. The
// file is removed again when the write fails.
std::expected<void, std::error_code> write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes an existing name fail with file_exists, which the callers treat as a cue to try
  // the next name; O_CLOEXEC keeps the descriptor out of spawned children.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would make no progress, so it becomes io_error instead of looping
    // forever; errno is captured before close and unlink can overwrite it.
    if (n <= 0) {
      const std::error_code error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a failed write late, so its failure also removes the file.
  if (::close(fd) != 0) {
    const std::error_code error = last_error();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

std::expected<FilterScript, std::string> FilterScript::create(std::string_view graph) {
  const fs::path dir = kestro::sys::temp_folder();
  std::error_code error;
  // Names come from the process-wide counter, so concurrent callers get different numbers. Only
  // file_exists moves on to the next name; any other error stops at once. After 1000 taken names
  // the error is still file_exists and is reported as such.
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::uint64_t n = filter_script_id::NEXT.fetch_add(1);
    const fs::path path = dir / fmt::format("kestro-filter-{}-{}.txt", ::getpid(), n);
    auto written = write_new_file(path, graph);
    if (written) return FilterScript(path);
    error = written.error();
    if (error != std::errc::file_exists) break;
  }
  return editor_refusal(EditorError::FilterGraphNotWritten, kestro::sys::error_text(error));
}

// The moved-from object is left with an empty path, so its destructor deletes nothing.
FilterScript::FilterScript(FilterScript&& other) noexcept : path_(std::exchange(other.path_, {})) {}

FilterScript& FilterScript::operator=(FilterScript&& other) noexcept {
  if (this != &other) {
    // The file this object held is deleted before it takes over the other's.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

FilterScript::~FilterScript() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<kestro::sys::PendingFile, std::string> start_output(const fs::path& output) {
  auto pending = kestro::sys::PendingFile::for_output(output);
  if (!pending) return std::unexpected(kestro::sys::error_text(pending.error()));
  return std::move(*pending);
}

std::expected<void, std::string> finish_output(kestro::sys::PendingFile& pending) {
  if (auto done = pending.commit(); !done) return std::unexpected(kestro::sys::error_text(done.error()));
  return {};
}

std::expected<void, std::string> wrote_whole(const fs::path& output, std::string_view errors) {
  if (kestro::project::media_reads_back(output)) return {};
  return std::unexpected(ffmpeg_line(errors));
}

RunEnd wait_unless_quitting(kestro::sys::Child& child) {
  using Clock = std::chrono::steady_clock;
  constexpr auto grace = std::chrono::milliseconds(1000);
  // The quit interrupts the run from the thread that cancels the token, at once (or here, when the program
  // was quitting already); the wait below only has to kill a run that is still going a grace later.
  std::atomic<Clock::rep> interrupted_at{0};
  // The interrupt time is kept as a tick count in an atomic so the cancelling thread can publish
  // it; 0 means no interrupt has been sent.
  const auto registration = app::quit_token().on_cancel([&] {
    interrupted_at.store(Clock::now().time_since_epoch().count());
    child.interrupt();
  });
  auto wait = grace;
  for (;;) {
    // A run that ends on its own, even inside the grace, still reports given_up when an interrupt
    // was sent.
    if (auto status = child.wait_for(wait)) return {*status, interrupted_at.load() != 0};
    const Clock::rep at = interrupted_at.load();
    if (at == 0) continue;  // still running by itself: wait on
    // Example: an interrupt 300 ms into a 1000 ms wait leaves left = 300 ms when that wait returns
    // at 1000 ms, so the next wait is 300 ms and the kill comes at 1300 ms.
    const auto left = Clock::time_point(Clock::duration(at)) + grace - Clock::now();
    if (left <= Clock::duration::zero()) {
      child.kill();
      return {child.wait(), true};
    }
    // Rounding up keeps a sub-millisecond remainder from becoming a zero wait.
    wait = std::chrono::ceil<std::chrono::milliseconds>(left);
  }
}

bool ffmpeg_reads_filter(std::string_view option, const fs::path& file) {
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  // A 0.04-second black 16x16 source runs through the option and file under test into the null
  // output; only the exit status matters.
  spec.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.04",
               std::string(option), file.string(), "-frames:v", "1", "-f", "null", "-"};
  spec.out = kestro::sys::ProcessSpec::Io::Inherit;
  spec.err = kestro::sys::ProcessSpec::Io::Inherit;
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return false;
  return child->wait().success();
}

FilterFileKind detect_filter_file_kind() {
  const fs::path dir = kestro::sys::temp_folder();
  fs::path probe;
  for (int attempt = 0; attempt < NAME_ATTEMPTS && probe.empty(); ++attempt) {
    // The first attempt uses the plain name and later ones add the attempt number; any error other
    // than file_exists ends the search.
    const fs::path path = attempt == 0 ? dir / fmt::format("kestro-filter-probe-{}.txt", ::getpid())
                                       : dir / fmt::format("kestro-filter-probe-{}-{}.txt", ::getpid(), attempt);
    auto written = write_new_file(path, "null");
    if (written) {
      probe = path;
    } else if (written.error() != std::errc::file_exists) {
      break;
    }
  }
  if (probe.empty()) return FilterFileKind::Inline;
  FilterFileKind kind = FilterFileKind::Inline;
  // The slash form is tried first, so an ffmpeg that accepts both forms is given -/vf; the probe
  // file is removed either way.
  if (ffmpeg_reads_filter("-/vf", probe)) {
    kind = FilterFileKind::SlashOption;
  } else if (ffmpeg_reads_filter("-filter_script:v", probe)) {
    kind = FilterFileKind::ScriptOption;
  }
  ::unlink(probe.c_str());
  return kind;
}

FilterFileKind filter_file_kind() {
  // A function-local static: the first caller probes, concurrent first callers wait for it.
  static const FilterFileKind CACHED = detect_filter_file_kind();
  return CACHED;
}

namespace {

std::expected<std::optional<FilterScript>, std::string> add_filter(std::vector<std::string>& args,
                                                                   std::string_view graph, bool complex) {
  const FilterFileKind kind = filter_file_kind();
  // Inline puts the graph itself into the arguments and answers no script.
  if (kind == FilterFileKind::Inline) {
    args.push_back(complex ? "-filter_complex" : "-vf");
    args.emplace_back(graph);
    return std::optional<FilterScript>{};
  }
  // The script is written before any option is pushed, so a write failure leaves args untouched.
  auto script = FilterScript::create(graph);
  if (!script) return std::unexpected(script.error());
  if (kind == FilterFileKind::SlashOption) {
    args.push_back(complex ? "-/filter_complex" : "-/vf");
  } else {
    args.push_back(complex ? "-filter_complex_script" : "-filter_script:v");
  }
  args.push_back(script->path().string());
  return std::optional<FilterScript>(std::move(*script));
}

}  // namespace

std::expected<std::optional<FilterScript>, std::string> add_complex_filter(std::vector<std::string>& args,
                                                                           std::string_view graph) {
  return add_filter(args, graph, true);
}

std::expected<std::optional<FilterScript>, std::string> add_video_filter(std::vector<std::string>& args,
                                                                         std::string_view chain) {
  return add_filter(args, chain, false);
}

std::string ffmpeg_line(std::string_view stderr_bytes) {
  std::string cause = kestro::sys::ffmpeg_cause(stderr_bytes);
  return cause.empty() ? editor_error(EditorError::FfmpegFailed) : cause;
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  // canonical fails for a path that does not exist, so two spellings of a missing file are equal
  // only when they are identical component by component.
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::expected<void, std::string> reject_shared_sidecar(const fs::path& source, const fs::path& output) {
  // Rendering over the source itself is allowed; only a different output whose motion path
  // coincides with the source's is refused.
  if (same_path(source, output)) return {};
  if (kestro::project::take_motion_path(source) == kestro::project::take_motion_path(output)) {
    return editor_refusal(EditorError::SharedSidecar);
  }
  return {};
}

std::expected<void, std::string> seal_rendered_output(const fs::path& source, const fs::path& output) {
  if (auto guard = reject_shared_sidecar(source, output); !guard) return guard;
  // Past the guard, equal motion paths mean the output is the source, so the source's motion file
  // is left alone.
  if (kestro::project::take_motion_path(source) == kestro::project::take_motion_path(output)) return {};
  return kestro::project::mark_rendered_output(output);
}

std::string child_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // When the path cannot be made absolute, it is passed on as given.
  return ec ? path.string() : absolute.string();
}

}  // namespace kestrova::editor
