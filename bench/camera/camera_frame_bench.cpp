// "camera_bubble_frame" through the dispatcher while the camera-scene preview runs, beside a bare Base64 encode
// of the same picture, in one run; and the answer when no picture is new. There is no camera device here, so the
// preview's ffmpeg is fake_camera_ffmpeg.sh beside this file: it insists on the camera preview's arguments, then
// has the real ffmpeg write MJPEG pictures of about 160 KB at 30 per second; everything after it (the frame
// cutter, the slot, the command, the reply) is the program's own. bench/camera/run.sh runs this and then the
// dispatch benchmark's frame reply, so the figures of one run sit side by side.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "camera/camera_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/reply.hpp"
#include "kestro/json/json.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "preview/preview_commands.hpp"
#include "root/startup.hpp"
#include "session/session.hpp"

#ifndef KESTROVA_FAKE_CAMERA
#error "KESTROVA_FAKE_CAMERA names fake_camera_ffmpeg.sh"
#endif

namespace {

using namespace std::chrono_literals;
using kestrova::ipc::Answer;

// The session the calls are dispatched against: the World's.
kestrova::session::AppSession* g_session = nullptr;

Answer call(const std::string& name, const std::string& args = "") {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Answer> got;
  kestrova::ipc::invoke(*g_session, name, args, [&](Answer answer) {
    std::lock_guard lock(mutex);
    got = std::move(answer);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait_for(lock, 30s, [&] { return got.has_value(); });
  return got.value_or(Answer{false, "\"no answer\""});
}

struct World {
  std::optional<kestro::sys::TempDir> dir;
  kestro::sys::ScopedEnv env;
  std::string picture;  // the raw JPEG of the last answer
  std::uint64_t generation = 0;
  std::shared_ptr<kestrova::session::AppSession> owned;
  kestrova::session::AppSession* session = nullptr;
  std::string error;

  World() {
    // The program's allocator policy (set in its main); KESTROVA_BENCH_ALLOCATOR_DEFAULTS=1 measures without it.
    if (std::getenv("KESTROVA_BENCH_ALLOCATOR_DEFAULTS") == nullptr) kestrova::root::keep_frame_memory();
    auto d = kestro::sys::TempDir::create({}, "kestrova-camera-frame-bench-");
    if (!d) {
      error = "no temporary folder";
      return;
    }
    dir.emplace(std::move(*d));
    env.set("FFMPEG_PATH", KESTROVA_FAKE_CAMERA)
        .set("KESTROVA_HOME", dir->path().string())
        .unset("WAYLAND_DISPLAY")
        .unset("DISPLAY");
    kestrova::session::SessionState state;
    state.scene = kestro::protocol::scene_named("camera");
    state.camera_index = 0;
    owned = std::make_shared<kestrova::session::AppSession>(state, dir->path() / "takes", std::nullopt);
    session = owned.get();
    g_session = session;
    if (const Answer started = call("restart_preview_now"); !started.ok) {
      error = "the preview did not start: " + started.body;
      return;
    }
    // The first picture.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up && !take_latest()) std::this_thread::sleep_for(20ms);
    if (picture.empty()) error = "no camera picture came";
  }

  // Asks for a picture newer than none; keeps it. False when none came.
  bool take_latest() {
    const Answer a = call("camera_bubble_frame", R"({"seen":0})");
    if (!a.ok || a.body == "null") return false;
    const auto parsed = kestro::json::parse(a.body);
    if (!parsed) return false;
    const auto jpeg = kestro::net::base64_decode((*parsed)["jpeg"].as_str().value_or(""));
    if (!jpeg || jpeg->empty()) return false;
    picture = *jpeg;
    generation = (*parsed)["generation"].as_u64().value_or(0);
    return true;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_CameraBubbleFrame(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::size_t body = 0;
  for (auto _ : state) {
    const Answer a = call("camera_bubble_frame", R"({"seen":0})");
    if (!a.ok || a.body == "null") return state.SkipWithError("no picture in the answer");
    body = a.body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(body);
  state.counters["picture_bytes"] = static_cast<double>(w.picture.size());
}
BENCHMARK(BM_CameraBubbleFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareBase64OfThePicture(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(w.picture.data()),
                                            w.picture.size());
  for (auto _ : state) benchmark::DoNotOptimize(kestro::net::base64_encode(bytes));
  state.counters["picture_bytes"] = static_cast<double>(w.picture.size());
}
BENCHMARK(BM_BareBase64OfThePicture)->Unit(benchmark::kMicrosecond);

// The command's own work without the dispatcher: the slot's copy of the picture and its Base64 encode.
void BM_CameraBubbleFrameOperation(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state) {
    auto dto = kestrova::camera::camera_bubble_frame(*w.session, 0);
    if (!dto) return state.SkipWithError("no picture");
    benchmark::DoNotOptimize(dto);
  }
}
BENCHMARK(BM_CameraBubbleFrameOperation)->Unit(benchmark::kMicrosecond);

// The reply writing alone for a picture of this size (compact writer and UTF-8 check).
void BM_WriteReplyOfThePicture(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(w.picture.data()),
                                            w.picture.size());
  kestrova::session::PreviewFrameDto dto;
  dto.generation = w.generation;
  dto.jpeg = kestro::net::base64_encode(bytes);
  const std::optional<kestrova::session::PreviewFrameDto> reply(dto);
  for (auto _ : state) benchmark::DoNotOptimize(kestrova::ipc::answer_call(reply));
}
BENCHMARK(BM_WriteReplyOfThePicture)->Unit(benchmark::kMicrosecond);

// The answer when the caller already has the newest picture: "null", no copy, no encode. A picture may arrive
// between two calls (30 per second); those calls are counted, not excluded.
void BM_CameraBubbleFrameNothingNew(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::uint64_t seen = w.generation;
  std::int64_t fresh = 0;
  for (auto _ : state) {
    const Answer a = call("camera_bubble_frame", "{\"seen\":" + std::to_string(seen) + "}");
    if (!a.ok) return state.SkipWithError(a.body.c_str());
    if (a.body != "null") {
      ++fresh;
      if (const auto parsed = kestro::json::parse(a.body)) seen = (*parsed)["generation"].as_u64().value_or(seen);
    }
  }
  state.counters["new_pictures"] = static_cast<double>(fresh);
}
BENCHMARK(BM_CameraBubbleFrameNothingNew)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
