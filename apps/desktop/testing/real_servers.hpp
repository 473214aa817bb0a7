#pragma once
// The servers of the real suites (the quick take, the live stream), started once for a whole suite: a private X
// server (1280x720) and sound server, and nginx with its RTMP module when the suite streams. A suite starts them
// in SetUpTestSuite and stops them in TearDownTestSuite; each test asserts they run (a missing tool fails the
// test, never skips it) and points the program at them through its environment.

#include <optional>
#include <string>
#include <utility>

#include "kestro/sys/env.hpp"
#include "test_servers.hpp"

namespace kestrova::testing {

class SuiteServers {
 public:
  // Starts the X and sound servers, and nginx-rtmp with `with_rtmp`; a failure is kept for error().
  void start(bool with_rtmp) {
    auto desktop = kestro::testing::RecordingServers::start();
    if (!desktop) {
      error_ = desktop.error();
      return;
    }
    if (with_rtmp) {
      auto rtmp = kestro::testing::RtmpServer::start();
      if (!rtmp) {
        error_ = rtmp.error();
        return;
      }
      rtmp_.emplace(std::move(*rtmp));
    }
    desktop_.emplace(std::move(*desktop));
  }
  void stop() {
    rtmp_.reset();
    desktop_.reset();
    error_.clear();
  }

  // Why the servers could not be started; empty once they run.
  const std::string& error() const { return error_; }
  kestro::testing::RecordingServers& desktop() { return *desktop_; }
  kestro::testing::RtmpServer& rtmp() { return *rtmp_; }

  // Points the program at them: DISPLAY and PULSE_SERVER, no fixed portal node, no FFMPEG_PATH.
  void point(kestro::sys::ScopedEnv& env) const {
    env.set("DISPLAY", desktop_->x.display())
        .unset("KESTROVA_PORTAL_NODE")
        .unset("FFMPEG_PATH")
        .set("PULSE_SERVER", desktop_->pulse.server());
  }

 private:
  std::optional<kestro::testing::RecordingServers> desktop_;
  std::optional<kestro::testing::RtmpServer> rtmp_;
  std::string error_;
};

}  // namespace kestrova::testing
