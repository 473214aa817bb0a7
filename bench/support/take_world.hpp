#pragma once
// The set-up the take and stream benchmarks share: a private X server (1280x720) and sound server, nginx with
// its RTMP module when asked for, a temporary home, the environment that points the program at them, and a
// session of its own whose library is "<home>/takes"; calls through the dispatcher, waited for; and the
// "stream-state" events counted, so that one stream has fully ended before the next starts.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/session.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/events.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "streaming/stream_commands.hpp"
#include "test_servers.hpp"

namespace kestro::bench {

struct TakeWorld {
  std::optional<kestro::testing::RecordingServers> servers;
  std::optional<kestro::testing::RtmpServer> rtmp;  // with `with_rtmp` only
  std::optional<kestro::sys::TempDir> dir;
  kestro::sys::ScopedEnv env;
  std::shared_ptr<kestrova::app::AppSession> owned;
  kestrova::app::AppSession* session = nullptr;
  std::string url;    // the RTMP application "live", with `with_rtmp`
  std::string error;  // why the world could not be made; nothing else is set then

  // Starts the servers and makes the home (a temporary folder named `prefix`…) and its "takes" library. With
  // `stream_key`, also nginx-rtmp, and KESTROVA_STREAM_KEY is set (FFMPEG_PATH unset). The session's studio
  // state is the default with an output long edge of 1280.
  explicit TakeWorld(const std::string& prefix, std::optional<std::string_view> stream_key = std::nullopt) {
    auto started = kestro::testing::RecordingServers::start();
    if (!started) {
      error = started.error();
      return;
    }
    if (stream_key) {
      auto nginx = kestro::testing::RtmpServer::start();
      if (!nginx) {
        error = nginx.error();
        return;
      }
      rtmp.emplace(std::move(*nginx));
      url = rtmp->url("live");
    }
    auto d = kestro::sys::TempDir::create({}, prefix);
    if (!d) {
      error = d.error().message();
      return;
    }
    servers.emplace(std::move(*started));
    dir.emplace(std::move(*d));
    env.set("DISPLAY", servers->x.display())
        .unset("WAYLAND_DISPLAY")
        .unset("KESTROVA_PORTAL_NODE")
        .set("PULSE_SERVER", servers->pulse.server())
        .set("KESTROVA_HOME", dir->path().string());
    if (stream_key) env.unset("FFMPEG_PATH").set("KESTROVA_STREAM_KEY", *stream_key);
    kestrova::studio::SessionState state;
    state.output_long_edge = 1280;
    owned = std::make_shared<kestrova::app::AppSession>(state, takes(), std::nullopt);
    session = owned.get();
    std::filesystem::create_directories(takes());
  }

  std::filesystem::path takes() const { return dir->path() / "takes"; }

  // Removes the takes ("take-…", files or folders) from the library.
  void clear_takes() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(takes(), ec)) {
      if (entry.path().filename().string().starts_with("take-")) std::filesystem::remove_all(entry.path(), ec);
    }
  }
};

// Invokes `name` against `session` and waits up to `limit` for its answer ("no answer" after that).
inline kestrova::ipc::Answer call(kestrova::app::AppSession& session, const std::string& name,
                                   const std::string& args = "",
                                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<kestrova::ipc::Answer> got;
  kestrova::ipc::invoke(session, name, args, [&](kestrova::ipc::Answer answer) {
    std::lock_guard lock(mutex);
    got = std::move(answer);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait_for(lock, limit, [&] { return got.has_value(); });
  return got.value_or(kestrova::ipc::Answer{false, "\"no answer\""});
}

// The "stream-state" events seen since count_stream_ends() installed the event sink.
struct StreamEnds {
  std::mutex mutex;
  std::condition_variable cv;
  int ends = 0;

  int count() {
    std::lock_guard lock(mutex);
    return ends;
  }
  bool wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return ends >= n; });
  }
};

// Installs the process's event sink: it counts "stream-state" events into the answer.
inline std::shared_ptr<StreamEnds> count_stream_ends() {
  auto ends = std::make_shared<StreamEnds>();
  kestrova::ipc::set_event_sink([e = ends](std::string event, std::string) {
    if (event != kestrova::streaming::STREAM_STATE_EVENT) return;
    std::lock_guard lock(e->mutex);
    ++e->ends;
    e->cv.notify_all();
  });
  return ends;
}

}  // namespace kestro::bench
