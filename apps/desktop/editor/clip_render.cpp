/*
 * Probes media with ffprobe and cuts a take's timeline clips into one output with ffmpeg.
 * `render_clips` decides once whether any clip needs motion filtering, and probes size and rate
 * only in that case. A single clip is cut straight into the pending output; several clips are cut
 * into a private temp folder and joined by the concat demuxer with stream copy. Every run goes
 * through `run_to_end`, which is stopped if the program quits. Graph files and the temp folder are
 * removed as their holders leave scope, and the parsers fall back to 30 fps or refuse a size.
 */
#include "editor/clip_render.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <system_error>

#include "editor/editor_errors.hpp"
#include "editor/ffmpeg_run.hpp"
#include "editor/take_motion.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/project/motion/motion.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
namespace project = kestro::project;

namespace {

// Used when a probe fails or prints an unusable rate.
constexpr double DEFAULT_RATE = 30.0;

struct Ran {
  kestro::sys::ExitStatus status;
  std::string out;
  std::string err;
  bool given_up = false;  // stopped because the program quits
};

// Runs a program to its end with standard input closed and both outputs captured, or the start error. Once
// the program quits the run is stopped instead of waited for.
std::expected<Ran, std::error_code> run_to_end(std::string program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected(child.error());
  Ran ran;
  const RunEnd end = wait_unless_quitting(*child);
  ran.status = end.status;
  ran.given_up = end.given_up;
  // Both outputs are taken after the wait, including on a run that was given up.
  ran.out = child->take_out();
  ran.err = child->take_err();
  return ran;
}

// A run given up for the quit: what it wrote is the pending output's, removed with it; the output's name keeps
// the file it had.
std::string give_up() {
  return editor_error(EditorError::ExportGivenUp);
}

std::string did_not_start(std::string_view program, const std::error_code& error) {
  return editor_error(EditorError::ToolDidNotStart, program, kestro::sys::error_text(error));
}

std::string_view trim(std::string_view text) {
  // For example, "  30/1\n" trims to "30/1", and an all-blank text trims to empty.
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<double> parse_f64(std::string_view text) {
  // `from_chars` rejects a leading '+', so one is stripped first; "++3" and "+-3" are still
  // refused, while "+2.5" gives 2.5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Any trailing character refuses the whole text; for example, "30x" gives no value.
  if (end != text.data() + text.size()) return std::nullopt;
  // An out-of-range number becomes infinity, which `parse_rate` then rejects through its
  // finiteness check.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::uint32_t parse_u32_or_zero(std::string_view text) {
  text = trim(text);
  // For example, " +1920 " gives 1920, while "-5", "12a" or an overflowing value gives 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  if (text.empty()) return 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string seconds_text(std::uint64_t ms) {
  // For example, 1500 ms becomes "1.500" and 0 becomes "0.000".
  return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
}

// The join folder: one exclusive mkdir (mode 0700); an existing name takes a new time stamp.
std::expected<fs::path, std::string> make_join_folder() {
  const fs::path dir = kestro::sys::temp_folder();
  // Only EEXIST leads to a retry, with a fresh nanosecond stamp; any other mkdir error ends the
  // loop at once.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock before the epoch is clamped to 0 rather than giving a negative name.
    const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const fs::path folder = dir / fmt::format("kestro-concat-{}-{}", ::getpid(), nanos);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(kestro::sys::errno_text(errno));
  }
  // Reached only after 1000 names in a row already existed.
  return std::unexpected(kestro::sys::error_text(std::make_error_code(std::errc::file_exists)));
}

// Deletes the whole tree when it leaves scope, ignoring errors, so every early return inside the
// join block also cleans up.
struct RemoveFolder {
  fs::path path;
  ~RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

std::string concat_line(const fs::path& part) {
  // Backslashes become '/', and each single quote closes the quoted name, adds an escaped quote
  // and reopens it. For example, "it's.mp4" becomes "file 'it'\''s.mp4'".
  std::string text = kestro::json::from_utf8_lossy(part.native());
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += '/';
    } else if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return fmt::format("file '{}'\n", escaped);
}

// Examples: "30000/1001" gives about 29.97, "25" gives 25, while "0/0", "abc" or "240" (above 120)
// give the default 30.
double parse_rate(std::string_view printed) {
  const std::string_view text = trim(printed);
  if (text.empty()) return DEFAULT_RATE;
  double rate = DEFAULT_RATE;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto num = parse_f64(trim(text.substr(0, slash)));
    const auto den = parse_f64(trim(text.substr(slash + 1)));
    if (!num || !den || *den == 0) return DEFAULT_RATE;
    rate = *num / *den;
  } else {
    const auto whole = parse_f64(text);
    if (!whole) return DEFAULT_RATE;
    rate = *whole;
  }
  if (!std::isfinite(rate) || rate < 1.0 || rate > 120.0) return DEFAULT_RATE;
  return rate;
}

// Only the text up to a second 'x' counts as height. For example, "1921x1081" gives (1920, 1080),
// "1920" alone reads height "0" and is refused, and "1x1080" is refused.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view printed) {
  const std::string_view text = trim(printed);
  const auto x = text.find('x');
  const std::string_view first = text.substr(0, x);
  std::string_view second = "0";
  if (x != std::string_view::npos) {
    second = text.substr(x + 1);
    second = second.substr(0, second.find('x'));
  }
  const std::uint32_t width = parse_u32_or_zero(first);
  const std::uint32_t height = parse_u32_or_zero(second);
  if (width < 2 || height < 2) return std::nullopt;
  // Each side is rounded down to even by clearing its low bit.
  return std::pair{width & ~1u, height & ~1u};
}

// A spawn failure or a failed exit gives the default rate instead of an error.
double probe_rate(const fs::path& media) {
  auto ran = run_to_end("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=r_frame_rate", "-of", "csv=p=0", child_path(media)});
  if (!ran || !ran->status.success()) return DEFAULT_RATE;
  return parse_rate(ran->out);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> probe_size(const fs::path& media) {
  // "csv=s=x" makes ffprobe print "WIDTHxHEIGHT", the form `parse_size` splits on 'x'.
  auto ran = run_to_end("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                    "-of", "csv=s=x:p=0", child_path(media)});
  if (!ran) return std::unexpected(did_not_start("ffprobe", ran.error()));
  if (!ran->status.success()) return std::unexpected(ffmpeg_line(ran->err));
  auto size = parse_size(kestro::json::from_utf8_lossy(ran->out));
  if (!size) return editor_refusal(EditorError::NoVideoSize);
  return *size;
}

// Same result as `probe_size`, under another name.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> media_frame(const fs::path& media) {
  return probe_size(media);
}

// True only when the probe ran, succeeded and printed at least one audio stream index; any failure
// counts as no audio.
bool input_has_audio(const fs::path& media) {
  auto ran = run_to_end("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                    "csv=p=0", child_path(media)});
  return ran && ran->status.success() && !trim(ran->out).empty();
}

std::expected<void, std::string> cut_range(const fs::path& take, std::uint64_t start_ms, std::uint64_t end_ms,
                                           const fs::path& output, const std::optional<std::string>& video_chain,
                                           const std::optional<std::string>& audio_graph) {
  // Placing `-ss` and `-to` before `-i` makes them apply to the input, so the cut covers
  // [start_ms, end_ms] of the take.
  std::vector<std::string> args = {"-y",  "-hide_banner",         "-loglevel",        "error",
                                   "-ss", seconds_text(start_ms), "-to",              seconds_text(end_ms),
                                   "-i",  child_path(take)};
  std::optional<FilterScript> script;
  // The complex graph is used only when there is an audio graph and the take really has sound;
  // "null" passes the video through when no chain is given.
  if (audio_graph && input_has_audio(take)) {
    const std::string graph = fmt::format("[0:v]{}[vout];{}", video_chain.value_or("null"), *audio_graph);
    auto added = add_complex_filter(args, graph);
    if (!added) return std::unexpected(added.error());
    script = std::move(*added);
    args.insert(args.end(), {"-map", "[vout]", "-map", "[aout]"});
  } else if (video_chain) {
    auto added = add_video_filter(args, *video_chain);
    if (!added) return std::unexpected(added.error());
    script = std::move(*added);
    // The trailing '?' makes the audio map optional, so a take without sound still cuts.
    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0?"});
  } else {
    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0?"});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-movflags", "+faststart", child_path(output)});
  auto ran = run_to_end(kestro::sys::ffmpeg_bin().native(), std::move(args));
  script.reset();  // the graph file goes as soon as the run has ended
  // The run's errors are checked only after the graph file is gone.
  if (!ran) return std::unexpected(did_not_start("ffmpeg", ran.error()));
  if (ran->given_up) return std::unexpected(give_up());
  if (!ran->status.success()) return std::unexpected(ffmpeg_line(ran->err));
  return wrote_whole(output, ran->err);
}

std::expected<void, std::string> render_clips(const fs::path& take, const std::vector<project::TimelineClip>& clips,
                                              const std::vector<project::ClickEvent>& events,
                                              const fs::path& output) {
  // An empty clip list is refused before any file or probe work.
  if (clips.empty()) return editor_refusal(EditorError::NoClips);
  if (auto guard = reject_shared_sidecar(take, output); !guard) return guard;
  // The motion spec is built from the take and the given events.
  const project::MotionSpec spec = take_spec(take, events);

  bool needs_filter = false;
  // Filtering is needed if any clip overlaps a zoom event or a non-"click-zoom" instance; the scan
  // stops at the first clip that needs it.
  for (const auto& clip : clips) {
    for (const auto& event : events) {
      if (project::zoom_overlaps(event, clip.start_ms, clip.end_ms)) needs_filter = true;
    }
    for (const auto& instance : spec.instances) {
      if (instance.preset != "click-zoom" && project::instance_overlaps(instance, clip.start_ms, clip.end_ms))
        needs_filter = true;
    }
    if (needs_filter) break;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double rate = DEFAULT_RATE;
  // Without filtering, width and height stay 0 and are never read, since `chain` then returns
  // nothing.
  if (needs_filter) {
    auto size = probe_size(take);
    if (!size) return std::unexpected(size.error());
    std::tie(width, height) = *size;
    rate = probe_rate(take);
  }
  const auto chain = [&](const project::TimelineClip& clip) -> std::optional<std::string> {
    if (!needs_filter) return std::nullopt;
    return project::motion_export_filter(width, height, events, spec, rate, clip.start_ms, clip.end_ms);
  };

  // ffmpeg writes a new file beside the output, which replaces the output only once it is whole.
  auto pending = start_output(output);
  if (!pending) return std::unexpected(pending.error());
  // A single clip is cut straight into the pending file, with no temp folder or join.
  if (clips.size() == 1) {
    const auto& clip = clips.front();
    if (auto cut = cut_range(take, clip.start_ms, clip.end_ms, pending->path(), chain(clip),
                             project::motion_audio_filter(spec, clip.start_ms, clip.end_ms));
        !cut) {
      return cut;
    }
    if (auto done = finish_output(*pending); !done) return done;
    // The output is sealed only after the pending file has replaced it.
    return seal_rendered_output(take, output);
  }

  // Two or more clips: each is cut into its own part file, then the parts are joined.
  auto folder = make_join_folder();
  if (!folder) return std::unexpected(folder.error());
  {
    // Declared before the parts are made, so the folder goes at the end of this block on success
    // or on any return inside it.
    RemoveFolder cleanup{*folder};
    std::string list;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const auto& clip = clips[i];
      // The parts are named part-0.mp4, part-1.mp4 and so on, in clip order, which is also their
      // order in the list.
      const fs::path part = *folder / fmt::format("part-{}.mp4", i);
      if (auto cut = cut_range(take, clip.start_ms, clip.end_ms, part, chain(clip),
                               project::motion_audio_filter(spec, clip.start_ms, clip.end_ms));
          !cut) {
        return cut;
      }
      list += concat_line(part);
    }
    const fs::path list_path = *folder / "list.txt";
    // The list is written with mode 0600 inside the 0700 folder.
    if (auto written = kestro::sys::write_file_atomic(list_path, list, 0600); !written) {
      return std::unexpected(kestro::sys::error_text(written.error()));
    }
    // "-safe 0" lets the concat demuxer accept the absolute part paths; "-c copy" joins the parts
    // without encoding them again.
    auto ran = run_to_end(kestro::sys::ffmpeg_bin().native(),
                          {"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i",
                           list_path.string(), "-c", "copy", child_path(pending->path())});
    if (!ran) return std::unexpected(did_not_start("ffmpeg", ran.error()));
    if (ran->given_up) return std::unexpected(give_up());
    if (!ran->status.success()) return std::unexpected(ffmpeg_line(ran->err));
    if (auto whole = wrote_whole(pending->path(), ran->err); !whole) return whole;
  }
  // Outside the block, so the temp folder is already removed when the pending file replaces the
  // output.
  if (auto done = finish_output(*pending); !done) return done;
  return seal_rendered_output(take, output);
}

}  // namespace kestrova::editor
