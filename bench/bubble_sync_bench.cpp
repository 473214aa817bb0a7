// The live camera bubble's periodic sync and the saved row read, each beside the bare file work it cannot avoid,
// in one run, per call (median and p99 over many calls):
//   sync, nothing new   sync_camera_overlay with no file changed: a stat of the shape book and of the bubble
//                       file, no read; beside two bare stat calls of the same files
//   sync after a move   a move of the live bubble, then sync_camera_overlay: the row read, merged and written,
//                       and the live file written (both atomic replaces); beside two bare atomic writes of the
//                       same bytes, and the same two writes without any fsync (the fsync share)
//   saved row           bubble_chrome::saved_bubble_row on a 100-row "camera-bubbles.json"; beside a bare read
//                       and JSON parse of the same bytes
// The sync cases run in a folder on disk and in one on tmpfs (/dev/shm).
//
//   bubble_sync_bench [--calls N] [--only disk|tmpfs|row]   (default 2000 calls per case, every case)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestro/capture/overlay.hpp"
#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace overlay = kestro::capture::overlay;
namespace chrome = kestro::capture::bubble_chrome;

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

Figures time_calls(int calls, const std::function<void()>& setup, const std::function<void()>& call) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    if (setup) setup();
    const auto began = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void line(const std::string& name, const Figures& f, const Figures* beside = nullptr) {
  std::printf("  %-44s median %9.1f us   p99 %9.1f us", name.c_str(), f.median_us, f.p99_us);
  if (beside && beside->median_us > 0) {
    std::printf("   ratio %.2f (p99 %.2f)", f.median_us / beside->median_us, f.p99_us / beside->p99_us);
  }
  std::printf("\n");
}

// open, write, close, rename: an atomic replace without fsync, to tell the fsync share apart.
void write_without_fsync(const fs::path& path, const std::string& bytes) {
  const fs::path temp = path.parent_path() / (path.filename().string() + ".nosync");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  ::rename(temp.c_str(), path.c_str());
}

// A 100-row bubble file: displays 1..100.
std::string hundred_rows() {
  std::string text = "[]";
  for (std::uint32_t display = 1; display <= 100; ++display) {
    chrome::BubbleFileRow row;
    row.display_id = display;
    row.x = 0.01 * display;
    row.shape = display % 2 ? "circle" : "widescreen";
    text = chrome::upsert_camera_bubble_json(text, row);
  }
  return text;
}

void sync_cases(const fs::path& root, const char* where, int calls) {
  auto dir = kestro::sys::TempDir::create(root, "kestrova-bubble-sync-");
  if (!dir) {
    std::printf("%s: no folder under %s\n", where, root.c_str());
    return;
  }
  const fs::path settings = dir->path() / ".kestrova";
  fs::create_directories(settings);
  const fs::path bubbles = settings / "camera-bubbles.json";
  const fs::path book = settings / "camera-shape-settings.json";
  (void)kestro::sys::write_file_atomic(bubbles, "[]");
  (void)kestro::sys::write_file_atomic(book, "[]");

  overlay::CameraOverlayRequest request;
  request.shape = "circle";
  request.take_path = dir->path() / "take.mp4";
  request.bubbles_path = bubbles;
  request.display_id = 1;
  overlay::LiveBubble live;
  if (!live.open(request)) {
    std::printf("%s: the live bubble did not open\n", where);
    return;
  }
  const auto drive = live.current();
  drive->set_travel(0.5, 0.5);
  live.sync();  // the row and the live file exist, and the drive has seen them

  std::printf("%s (%s)\n", where, root.c_str());
  const Figures nothing = time_calls(calls, {}, [&] { live.sync(); });
  const Figures stats = time_calls(calls, {}, [&] {
    struct stat a{}, b{};
    ::stat(book.c_str(), &a);
    ::stat(bubbles.c_str(), &b);
  });
  line("sync, nothing new", nothing, &stats);
  line("two bare stat calls", stats);

  double x = 0.1;
  const Figures moved = time_calls(
      calls, [&] { drive->set_travel(x, 0.5), x = x > 0.9 ? 0.1 : x + 0.001; }, [&] { live.sync(); });
  // The same bytes as the last sync wrote.
  const std::string row_text = kestro::sys::read_file(bubbles).value_or("[]");
  const fs::path live_file = settings / overlay::LIVE_FILE;
  const std::string live_text = kestro::sys::read_file(live_file).value_or("{}");
  const Figures bare = time_calls(calls, {}, [&] {
    (void)kestro::sys::write_file_atomic(bubbles, row_text);
    (void)kestro::sys::write_file_atomic(live_file, live_text);
  });
  const Figures unsynced = time_calls(calls, {}, [&] {
    write_without_fsync(bubbles, row_text);
    write_without_fsync(live_file, live_text);
  });
  line("sync after a move", moved, &bare);
  line("two bare atomic writes of the same bytes", bare);
  line("the same two writes without fsync", unsynced);
  if (bare.median_us > 0) {
    std::printf("  fsync share of the bare writes: %.0f %% (median)\n",
                100.0 * (bare.median_us - unsynced.median_us) / bare.median_us);
  }
  (void)live.close(0);
}

void saved_row_case(int calls) {
  auto dir = kestro::sys::TempDir::create({}, "kestrova-bubble-row-");
  if (!dir) return;
  kestro::sys::ScopedEnv env;
  env.set("KESTROVA_HOME", dir->path().string());
  const fs::path bubbles = kestro::sys::settings_folder() / "camera-bubbles.json";
  fs::create_directories(bubbles.parent_path());
  const std::string text = hundred_rows();
  (void)kestro::sys::write_file_atomic(bubbles, text);
  std::printf("saved row (a 100-row file of %zu bytes, the last display asked for)\n", text.size());
  const Figures row = time_calls(calls, {}, [] {
    auto found = chrome::saved_bubble_row(100);
    if (!found) std::abort();
  });
  const Figures bare = time_calls(calls, {}, [&] {
    auto read = kestro::sys::read_file(bubbles);
    auto parsed = kestro::json::parse(read.value_or(""));
    if (!parsed) std::abort();
  });
  line("saved_bubble_row", row, &bare);
  line("bare read and parse", bare);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::max(10, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (!arg.starts_with("--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
      std::fprintf(stderr, "usage: bubble_sync_bench [--calls N] [--only disk|tmpfs|row]\n");
      return 2;
    }
  }
  std::FILE* load = std::fopen("/proc/loadavg", "r");
  char text[64] = {};
  if (load) {
    (void)!std::fgets(text, sizeof text, load);
    std::fclose(load);
  }
  std::printf("load average: %s", text);
  if (only.empty() || only == "disk") sync_cases(fs::temp_directory_path(), "on disk", calls);
  if (only.empty() || only == "tmpfs") sync_cases("/dev/shm", "on tmpfs", calls);
  if (only.empty() || only == "row") saved_row_case(calls);
  return 0;
}
