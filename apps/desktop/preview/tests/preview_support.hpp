#pragma once
// The set-up shared by the live preview, still and external preview control tests: the one registered
// session, reset for every test to a private home (KESTROVA_HOME) and library folder, with no display,
// Wayland session or session bus in the environment unless a test puts one there; helpers for the control
// files an outside client writes and the status file the studio writes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/storage.hpp"
#include "kestro/capture/preview.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/temp.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_control.hpp"
#include "session/capture_services.hpp"
#include "session/preview_services.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "session_support.hpp"

namespace kestrova::preview::preview_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls `done` every 20 ms until it holds or `timeout` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A source list as the capture layer gives it.
inline kestro::protocol::SourceList listing(std::vector<kestro::protocol::ShareableSource> sources,
                                            std::optional<std::uint32_t> auto_id = std::nullopt,
                                            std::string auto_label = {}) {
  kestro::protocol::SourceList list;
  list.sources = std::move(sources);
  list.auto_display_id = auto_id;
  list.auto_label = std::move(auto_label);
  return list;
}

inline kestro::protocol::ShareableSource display_source(std::uint32_t id, std::string label,
                                                        std::uint32_t w = 0, std::uint32_t h = 0) {
  return {kestro::protocol::SourceKind::Display, id, std::move(label), w, h};
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = kestro::sys::TempDir::create({}, "kestrova-preview-home-");
    auto library = kestro::sys::TempDir::create({}, "kestrova-preview-lib-");
    ASSERT_TRUE(home && library);
    home_.emplace(std::move(*home));
    library_.emplace(std::move(*library));
    env_.set("KESTROVA_HOME", home_->path().string());
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "KESTROVA_PORTAL_NODE"}) {
      env_.unset(name);
    }
    owned_session_ = testing::fresh_session(library_->path());
    session_ = owned_session_.get();
  }

  void TearDown() override {
    wait_for_preview_sight(*session_);
    stop_preview(*session_);
    session_->preview.live.clear_poison();
    stop_preview(*session_);
  }

  // Lists `list` instead of asking the capture layer.
  void list_instead(kestro::protocol::SourceList list) {
    session_->services.sources.list_sources =
        [list]() -> std::expected<kestro::protocol::SourceList, kestro::protocol::EngineError> {
      return list;
    };
  }

  session::SessionState state() { return *session_->state.lock_ignoring_poison(); }
  void change_state(const std::function<void(session::SessionState&)>& change) {
    change(*session_->state.lock_ignoring_poison());
  }
  std::shared_ptr<kestro::capture::LivePreview> running() {
    return *session_->preview.live.lock_ignoring_poison();
  }
  // Notes a sight change of the page or the window and waits until the preview follows it.
  void page_sees(bool seen) {
    set_preview_seen(*session_, seen);
    wait_for_preview_sight(*session_);
  }
  void window_shows(bool shown) {
    note_preview_sight(*session_, PreviewViewer::Window, shown);
    wait_for_preview_sight(*session_);
  }

  const fs::path& home() const { return home_->path(); }
  const fs::path& library() const { return library_->path(); }
  fs::path settings_file(std::string_view name) const { return home() / ".kestrova" / name; }

  // What an outside client does: its holder request and its action, each written whole.
  void client_writes(const std::string& action, std::optional<std::string> holder_request = std::nullopt) {
    if (holder_request) write_text(settings_file(PREVIEW_HOLDER_REQUEST_FILE), *holder_request);
    write_text(settings_file(PREVIEW_CONTROL_FILE), action);
  }

  PreviewWatch watch() {
    auto read = read_preview_watch(home());
    EXPECT_TRUE(read) << read_text(settings_file(PREVIEW_WATCH_FILE)).value_or("(missing)");
    return read.value_or(PreviewWatch{});
  }

  std::optional<kestro::sys::TempDir> home_;
  std::optional<kestro::sys::TempDir> library_;
  kestro::sys::ScopedEnv env_;
  std::shared_ptr<AppSession> owned_session_;
  AppSession* session_ = nullptr;
};

}  // namespace kestrova::preview::preview_testing
