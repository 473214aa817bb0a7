// The X11 live preview under load: a private 1920x1080 X server, the preview started as the studio
// starts it (long edge 960), polled like the UI polls it (every 16 ms, copying each new image).
//
// Reports:
//   - images per second the pipeline delivered (generation rate) and the UI poller received;
//   - CPU of the preview child (ffmpeg), of the X server, and of this program (reader thread, poller);
//   - latency from a change on the X screen (root background repainted, server round trip done) to
//     the first image that shows it, polled every 2 ms and decoded.
//
//   kestrova-preview-bench [seconds-of-load] [changes]

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestro/capture/preview.hpp"
#include "kestro/sys/env.hpp"
#include "preview_jpeg.hpp"
#include "preview_support.hpp"
#include "test_servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kestro::capture::test::decode_jpeg;
using kestro::capture::test::near;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // After "pid (comm) ": state is field 0, utime field 11, stime field 12.
  if (fields.size() < 13) return 0.0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class Screen {
 public:
  explicit Screen(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    colormap_ = screen->default_colormap;
  }
  ~Screen() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }

  // Repaints the root window in one colour and waits until the server has done it. The pixel value
  // comes from the colormap (Xvfb's default visual need not be TrueColor).
  void paint(std::uint32_t rgb) {
    const auto wide = [](std::uint32_t byte) { return static_cast<std::uint16_t>(byte * 257); };
    xcb_alloc_color_reply_t* colour = xcb_alloc_color_reply(
        conn_, xcb_alloc_color(conn_, colormap_, wide(rgb >> 16), wide((rgb >> 8) & 0xFF), wide(rgb & 0xFF)),
        nullptr);
    std::uint32_t pixel = colour != nullptr ? colour->pixel : rgb;
    free(colour);
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  xcb_colormap_t colormap_ = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int load_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int changes = argc > 2 ? std::atoi(argv[2]) : 30;

  kestro::testing::XvfbServer::Options options;
  options.width = 1920;
  options.height = 1080;
  auto x = kestro::testing::XvfbServer::start(options);
  if (!x) {
    std::fprintf(stderr, "Xvfb: %s\n", x.error().c_str());
    return 1;
  }
  kestro::sys::ScopedEnv env;
  env.set("DISPLAY", x->display()).unset("WAYLAND_DISPLAY").unset("KESTROVA_PORTAL_NODE");
  Screen screen(x->display());
  if (!screen.ok()) {
    std::fprintf(stderr, "cannot connect to %s\n", x->display().c_str());
    return 1;
  }
  screen.paint(0x202020);

  const std::set<pid_t> servers = kestro::capture::test::child_pids();
  kestro::protocol::RecordRequest request;
  request.scene = kestro::protocol::CaptureScene::Screen;
  auto preview = kestro::capture::start_live_preview_at(request, 960);

  // Warm up: the first image, then a second of running.
  const auto warm_deadline = Clock::now() + std::chrono::seconds(20);
  while (!preview.latest_jpeg() && Clock::now() < warm_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!preview.latest_jpeg()) {
    std::fprintf(stderr, "no image: %s\n", preview.preview_note().value_or("(no note)").c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::optional<pid_t> child;
  for (pid_t pid : kestro::capture::test::child_pids()) {
    if (!servers.contains(pid)) child = pid;
  }
  if (!child) {
    std::fprintf(stderr, "no preview child found\n");
    return 1;
  }

  // Load: the UI's 16 ms poll.
  const std::uint64_t gen_start = preview.latest_jpeg_since(0)->first;
  const double child_cpu0 = cpu_seconds(*child);
  const double self_cpu0 = cpu_seconds(::getpid());
  const double x_cpu0 = cpu_seconds(x->pid());
  const auto t0 = Clock::now();
  std::uint64_t seen = gen_start;
  std::size_t polled = 0;
  std::size_t bytes = 0;
  while (Clock::now() - t0 < std::chrono::seconds(load_seconds)) {
    if (auto frame = preview.latest_jpeg_since(seen)) {
      seen = frame->first;
      ++polled;
      bytes += frame->second.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::uint64_t gen_end = preview.latest_jpeg_since(0)->first;
  const double child_cpu = cpu_seconds(*child) - child_cpu0;
  const double self_cpu = cpu_seconds(::getpid()) - self_cpu0;
  const double x_cpu = cpu_seconds(x->pid()) - x_cpu0;
  const auto size = decode_jpeg(*preview.latest_jpeg());

  std::printf("screen 1920x1080, preview long edge 960, image %dx%d, mean image %.1f KiB\n",
              size ? size->width : 0, size ? size->height : 0,
              polled ? static_cast<double>(bytes) / static_cast<double>(polled) / 1024.0 : 0.0);
  std::printf("delivered: %.2f images/s (generation), UI poll (16 ms) received %.2f images/s over %.1f s\n",
              static_cast<double>(gen_end - gen_start) / elapsed, static_cast<double>(polled) / elapsed,
              elapsed);
  std::printf("CPU: preview child %s %.1f%%, X server %.1f%%, this program %.1f%% (of one core)\n",
              comm_of(*child).c_str(), 100.0 * child_cpu / elapsed, 100.0 * x_cpu / elapsed,
              100.0 * self_cpu / elapsed);

  // Latency: change the screen, wait for an image that shows the change.
  const std::uint32_t colours[] = {0xE02020, 0x20E020, 0x2020E0};
  const int rgb[][3] = {{0xE0, 0x20, 0x20}, {0x20, 0xE0, 0x20}, {0x20, 0x20, 0xE0}};
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < changes; ++i) {
    const int c = i % 3;
    seen = preview.latest_jpeg_since(0)->first;
    screen.paint(colours[c]);
    const auto changed = Clock::now();
    bool shown = false;
    while (Clock::now() - changed < std::chrono::seconds(3)) {
      if (auto frame = preview.latest_jpeg_since(seen)) {
        seen = frame->first;
        auto image = decode_jpeg(frame->second);
        if (image && near(image->sample(), rgb[c][0], rgb[c][1], rgb[c][2], 24)) {
          latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
          shown = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!shown) {
      ++missed;
      if (auto last = preview.latest_jpeg()) {
        if (auto image = decode_jpeg(*last)) {
          const auto got = image->sample();
          std::fprintf(stderr, "change %d not seen; the image shows %02x%02x%02x\n", i, got.r, got.g, got.b);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (i % 5)));  // not in step with the grab
  }
  std::printf(
      "latency screen change -> image (%zu changes, %d missed): median %.0f ms, p90 %.0f ms, min %.0f ms, "
      "max %.0f ms\n",
      latencies.size(), missed, percentile(latencies, 0.5), percentile(latencies, 0.9),
      percentile(latencies, 0.0), percentile(latencies, 1.0));

  const auto stop_start = Clock::now();
  preview.stop();
  std::printf("stop: %.0f ms, children left: %zu\n",
              std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count(),
              kestro::capture::test::child_pids().size() - servers.size());
  return missed == 0 ? 0 : 1;
}
