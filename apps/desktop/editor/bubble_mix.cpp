/*
 * Renders a recording whose screen, camera and microphones are separate tracks into one MP4 with a
 * single ffmpeg run. `mix_video_filter` builds the video graph as a chain of labelled stages, and
 * `attach_mix_audio` appends the audio stages and picks the label to map as sound.
 * `render_bubble_mix` checks the inputs, probes the screen track, assembles the arguments and runs
 * ffmpeg into a pending file. That file replaces the output only after a successful run that
 * leaves a non-empty, whole file.
 */
#include "editor/bubble_mix.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "editor/clip_render.hpp"
#include "editor/editor_errors.hpp"
#include "editor/ffmpeg_run.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
using kestro::project::BubbleSegment;
using kestro::project::ClickEvent;
using kestro::project::MotionSpec;

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again. For example, "[aout];[aout]" becomes "[amix];[amix]".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::expected<MixVideo, std::string> mix_video_filter(const std::vector<BubbleSegment>& segments,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const std::vector<ClickEvent>& events, double fps,
                                                      const MotionSpec& spec, std::uint64_t end_ms) {
  // The screen's motion chain over [0, end_ms); when absent, the bubble graph is built without
  // one.
  const std::optional<std::string> screen =
      kestro::project::motion_screen_filter(width, height, events, spec, fps, 0, end_ms);
  auto graph = kestro::project::bubble_mix_graph(segments, width, height, screen);
  if (!graph) return std::unexpected(graph.error());
  // `label` always names the last stage's output; each later stage reads it and renames it. With
  // both dips and speed: "...[vout];[vout]…[vdip];[vdip]…[vmix]", and the label ends as "[vmix]".
  MixVideo video{std::move(*graph), "[vout]"};
  if (auto dips = kestro::project::motion_dip_filter(spec, 0, end_ms)) {
    video.graph += ";" + video.label + *dips + "[vdip]";
    video.label = "[vdip]";
  }
  if (auto speed = kestro::project::motion_speed_filter(spec, 0, end_ms)) {
    video.graph += ";" + video.label + *speed + "[vmix]";
    video.label = "[vmix]";
  }
  return video;
}

std::string attach_mix_audio(std::string& graph, std::size_t microphones, bool screen_sound,
                             const std::optional<std::string>& motion_audio) {
  // Computed before any branch, because every branch returns either its map or its graph.
  kestro::project::MixAudio mix = kestro::project::bubble_mix_audio(microphones);
  if (microphones == 0) {
    // With no microphones, the motion audio is used only if it exists and the screen has sound;
    // otherwise the graph is left unchanged.
    if (!motion_audio || !screen_sound) return mix.map;
    graph += ";" + *motion_audio;
    return "[aout]";
  }
  // A single microphone needs no mix graph: the motion audio, when present, reads input 2 directly
  // and produces "[aout]".
  if (microphones == 1) {
    if (!motion_audio) return mix.map;
    graph += ";" + *motion_audio;
    return "[aout]";
  }
  // Two or more microphones: the mix graph itself produces the sound label.
  if (!motion_audio) {
    graph += ";" + mix.graph;
    return mix.map;
  }
  // The mix output is renamed "[amix]" so that the motion audio, which reads "[amix]", is the
  // stage that produces "[aout]".
  replace_all(mix.graph, "[aout]", "[amix]");
  graph += ";" + mix.graph + ";" + *motion_audio;
  return "[aout]";
}

std::expected<void, std::string> render_bubble_mix(const fs::path& screen, const fs::path& camera,
                                                   const std::vector<fs::path>& microphones,
                                                   const std::vector<BubbleSegment>& segments,
                                                   const std::vector<ClickEvent>& events, const MotionSpec& spec,
                                                   std::uint64_t duration_ms, const fs::path& output) {
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; a failure just counts as "not a
  // file".
  if (!fs::is_regular_file(screen, error) || !fs::is_regular_file(camera, error)) {
    return editor_refusal(EditorError::MixTracksMissing);
  }
  for (const fs::path& microphone : microphones) {
    if (!fs::is_regular_file(microphone, error)) {
      return editor_refusal(EditorError::MixMicrophoneMissing);
    }
  }
  std::vector<fs::path> inputs{screen, camera};
  inputs.insert(inputs.end(), microphones.begin(), microphones.end());
  // Every input is checked against the output by the output guard before anything is made; its
  // sentence is returned as is.
  if (auto spared = kestro::project::mix_output_spares(inputs, output); !spared) {
    return std::unexpected(spared.error());
  }
  if (auto made = kestro::sys::create_dirs(output.parent_path()); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }

  // Size and rate both come from the screen track; the rate probe falls back to its default rather
  // than failing.
  auto size = probe_size(screen);
  if (!size) return std::unexpected(size.error());
  const double fps = probe_rate(screen);
  // A zero duration means the length is unknown, so the motion range runs to `OPEN_END_MS`.
  const std::uint64_t end_ms = duration_ms == 0 ? OPEN_END_MS : duration_ms;
  auto video = mix_video_filter(segments, size->first, size->second, events, fps, spec, end_ms);
  if (!video) return std::unexpected(video.error());

  // Inputs are numbered screen 0, camera 1, microphones from 2. For example, two microphones are
  // inputs 2 and 3, mixed into "[amix]".
  const std::string audio_input = microphones.empty() ? "[0:a]" : microphones.size() == 1 ? "[2:a]" : "[amix]";
  const std::optional<std::string> motion_audio = kestro::project::motion_audio_from(spec, 0, end_ms, audio_input);
  // The screen is probed for sound only when there are no microphones and a motion audio exists,
  // since only that case reads it.
  const bool screen_sound = microphones.empty() && motion_audio && input_has_audio(screen);
  std::string graph = std::move(video->graph);
  const std::string audio_label = attach_mix_audio(graph, microphones.size(), screen_sound, motion_audio);

  std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-i", child_path(screen),
                                "-i", child_path(camera)};
  for (const fs::path& microphone : microphones) {
    args.push_back("-i");
    args.push_back(child_path(microphone));
  }
  // ffmpeg writes a new file beside the output, which replaces the output only once it is whole.
  auto pending = start_output(output);
  if (!pending) return std::unexpected(pending.error());
  // The graph goes through a file; the returned holder must live until the run ends.
  auto script = add_complex_filter(args, graph);
  if (!script) return std::unexpected(script.error());
  // The pending file's path is the last argument, so ffmpeg never writes the output's name
  // directly.
  for (const std::string& a : {std::string("-map"), video->label, std::string("-map"), audio_label,
                               std::string("-c:v"), std::string("libx264"), std::string("-preset"),
                               std::string("veryfast"), std::string("-pix_fmt"), std::string("yuv420p"),
                               std::string("-c:a"), std::string("aac"), std::string("-movflags"),
                               std::string("+faststart"), child_path(pending->path())}) {
    args.push_back(a);
  }

  kestro::sys::ProcessSpec run;
  run.program = kestro::sys::ffmpeg_bin().native();
  run.args = std::move(args);
  auto child = kestro::sys::Child::spawn(run);
  // The graph file is dropped before the refusal as well.
  if (!child) {
    script->reset();
    return editor_refusal(EditorError::ToolDidNotStart, "ffmpeg", kestro::sys::error_text(child.error()));
  }
  const RunEnd end = wait_unless_quitting(*child);
  script->reset();  // the graph file goes as soon as the run has ended
  // Given up or failed, the cut-off mix goes with the pending file: the output's name keeps the file it had.
  if (end.given_up) return editor_refusal(EditorError::ExportGivenUp);
  // The error text is taken after the run so that its last line can be reported.
  const std::string errors = child->take_err();
  if (!end.status.success()) return std::unexpected(ffmpeg_line(errors));
  // An output that names one of the inputs is refused as having written nothing.
  for (const fs::path& input : inputs) {
    if (same_path(input, output)) return editor_refusal(EditorError::MixWroteNothing);
  }
  // An unreadable size counts as 0, which is refused the same way as an empty file.
  if (pending->size().value_or(0) == 0) return editor_refusal(EditorError::MixWroteNothing);
  if (auto whole = wrote_whole(pending->path(), errors); !whole) return whole;
  // Only this step puts the pending file in the output's place.
  return finish_output(*pending);
}

}  // namespace kestrova::editor
