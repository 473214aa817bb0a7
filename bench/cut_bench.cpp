// A take cut into three clips and joined (render_clips, the export's render), once plainly and once with a
// click zoom on one clip, beside the same ffmpeg command lines run by hand in the same run.
//
// The command lines are taken from the program itself: one untimed render runs with FFMPEG_PATH pointing at a
// small recording wrapper that saves each argument vector and a copy of every small file it names (filter
// scripts, the join list), then runs ffmpeg; the runs that failed (the program's probe of ffmpeg's filter-file
// option) are left out. "By hand" replays those vectors in order with the real ffmpeg,
// the saved files put back where they were. The program's timed renders use the real ffmpeg directly; what it
// does besides them (ffprobe's size, rate and sound probes, the filter scripts, the join folder, the sealing)
// is its overhead. The two sides alternate round by round.
//
//   cut_bench [--seconds S] [--rounds N]   (defaults: a 60 s 1080p30 take with sound, 2 rounds)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor/clip_render.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::bench;  // the measuring helpers
namespace project = kestro::project;

// Saves "$@" NUL-separated as {capture}/{n}/args and each named regular file under 1 MiB (the output, the last
// argument, excepted) as {capture}/{n}/{i} with its path in {capture}/{n}/files; then runs the real ffmpeg and
// keeps its exit status in {capture}/{n}/status.
constexpr const char* kWrapper = R"SH(#!/bin/bash
d="$KESTROVA_BENCH_CAPTURE"
n=$(ls "$d" | wc -l)
mkdir -p "$d/$n"
i=0
last="${!#}"
for a in "$@"; do
  printf '%s\0' "$a" >> "$d/$n/args"
  if [ "$a" != "$last" ] && [ -f "$a" ] && [ "$(stat -c %s "$a")" -lt 1048576 ]; then
    cp "$a" "$d/$n/$i"
    printf '%s\0%s\0' "$a" "$d/$n/$i" >> "$d/$n/files"
  fi
  i=$((i + 1))
done
"$KESTROVA_BENCH_FFMPEG" "$@"
status=$?
echo "$status" > "$d/$n/status"
exit "$status"
)SH";

std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Command {
  std::vector<std::string> args;
  std::vector<std::pair<fs::path, fs::path>> files;  // original path, saved copy
};

std::optional<std::string> real_ffmpeg() {
  kestro::sys::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "command -v ffmpeg"};
  auto out = kestro::sys::run(spec, std::chrono::seconds(10));
  if (!out || !out->status.success() || out->out.size() < 2) return std::nullopt;
  return out->out.substr(0, out->out.find('\n'));
}

// The ffmpeg runs of one render, recorded through the wrapper.
std::optional<std::vector<Command>> record_commands(const fs::path& work, const std::string& ffmpeg,
                                                    const fs::path& take,
                                                    const std::vector<project::TimelineClip>& clips,
                                                    const std::vector<project::ClickEvent>& events,
                                                    const fs::path& output) {
  const fs::path wrapper = work / "ffmpeg-recorder";
  const fs::path capture = work / ("capture-" + output.stem().string());
  fs::create_directories(capture);
  if (!kestro::sys::write_file_atomic(wrapper, kWrapper, 0755)) return std::nullopt;
  {
    kestro::sys::ScopedEnv env;
    env.set("FFMPEG_PATH", wrapper.string())
        .set("KESTROVA_BENCH_CAPTURE", capture.string())
        .set("KESTROVA_BENCH_FFMPEG", ffmpeg);
    if (auto done = kestrova::editor::render_clips(take, clips, events, output); !done) {
      std::fprintf(stderr, "the recorded render failed: %s\n", done.error().c_str());
      return std::nullopt;
    }
  }
  std::vector<Command> commands;
  for (int n = 0; fs::exists(capture / std::to_string(n)); ++n) {
    const fs::path dir = capture / std::to_string(n);
    // The program's one-per-process probe of ffmpeg's filter-file option is meant to fail: only runs that
    // succeeded are part of the render.
    if (kestro::sys::read_file(dir / "status").value_or("") != "0\n") continue;
    Command c;
    c.args = nul_split(kestro::sys::read_file(dir / "args").value_or(""));
    const auto files = nul_split(kestro::sys::read_file(dir / "files").value_or(""));
    for (std::size_t i = 0; i + 1 < files.size(); i += 2) c.files.emplace_back(files[i], files[i + 1]);
    commands.push_back(std::move(c));
  }
  if (commands.empty()) return std::nullopt;
  return commands;
}

// Runs the recorded commands in order with the real ffmpeg; the folders it had to make are removed after.
std::optional<double> replay(const std::vector<Command>& commands, const std::string& ffmpeg) {
  std::set<fs::path> made;
  const auto ensure_parent = [&](const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::exists(parent)) {
      fs::create_directories(parent);
      made.insert(parent);
    }
  };
  // Not timed: the files the program writes before each run (its filter scripts, its join list) go back first.
  for (const Command& c : commands) {
    ensure_parent(c.args.back());
    for (const auto& [original, saved] : c.files) {
      ensure_parent(original);
      fs::copy_file(saved, original, fs::copy_options::overwrite_existing);
    }
  }
  const Clock::time_point began = Clock::now();
  for (const Command& c : commands) {
    kestro::sys::ProcessSpec spec;
    spec.program = ffmpeg;
    spec.args = c.args;
    spec.in = kestro::sys::ProcessSpec::Io::Null;
    auto out = kestro::sys::run(spec, std::chrono::minutes(30));
    if (!out || !out->status.success()) {
      std::fprintf(stderr, "a replayed ffmpeg failed: %s\n", out ? out->err.c_str() : "did not start");
      return std::nullopt;
    }
  }
  const double took = since(began);
  std::error_code ec;
  for (const fs::path& dir : made) fs::remove_all(dir, ec);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(6, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
      std::fprintf(stderr, "usage: cut_bench [--seconds S] [--rounds N]\n");
      return 2;
    }
  }
  const auto ffmpeg = real_ffmpeg();
  auto work = kestro::sys::TempDir::create({}, "kestrova-cut-bench-");
  if (!ffmpeg || !work) {
    std::fprintf(stderr, "cut_bench: %s\n", ffmpeg ? "no temporary folder" : "ffmpeg is not on the PATH");
    return 1;
  }
  const fs::path take = work->path() / "take.mp4";
  {
    const std::string d = std::to_string(seconds);
    kestro::sys::ProcessSpec spec;
    spec.program = *ffmpeg;
    spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=1920x1080:r=30:d=" + d, "-f", "lavfi", "-i", "sine=frequency=300:duration=" + d,
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                 take.native()};
    auto made = kestro::sys::run(spec, std::chrono::minutes(30));
    if (!made || !made->status.success()) {
      std::fprintf(stderr, "cut_bench: could not make the take\n");
      return 1;
    }
  }
  // Three clips keeping about two thirds of the take; the zoom sits in the middle clip.
  const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
  const std::vector<project::TimelineClip> clips = {
      {"a", 0, ms / 4}, {"b", ms * 3 / 8, ms * 5 / 8}, {"c", ms * 3 / 4, ms}};
  std::vector<project::ClickEvent> zoom(1);
  zoom[0].id = "click-1";
  zoom[0].time_ms = ms / 2;
  zoom[0].x = 640;
  zoom[0].y = 360;
  zoom[0].kind = "single";
  zoom[0].zoom = project::ZoomEdit{1.0f, 2000, "ease-in-out"};

  std::printf("load average at start: %s\n", load_average().c_str());
  for (const auto& [name, events] : {std::pair<const char*, std::vector<project::ClickEvent>>{"3 clips", {}},
                                     {"3 clips, one zoom", zoom}}) {
    const fs::path output = work->path() / (std::string(name).find("zoom") != std::string::npos ? "zoomed.mp4"
                                                                                                : "plain.mp4");
    const auto commands = record_commands(work->path(), *ffmpeg, take, clips, events, output);
    if (!commands) return 1;
    std::vector<double> program, by_hand;
    for (int n = 0; n < rounds; ++n) {
      const Clock::time_point began = Clock::now();
      if (auto done = kestrova::editor::render_clips(take, clips, events, output); !done) {
        std::fprintf(stderr, "render_clips: %s\n", done.error().c_str());
        return 1;
      }
      program.push_back(since(began));
      const auto bare = replay(*commands, *ffmpeg);
      if (!bare) return 1;
      by_hand.push_back(*bare);
    }
    const double p = median(program);
    const double h = median(by_hand);
    std::printf("%-18s %d s take: program %.2f s   the same %zu ffmpeg runs by hand %.2f s   ratio %.3f   [%d rounds]\n",
                name, seconds, p, commands->size(), h, p / h, rounds);
    std::fflush(stdout);
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
