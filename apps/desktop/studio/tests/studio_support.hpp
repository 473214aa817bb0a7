#pragma once
// The set-up shared by the studio and preset command tests: the one registered session, reset for every test
// to a private home (KESTROVA_HOME) and a private library folder, and stand-ins for the neighbours that are
// not part of this build (see studio_services.hpp). The stand-ins keep what they are given, on disk where the
// real part keeps it, and check it: the camera bubbles as a JSON array in the settings folder, the shape
// looks per display with the shape names checked. The studio catalog is the real one, in the library folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/storage.hpp"
#include "dispatch_support.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "session/session.hpp"
#include "session/studio_services.hpp"
#include "session_support.hpp"

namespace kestrova::studio::studio_testing {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::project::ShapeLook;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline json::Value parse_value(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// What the stand-ins saw, in order; read by the test thread after the call's answer arrived.
struct Seen {
  struct Dispatch {
    fs::path folder;
    std::string action;
    json::Value payload;
  };
  std::vector<Dispatch> dispatches;
  std::vector<std::string> restarts;  // the studio layout at each preview restart
  std::vector<std::uint32_t> retargets;
  std::vector<std::pair<std::uint32_t, std::string>> looks_stored;  // (display, shape)
};

class StudioTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    auto home = kestro::sys::TempDir::create();
    auto library = kestro::sys::TempDir::create();
    ASSERT_TRUE(home && library);
    home_.emplace(std::move(*home));
    library_.emplace(std::move(*library));
    env_.set("KESTROVA_HOME", home_->path().string());
    open_session(library_->path());
    install_stand_ins();
  }

  // ---- state helpers ----
  session::SessionState state() { return *session_->state.lock_ignoring_poison(); }
  template <class F>
  void change_state(F&& change) {
    change(*session_->state.lock_ignoring_poison());
  }
  // A live stream runs (its slot holds a stop token) or none does (the slot idle).
  void set_streaming(bool on) {
    testing::hold_in_slot(*session_->streaming.live_stream.lock_ignoring_poison(),
                          on ? session::StreamStop(kestro::sys::CancelToken()) : session::StreamStop{});
  }
  void set_recording(bool on) {
    session_->recording.live_take.lock_ignoring_poison()->step(on ? app::SlotStep::Start : app::SlotStep::Stop);
  }
  std::optional<std::uint64_t> layout_seen() { return *session_->preview.layout_seen.lock_ignoring_poison(); }
  fs::path library() { return *session_->library.lock_ignoring_poison(); }

  // Fails inside a held lock of `field`, the way a fault in an operation does.
  template <class T>
  static void poison(kestro::sys::Guarded<T>& field) {
    try {
      auto locked = field.lock_ignoring_poison();
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(field.is_poisoned());
  }

  // ---- files ----
  fs::path home() const { return home_->path(); }
  fs::path settings_file(const std::string& name) const { return home() / ".kestrova" / name; }
  app::StorageSettings settings() const { return app::read_settings(home()); }
  std::optional<session::StudioPicture> saved_picture(const fs::path& folder) const {
    return session::load_studio_picture(folder);
  }

  // ---- stand-ins ----

  fs::path bubbles_file() const { return settings_file("camera-bubbles.json"); }

  std::vector<session::CameraBubble> stored_bubbles() const {
    auto text = kestro::sys::read_file(bubbles_file());
    if (!text) return {};
    auto list = json::from_str<std::vector<session::CameraBubble>>(*text);
    return list ? *list : std::vector<session::CameraBubble>{};
  }

  std::optional<session::CameraBubble> stored_bubble(std::uint32_t display) const {
    for (const session::CameraBubble& b : stored_bubbles()) {
      if (b.display_id == display) return b;
    }
    return std::nullopt;
  }

  void install_stand_ins() {
    session::StudioServices& studio = session_->services.studio;
    const fs::path root = home();

    // The real catalog, watched: what it is sent is kept. A test may have it answer a hand-made preset to
    // "load_studio_preset", for forms that the catalog's own reader would never hand out.
    studio.studio_dispatch = [this](const fs::path& folder, std::string_view action,
                                    const json::Value& payload) -> std::expected<json::Value, std::string> {
      seen_.dispatches.push_back({folder, std::string(action), payload});
      if (action == "load_studio_preset" && loaded_preset_) {
        return json::Value::object({{"activePreset", "preset-9"}, {"preset", *loaded_preset_}});
      }
      return kestro::project::studio_dispatch(folder, action, payload);
    };
    studio.restart_preview = [this](AppSession& session) -> std::expected<void, std::string> {
      EXPECT_EQ(&session, session_);
      seen_.restarts.push_back(session.state.lock_ignoring_poison()->layout.text);
      if (preview_error_) return std::unexpected(*preview_error_);
      return {};
    };
    studio.load_camera_bubble = [this, root](const fs::path& given, std::uint32_t display) {
      EXPECT_EQ(given, root);
      EXPECT_NE(display, 0u) << "callers turn display 0 into 1";
      return stored_bubble(display).value_or(session::default_camera_bubble(display));
    };
    studio.save_camera_bubble = [this, root](
                                    const fs::path& given,
                                    const session::CameraBubble& bubble) -> std::expected<void, std::string> {
      EXPECT_EQ(given, root);
      if (!std::isfinite(bubble.x) || !std::isfinite(bubble.y) || !std::isfinite(bubble.size)) {
        return std::unexpected(std::string("camera position must be a finite number"));
      }
      std::vector<session::CameraBubble> list = stored_bubbles();
      std::erase_if(list, [&](const session::CameraBubble& b) { return b.display_id == bubble.display_id; });
      list.push_back(bubble);
      if (auto made = app::create_settings_dir(root); !made) return std::unexpected(made.error());
      auto text = json::to_file_text(list);
      if (!text) return std::unexpected(text.error());
      if (auto written = kestro::sys::write_file_atomic(bubbles_file(), *text); !written) {
        return std::unexpected(kestro::sys::error_text(written.error()));
      }
      return {};
    };
    studio.read_shape_book = [this, root](const fs::path& given, std::uint32_t display) {
      EXPECT_EQ(given, root);
      session::ShapeBook book;
      for (const char* shape : {"circle", "rounded-square", "square", "cutout"}) {
        auto found = looks_.find({display, shape});
        book.emplace_back(shape,
                          found != looks_.end() ? found->second : kestro::project::PRESET_DEFAULT_LOOK);
      }
      return book;
    };
    studio.store_shape_look = [this, root](const fs::path& given, std::uint32_t display,
                                           std::string_view shape,
                                           const ShapeLook& look) -> std::expected<void, std::string> {
      EXPECT_EQ(given, root);
      const std::string word = json::ascii_lower(json::trim(shape));
      static const std::map<std::string, std::string> NAMES = {
          {"circle", "circle"},          {"square", "square"},
          {"cutout", "cutout"},          {"rounded-square", "rounded-square"},
          {"rounded", "rounded-square"}, {"round", "rounded-square"},
          {"portrait", "portrait"},      {"widescreen", "widescreen"}};
      auto canonical = NAMES.find(word);
      if (canonical == NAMES.end()) return std::unexpected("unknown camera shape " + word);
      looks_[{display, canonical->second}] = look;
      seen_.looks_stored.emplace_back(display, canonical->second);
      return {};
    };
    studio.retarget_live_display = [this](AppSession&, std::uint32_t display) {
      seen_.retargets.push_back(display);
      return false;
    };
  }

  // A hand-edited catalog file in the library folder.
  void write_catalog(const std::string& text) {
    std::ofstream(library() / "studio-catalog.json", std::ios::binary) << text;
  }

  std::string active_preset() const {
    auto catalog = kestro::project::load_catalog(library_->path());
    return catalog ? catalog->active_preset : "<unreadable>";
  }

  std::optional<kestro::sys::TempDir> home_;
  std::optional<kestro::sys::TempDir> library_;
  kestro::sys::ScopedEnv env_;
  Seen seen_;
  std::optional<std::string> preview_error_;
  std::optional<json::Value>
      loaded_preset_;  // a hand-made preset the catalog answers to "load_studio_preset"
  std::map<std::pair<std::uint32_t, std::string>, ShapeLook> looks_;
};

}  // namespace kestrova::studio::studio_testing
