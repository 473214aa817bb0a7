#pragma once

// Runs the real ffmpeg and ffprobe on lavfi-made media for the motion filter tests. A filter text longer
// than an argument may be (128 KiB on Linux) goes through a filter script file, as the export passes it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/sys/process.hpp"

namespace motion_ffmpeg {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kestro-motion-ff-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

inline kestro::sys::Output run(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  auto out = kestro::sys::run(spec, std::chrono::seconds(280));
  if (!out) {
    ADD_FAILURE() << program << " could not start: " << out.error().message();
    return {};
  }
  return std::move(*out);
}

// ffmpeg quietly, answering yes to overwrites; a failure names the arguments and ffmpeg's own words.
inline kestro::sys::Output run_ok(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
  auto out = run("ffmpeg", args);
  std::string line;
  for (const auto& a : args) line += (a.size() > 200 ? a.substr(0, 200) + "…" : a) + " ";
  EXPECT_TRUE(out.status.success()) << "ffmpeg " << line << "\n" << out.status.describe() << "\n" << out.err;
  return out;
}

// "-vf TEXT", or "-filter_script:v FILE" for a text too long to be one argument.
inline std::vector<std::string> video_filter(const std::string& filter, const fs::path& dir) {
  if (filter.size() < 64 * 1024) return {"-vf", filter};
  const fs::path script = dir / "filter.txt";
  std::ofstream(script, std::ios::binary) << filter;
  return {"-filter_script:v", script.string()};
}

inline double duration_of(const std::string& file) {
  const auto out = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=noprint_wrappers=1:nokey=1", file});
  EXPECT_TRUE(out.status.success()) << out.err;
  double value = -1.0;
  std::from_chars(out.out.data(), out.out.data() + out.out.size(), value);
  return value;
}

// When the last video frame of a file ends: its timestamp plus its duration.
inline double video_end_of(const std::string& file) {
  const auto out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time,duration_time", "-of", "csv=p=0", file});
  EXPECT_TRUE(out.status.success()) << out.err;
  std::string_view text = out.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::string_view last =
      text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
  const auto comma = last.find(',');
  double pts = -1.0;
  double duration = 0.0;
  if (comma == std::string_view::npos) return pts;
  std::from_chars(last.data(), last.data() + comma, pts);
  std::from_chars(last.data() + comma + 1, last.data() + last.size(), duration);
  return pts + duration;
}

// The first frame at or after `at_s` seconds of the filtered lavfi source, as RGB bytes, row after row.
struct Frame {
  std::string rgb;
  int width = 0;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
    if (rgb.size() < i + 3) return {-1, -1, -1};
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

inline Frame frame_at(const std::string& source, const std::string& filter, double at_s, int width = 640) {
  Scratch dir;
  std::vector<std::string> args{"-f", "lavfi", "-i", source};
  char at[32];
  const auto r = std::to_chars(at, at + sizeof at, at_s - 0.01, std::chars_format::fixed, 3);
  const std::string chain = filter + ",select='gte(t," + std::string(at, r.ptr) + ")',format=rgb24";
  for (auto& a : video_filter(chain, dir.path)) args.push_back(std::move(a));
  for (const char* a : {"-frames:v", "1", "-f", "rawvideo", "-"}) args.emplace_back(a);
  auto out = run_ok(args);
  EXPECT_FALSE(out.out.empty()) << "no frame at " << at_s << " s";
  return {std::move(out.out), width};
}

// The per-frame MD5 listing of the filtered lavfi source, its frames turned to RGB bytes, or (`last` empty)
// in the pixel format the filter leaves them in.
inline std::string framemd5(const std::string& source, const std::string& filter,
                            const std::string& last = ",format=rgb24") {
  Scratch dir;
  std::vector<std::string> args{"-f", "lavfi", "-i", source};
  for (auto& a : video_filter(filter + last, dir.path)) args.push_back(std::move(a));
  for (const char* a : {"-f", "framemd5", "-"}) args.emplace_back(a);
  return run_ok(args).out;
}

inline std::array<int, 3> pixel_at(const std::string& source, const std::string& filter, double at_s, int x,
                                   int y) {
  return frame_at(source, filter, at_s).at(x, y);
}

}  // namespace motion_ffmpeg
