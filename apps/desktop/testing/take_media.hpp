#pragma once
// Takes made by the real ffmpeg from lavfi sources, ffprobe's own answers about them, and stand-in programs
// (shell scripts written into a test's folder) that log how they were called.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/process.hpp"

namespace kestrova::testing {

namespace fs = std::filesystem;

inline kestro::sys::Output run_program(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  auto out = kestro::sys::run(spec, std::chrono::seconds(120));
  if (!out) {
    ADD_FAILURE() << program << " could not start: " << out.error().message();
    return {};
  }
  return std::move(*out);
}

// What a lavfi take holds.
struct TakeSpec {
  double seconds = 2.0;
  bool sound = true;
  std::string size = "320x240";
  int rate = 30;
  std::vector<std::string> extra;  // output options before the file (codecs, muxer flags)

  TakeSpec(double s = 2.0, bool with_sound = true, std::string frame = "320x240", int fps = 30,
           std::vector<std::string> options = {})
      : seconds(s), sound(with_sound), size(std::move(frame)), rate(fps), extra(std::move(options)) {}
};

// Makes the take with /usr/bin/ffmpeg: a test pattern and, with sound, a 440 Hz sine.
inline void make_take(const fs::path& path, const TakeSpec& spec = {}) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=" + spec.size + ":r=" + std::to_string(spec.rate) +
                                       ":d=" + std::to_string(spec.seconds)};
  if (spec.sound) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + std::to_string(spec.seconds)});
  }
  const std::string ext = path.extension().string();
  if (ext == ".webm") {
    args.insert(args.end(), {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-lag-in-frames", "0",
                             "-auto-alt-ref", "0", "-threads", "1", "-b:v", "200k"});
    if (spec.sound) args.insert(args.end(), {"-c:a", "libopus"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (spec.sound) args.insert(args.end(), {"-c:a", "aac"});
  }
  args.insert(args.end(), spec.extra.begin(), spec.extra.end());
  args.push_back(path.string());
  const auto out = run_program("/usr/bin/ffmpeg", args);
  ASSERT_TRUE(out.status.success()) << out.err;
}

// ffprobe's format duration in ms (-1 when it has none).
inline long long probed_ms(const fs::path& path) {
  const auto out = run_program("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                    "default=nw=1:nk=1", path.string()});
  double seconds = -1;
  std::from_chars(out.out.data(), out.out.data() + out.out.size(), seconds);
  return seconds < 0 ? -1 : static_cast<long long>(seconds * 1000);
}

// The value of one stream entry of the first stream of a kind ("v:0", "a:0"), e.g. "codec_name".
inline std::string stream_entry(const fs::path& path, const std::string& stream, const std::string& entry) {
  const auto out = run_program("/usr/bin/ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                    "stream=" + entry, "-of", "csv=p=0", path.string()});
  std::string text = out.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes an executable shell script.
inline void write_script(const fs::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The lines of a log file (none when it is missing).
inline std::vector<std::string> log_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Environment variables set for a scope (kestro-sys's, under the name these tests use).
using kestro::sys::ScopedEnv;

// PATH with `dir` first.
inline std::string path_with(const fs::path& dir) {
  const char* old = ::getenv("PATH");
  return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace kestrova::testing
