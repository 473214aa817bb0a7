// The heavy steps of a take's road through the dispatcher, each beside the same ffmpeg command run by hand in
// the same run, on a private X server (1280x720), sound server and nginx-rtmp on loopback, with the real ffmpeg:
//   record start   "start_recording" to its answer "recording", beside the planned ffmpeg arguments started
//                  directly until their progress file first shows a frame
//   burn-in export "studio_catalog" "captions_export" with burn on a 20 s 1080p30 take with sound and 40 cues,
//                  beside the same ffmpeg command (same SRT, same filter) run to its end
//   going live     "start_stream" to its answer "started", beside the planned live arguments started directly
//                  until their first frame, and until the runner's own rule is met (a frame, and 0.5 s since
//                  ffmpeg's start)
// The two sides of a step alternate round by round, so both see the same machine; each line gives the median
// and the ratio of the medians.
//
// Then the program's own CPU and memory (this process: the dispatcher, the workers, the readers; ffmpeg not
// counted) over one take and one stream of `--soak-seconds` (default 60), sampled every second: RSS, CPU share
// of a core, threads and open files at the start, the largest, at the end, a curve of ten points, and whether
// the memory stayed flat (the end within 2 MiB of the sample at a tenth of the run).
//
//   road_bench [--rounds N] [--soak-seconds S] [--only ratios|take|stream|soak]

#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_request/capture_request.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/events.hpp"
#include "kestro/capture/linux_plan.hpp"
#include "kestro/capture/publish.hpp"
#include "kestro/capture/recorder.hpp"
#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog_captions.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "measure.hpp"
#include "recording/capture_engine.hpp"
#include "session/capture_services.hpp"
#include "session/session.hpp"
#include "streaming/stream_commands.hpp"
#include "take_timing.hpp"
#include "take_world.hpp"
#include "test_servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::bench;  // the measuring helpers
using namespace std::chrono_literals;
using kestrova::ipc::Answer;

constexpr const char* kKey = "road_bench_key_0123";

// The session the calls are dispatched against: the World's.
kestrova::session::AppSession* g_session = nullptr;

// The shared set-up with nginx-rtmp, the take engine of the capture stand-in pointed at a render node that
// does not exist (software encoding, as on a machine without a GPU), and the "stream-state" events counted.
struct World : kestro::bench::TakeWorld {
  kestro::capture::RecordOptions options;
  std::shared_ptr<kestro::bench::StreamEnds> ends = kestro::bench::count_stream_ends();

  World() : TakeWorld("kestrova-road-bench-", kKey) {
    if (!error.empty()) return;
    options.render_node = (dir->path() / "no-render-node").string();
    session->services.capture.take_engine = [o = options](kestrova::session::AppSession& taking) {
      return kestrova::recording::capture_engine(taking, o);
    };
    g_session = session;
  }
};

Answer call(const std::string& name, const std::string& args = "") {
  return kestro::bench::call(*g_session, name, args, 10min);
}

void clear_takes(const World& w) { w.clear_takes(); }

std::string start_args(const World& w) { return R"({"url":")" + w.url + R"("})"; }

// Stops the stream and waits for its "stream-state", so the runner has let go of the capture gate.
bool stop_stream_and_wait(World& w) {
  const int before = w.ends->count();
  if (call("stop_stream").body != "\"stopped\"") return false;
  return w.ends->wait_for(before + 1, 30s);
}

struct Step {
  std::string name;
  std::vector<double> program;
  std::vector<double> by_hand;
  std::vector<double> by_hand_rule;  // going live only: the runner's rule applied to the bare run
};

void print_step(const Step& s) {
  const double p = median(s.program);
  const double h = median(s.by_hand);
  std::printf("%-16s program %9.1f ms   by hand %9.1f ms   ratio %.2f", s.name.c_str(), p * 1000, h * 1000,
              h > 0 ? p / h : 0.0);
  if (!s.by_hand_rule.empty()) {
    const double r = median(s.by_hand_rule);
    std::printf("   (by hand with the 0.5 s rule %9.1f ms, ratio %.2f)", r * 1000, r > 0 ? p / r : 0.0);
  }
  std::printf("   [%zu rounds]\n", s.program.size());
}

bool record_start_round(World& w, Step& step, int n) {
  clear_takes(w);
  const Clock::time_point asked = Clock::now();
  const Answer started = call("start_recording");
  const double took = since(asked);
  if (started.body != "\"recording\"") {
    std::fprintf(stderr, "start_recording: %s\n", started.body.c_str());
    return false;
  }
  step.program.push_back(took);
  if (const Answer stopped = call("stop_recording"); stopped.body != "\"stopped\"") {
    std::fprintf(stderr, "stop_recording: %s\n", stopped.body.c_str());
    return false;
  }
  clear_takes(w);
  // The stop restarted the studio's live preview (an x11grab ffmpeg); the take's start stops it as part of its
  // work, so the bare run goes without it too.
  if (!call("cancel_preview").ok) return std::fprintf(stderr, "cancel_preview failed\n"), false;
  // The arguments the take would run with, from the same capture request (not timed).
  const fs::path output = w.takes() / ("bare-" + std::to_string(n) + ".mp4");
  auto request = kestrova::capture_request::studio_capture_request(*w.session, output, std::nullopt);
  if (!request) return std::fprintf(stderr, "%s\n", request.error().c_str()), false;
  request->apply_take_plan();
  const auto host = kestro::capture::LinuxHost::detect(w.options.render_node);
  const auto seconds = kestro::bench::bare_ffmpeg_to_frame(*request, host);
  if (!seconds) return std::fprintf(stderr, "%s\n", seconds.error().c_str()), false;
  step.by_hand.push_back(*seconds);
  return true;
}

// The take and the catalog the burn reads: a 20 s 1080p30 take with sound, 40 cues.
struct BurnFixture {
  fs::path take;
  kestro::project::CaptionDocument document;
};

std::optional<BurnFixture> make_burn_fixture(World& w) {
  BurnFixture f;
  f.take = w.dir->path() / "media" / "talk.mp4";
  fs::create_directories(f.take.parent_path());
  kestro::sys::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=s=1920x1080:r=30:d=20", "-f", "lavfi", "-i", "sine=frequency=300:duration=20", "-c:v",
               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
               f.take.native()};
  auto made = kestro::sys::run(spec, std::chrono::minutes(5));
  if (!made || !made->status.success()) return std::nullopt;
  std::vector<kestro::project::TranscriptCue> cues;
  for (std::uint64_t cue = 0; cue < 40; ++cue) {
    cues.push_back({cue * 500, cue * 500 + 450, "caption number " + std::to_string(cue)});
  }
  f.document.status = kestro::project::transcript_from_cues(cues);
  const fs::path library = kestrova::session::library_of(*w.session);
  kestro::project::Catalog catalog = kestro::project::default_catalog();
  catalog.captions[f.take.native()] = f.document;
  auto lock = kestro::project::lock_catalog(library);
  if (!lock) return std::nullopt;
  if (!kestro::project::save_catalog(library, catalog)) return std::nullopt;
  return f;
}

bool burn_round(World& w, const BurnFixture& f, Step& step) {
  const std::string args = kestro::json::to_string(kestro::json::Value::object(
      {{"action", "captions_export"},
       {"payload", kestro::json::Value::object({{"path", f.take.native()}, {"burn", true}})}}));
  const Clock::time_point asked = Clock::now();
  const Answer answer = call("studio_catalog", args);
  const double took = since(asked);
  if (!answer.ok || answer.body.find("\"burned\":true") == std::string::npos) {
    std::fprintf(stderr, "captions_export: %s\n", answer.body.c_str());
    return false;
  }
  step.program.push_back(took);
  // The same command by hand: the SRT the export wrote, the same filter, the same output options.
  const fs::path library = kestrova::session::library_of(*w.session);
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = {"-y",   "-i",   f.take.native(), "-vf", kestro::project::caption_burn_filter(library / "talk.srt", f.document.style),
               "-c:a", "copy", (w.dir->path() / "media" / "by-hand.mp4").native()};
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  const Clock::time_point began = Clock::now();
  auto out = kestro::sys::run(spec, std::chrono::minutes(10));
  const double bare = since(began);
  if (!out || !out->status.success()) return std::fprintf(stderr, "ffmpeg by hand failed\n"), false;
  step.by_hand.push_back(bare);
  return true;
}

bool live_round(World& w, Step& step, int n) {
  const Clock::time_point asked = Clock::now();
  const Answer started = call("start_stream", start_args(w));
  const double took = since(asked);
  if (started.body != "\"started\"") return std::fprintf(stderr, "start_stream: %s\n", started.body.c_str()), false;
  step.program.push_back(took);
  if (!stop_stream_and_wait(w)) return std::fprintf(stderr, "the stream did not end\n"), false;
  // The end of the stream restarted the studio's live preview, which "start_stream" stops as part of its work.
  if (!call("cancel_preview").ok) return std::fprintf(stderr, "cancel_preview failed\n"), false;

  // The live arguments the runner would start, from the same capture request (not timed).
  auto request = kestrova::capture_request::studio_capture_request(
      *w.session, kestrova::session::library_of(*w.session) / "live.mp4", std::nullopt);
  if (!request) return std::fprintf(stderr, "%s\n", request.error().c_str()), false;
  const auto live = kestro::capture::publish::prepare_live_request(*request);
  const auto host = kestro::capture::LinuxHost::detect(w.options.render_node);
  auto planned = kestro::capture::linux_ffmpeg_args_for(live, host);
  if (!planned) return std::fprintf(stderr, "%s\n", planned.error().to_string().c_str()), false;
  auto args = kestro::capture::linux_live_output_args(std::move(*planned), w.url + "/" + kKey);
  const std::string target = args.back();
  args.pop_back();
  const fs::path progress = w.dir->path() / ("bare-live-" + std::to_string(n) + ".progress");
  args.insert(args.end(), {"-progress", progress.string(), target});
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  spec.args = args;
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  const Clock::time_point began = Clock::now();
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::fprintf(stderr, "ffmpeg did not start\n"), false;
  const auto give_up = Clock::now() + 20s;
  while (Clock::now() < give_up &&
         !kestro::capture::progress_has_frame(kestro::sys::read_file(progress).value_or(""))) {
    std::this_thread::sleep_for(2ms);
  }
  const double first_frame = since(began);
  kestro::capture::finish_ffmpeg(*child);
  std::error_code ec;
  fs::remove(progress, ec);
  step.by_hand.push_back(first_frame);
  step.by_hand_rule.push_back(std::max(first_frame, 0.5));
  return true;
}

// This process's resident memory (KiB), thread count and open files.
struct Usage {
  double rss_mib = 0;
  int threads = 0;
  int files = 0;
};

Usage usage_now() {
  Usage u;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) u.rss_mib = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    if (line.starts_with("Threads:")) u.threads = std::atoi(line.c_str() + 8);
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++u.files;
  }
  return u;
}

struct Sample {
  double at = 0;
  Usage usage;
  double cpu_pct = 0;  // over the second before
};

// Samples every second for `seconds`, calling `each_second` (the front end's polls) after each sample.
std::vector<Sample> soak(int seconds, const std::function<bool()>& each_second) {
  std::vector<Sample> samples;
  const Clock::time_point began = Clock::now();
  double cpu_before = kestro::bench::cpu_seconds();
  Clock::time_point last = began;
  for (int i = 1; i <= seconds; ++i) {
    std::this_thread::sleep_until(began + std::chrono::seconds(i));
    const double cpu = kestro::bench::cpu_seconds();
    const double wall = since(last);
    last = Clock::now();
    samples.push_back({since(began), usage_now(), 100.0 * (cpu - cpu_before) / wall});
    cpu_before = cpu;
    if (each_second && !each_second()) break;
  }
  return samples;
}

void print_soak(const std::string& what, const std::vector<Sample>& s, double cpu_total, double wall) {
  if (s.empty()) return;
  const auto top = std::max_element(s.begin(), s.end(), [](const Sample& a, const Sample& b) {
    return a.usage.rss_mib < b.usage.rss_mib;
  });
  const Sample& settled = s[std::min(s.size() - 1, s.size() / 10)];
  const double cpu_max = std::max_element(s.begin(), s.end(), [](const Sample& a, const Sample& b) {
                           return a.cpu_pct < b.cpu_pct;
                         })->cpu_pct;
  const bool flat = s.back().usage.rss_mib - settled.usage.rss_mib <= 2.0;
  std::printf("%s over %.0f s: CPU %.2f %% of a core on average (largest second %.1f %%)\n", what.c_str(), wall,
              100.0 * cpu_total / wall, cpu_max);
  std::printf("  RSS start %.1f MiB, at a tenth %.1f MiB, max %.1f MiB (at %.0f s), end %.1f MiB: %s\n",
              s.front().usage.rss_mib, settled.usage.rss_mib, top->usage.rss_mib, top->at, s.back().usage.rss_mib,
              flat ? "flat" : "GROWING");
  std::printf("  threads start %d end %d; open files start %d end %d\n", s.front().usage.threads,
              s.back().usage.threads, s.front().usage.files, s.back().usage.files);
  std::printf("  curve (s: RSS MiB / CPU %%):");
  for (int i = 0; i < 10; ++i) {
    const Sample& p = s[std::min(s.size() - 1, (s.size() * static_cast<std::size_t>(i + 1)) / 10 - 1)];
    std::printf(" %.0f:%.1f/%.1f", p.at, p.usage.rss_mib, p.cpu_pct);
  }
  std::printf("\n");
  std::fflush(stdout);
}

bool soak_take(World& w, int seconds) {
  clear_takes(w);
  const Answer started = call("start_recording");
  if (started.body != "\"recording\"") return std::fprintf(stderr, "start_recording: %s\n", started.body.c_str()), false;
  const double cpu_before = kestro::bench::cpu_seconds();
  const Clock::time_point began = Clock::now();
  const auto samples = soak(seconds, {});
  const double cpu = kestro::bench::cpu_seconds() - cpu_before;
  const double wall = since(began);
  const Answer stopped = call("stop_recording");
  if (stopped.body != "\"stopped\"") return std::fprintf(stderr, "stop_recording: %s\n", stopped.body.c_str()), false;
  print_soak("take", samples, cpu, wall);
  clear_takes(w);
  return true;
}

bool soak_stream(World& w, int seconds) {
  const Answer started = call("start_stream", start_args(w));
  if (started.body != "\"started\"") return std::fprintf(stderr, "start_stream: %s\n", started.body.c_str()), false;
  const double cpu_before = kestro::bench::cpu_seconds();
  const Clock::time_point began = Clock::now();
  // The front end asks for the stream's figures once a second.
  const auto samples = soak(seconds, [] { return call("stream_stats").ok; });
  const double cpu = kestro::bench::cpu_seconds() - cpu_before;
  const double wall = since(began);
  const std::uint64_t kbps = w.session->streaming.figures->bitrate_kbps.load();
  if (!stop_stream_and_wait(w)) return std::fprintf(stderr, "the stream did not end\n"), false;
  print_soak("stream", samples, cpu, wall);
  std::printf("  last bitrate %llu kbit/s\n", static_cast<unsigned long long>(kbps));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int soak_seconds = 60;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--soak-seconds" && i + 1 < argc) {
      soak_seconds = std::max(10, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (!arg.starts_with("--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
      std::fprintf(stderr, "usage: road_bench [--rounds N] [--soak-seconds S] [--only ratios|take|stream|soak]\n");
      return 2;
    }
  }
  spdlog::set_level(spdlog::level::warn);  // the ffmpeg lines of every take would drown the figures
  static World w;
  if (!w.error.empty()) {
    std::fprintf(stderr, "road_bench: %s\n", w.error.c_str());
    return 1;
  }
  std::printf("load average at start: %s\n", load_average().c_str());
  bool ok = true;
  if (only.empty() || only == "ratios") {
    Step record{"record start", {}, {}, {}};
    Step burn{"burn-in export", {}, {}, {}};
    Step live{"going live", {}, {}, {}};
    for (int n = 0; ok && n < rounds; ++n) ok = record_start_round(w, record, n);
    if (ok) print_step(record);
    std::fflush(stdout);
    const auto fixture = ok ? make_burn_fixture(w) : std::nullopt;
    if (ok && !fixture) ok = (std::fprintf(stderr, "could not make the burn fixture\n"), false);
    for (int n = 0; ok && n < std::max(2, rounds / 2); ++n) ok = burn_round(w, *fixture, burn);
    if (ok) print_step(burn);
    std::fflush(stdout);
    for (int n = 0; ok && n < rounds; ++n) ok = live_round(w, live, n);
    if (ok) print_step(live);
    std::printf("load average after the ratios: %s\n", load_average().c_str());
  }
  if (ok && (only.empty() || only == "take" || only == "soak")) {
    ok = soak_take(w, soak_seconds);
    std::printf("load average: %s\n", load_average().c_str());
  }
  if (ok && (only.empty() || only == "stream" || only == "soak")) {
    ok = soak_stream(w, soak_seconds);
    std::printf("load average: %s\n", load_average().c_str());
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
