#pragma once
// The set-up the take and stream benchmarks share: the recording world (private X and sound servers, a
// temporary home, the environment), nginx with its RTMP module when asked for, and a session of its own whose
// library is "<home>/takes"; calls through the dispatcher, waited for; and the "stream-state" events counted,
// so that one stream has fully ended before the next starts.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/dispatcher.hpp"
#include "ipc/events.hpp"
#include "recording_world.hpp"
#include "session/session.hpp"
#include "streaming/stream_commands.hpp"

namespace kestro::bench {

struct TakeWorld : RecordingWorld {
  std::optional<kestro::testing::RtmpServer> rtmp;  // with a stream key only
  std::shared_ptr<kestrova::session::AppSession> owned;
  kestrova::session::AppSession* session = nullptr;
  std::string url;  // the RTMP application "live", with a stream key only

  // The recording world (home named `prefix`…, X server of `screen`'s size) and its "takes" library. With
  // `stream_key`, also nginx-rtmp, and KESTROVA_STREAM_KEY is set (FFMPEG_PATH unset). The session's studio
  // state is the default with an output long edge of 1280. On failure `error` says why and no session is made.
  explicit TakeWorld(const std::string& prefix, std::optional<std::string_view> stream_key = std::nullopt,
                     const kestro::testing::XvfbServer::Options& screen = {})
      : RecordingWorld(prefix, screen) {
    if (!error.empty()) return;
    if (stream_key) {
      auto nginx = kestro::testing::RtmpServer::start();
      if (!nginx) {
        error = nginx.error();
        return;
      }
      rtmp.emplace(std::move(*nginx));
      url = rtmp->url("live");
      env.unset("FFMPEG_PATH").set("KESTROVA_STREAM_KEY", *stream_key);
    }
    kestrova::session::SessionState state;
    state.output_long_edge = 1280;
    owned = std::make_shared<kestrova::session::AppSession>(state, takes(), std::nullopt);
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
inline kestrova::ipc::Answer call(kestrova::session::AppSession& session, const std::string& name,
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
