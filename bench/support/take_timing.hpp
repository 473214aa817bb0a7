#pragma once
// What the take benchmarks measure the same way: bare ffmpeg's start, and this process's CPU time.

#include <sys/resource.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::bench {

// Seconds from starting ffmpeg with `args` (the output path last; "-progress" and `progress` are spliced in
// before it) until `ready` holds for its progress file's text, looked at every 2 ms: what ffmpeg alone needs.
// ffmpeg is then interrupted, and its progress and output files removed.
template <typename Ready>
std::expected<double, std::string> bare_ffmpeg_until(std::vector<std::string> args,
                                                     const std::filesystem::path& progress, Ready ready) {
  using namespace std::chrono_literals;
  if (args.empty()) return std::unexpected(std::string("no ffmpeg arguments"));
  const std::string output = args.back();
  args.pop_back();
  args.insert(args.end(), {"-progress", progress.string(), output});
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = std::move(args);
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;

  const auto asked = std::chrono::steady_clock::now();
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected(std::string("ffmpeg did not start"));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  bool seen = false;
  while (std::chrono::steady_clock::now() < give_up &&
         !(seen = ready(kestro::sys::read_file(progress).value_or("")))) {
    std::this_thread::sleep_for(2ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  kestro::capture::finish_ffmpeg(*child);
  std::error_code ec;
  std::filesystem::remove(progress, ec);
  std::filesystem::remove(output, ec);
  if (!seen) return std::unexpected(std::string("ffmpeg showed no progress within 20 s"));
  return seconds;
}

// Seconds from starting ffmpeg with the arguments the recorder plans for `request` on `host` (planned before
// the clock starts) until its progress file first shows a frame.
inline std::expected<double, std::string> bare_ffmpeg_to_frame(const kestro::protocol::RecordRequest& request,
                                                               const kestro::capture::LinuxHost& host) {
  auto args = kestro::capture::linux_ffmpeg_args_for(request, host);
  if (!args) return std::unexpected(args.error().to_string());
  return bare_ffmpeg_until(std::move(*args), kestro::capture::progress_path_for(request.output),
                           [](std::string_view text) { return kestro::capture::progress_has_frame(text); });
}

// CPU seconds (user and system) used by this process so far.
inline double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

}  // namespace kestro::bench
