#pragma once
// The set-up every benchmark that records shares: a private X server (1280x720 unless asked) and sound server, a temporary
// home, and the environment that points the program at them (restored when the world goes).

#include <optional>
#include <string>
#include <utility>

#include "kestro/capture/recorder.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "test_servers.hpp"

namespace kestro::bench {

struct RecordingWorld {
  std::optional<kestro::testing::RecordingServers> servers;
  std::optional<kestro::sys::TempDir> dir;
  kestro::sys::ScopedEnv env;
  std::string error;  // why the world could not be made; nothing else is set then

  // Starts the servers (the X server with `screen`'s size) and makes the home, a temporary folder named
  // `prefix`…
  explicit RecordingWorld(const std::string& prefix, const kestro::testing::XvfbServer::Options& screen = {}) {
    auto started = kestro::testing::RecordingServers::start(screen);
    if (!started) {
      error = started.error();
      return;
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
  }

  // A take of the screen with its sound at 30 fps, 1280 on its long edge, into "take-{n}.mp4" of the home.
  kestro::protocol::RecordRequest take_request(int n) const {
    kestro::protocol::RecordRequest r;
    r.output = (dir->path() / ("take-" + std::to_string(n) + ".mp4")).string();
    r.hide_self = false;
    r.system_audio = true;
    r.fps = 30;
    r.long_edge = 1280;
    return r;
  }
  // The recorder's options here: a render node that does not exist (no VAAPI).
  kestro::capture::RecordOptions record_options() const {
    kestro::capture::RecordOptions o;
    o.render_node = (dir->path() / "no-render-node").string();
    return o;
  }
};

}  // namespace kestro::bench
