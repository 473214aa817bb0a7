/*
 * Copies the studio session's set-up into a StudioPicture and back, and keeps it as pretty JSON in
 * a file of the library folder. from_session snapshots the state, save_studio_picture writes that
 * snapshot, load_studio_picture reads it back, and adopt_studio_picture lays a loaded picture over
 * the state. Display and window id 0 is turned into none in both directions, so a stored 0 never
 * selects anything.
 */
#include "studio/session_state.hpp"

#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::desktop {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// An optional display or window id: 0 means none.
std::optional<std::uint32_t> nonzero(std::optional<std::uint32_t> id) {
  if (id && *id != 0) return id;
  return std::nullopt;
}

}  // namespace

StudioPicture StudioPicture::from_session(const SessionState& state,
                                          std::optional<std::uint32_t> bubble_display) {
  StudioPicture picture;
  picture.scene = state.scene;
  picture.layout = state.layout;
  picture.codec = state.codec;
  picture.microphone_ids = state.microphone_ids;
  picture.exclude_apps = state.exclude_apps;
  picture.microphone = state.microphone;
  picture.system_audio = state.system_audio;
  picture.show_cursor = state.show_cursor;
  picture.hide_self = state.hide_self;
  picture.camera_overlay = state.camera_overlay;
  picture.high_quality = state.high_quality;
  picture.output_long_edge = state.output_long_edge;
  picture.fps = state.fps;
  picture.regions = state.regions;
  picture.display_id = nonzero(state.display_id);
  picture.window_id = nonzero(state.window_id);
  picture.camera_index = state.camera_index;
  picture.camera_b_index = state.camera_b_index;
  // The bubble display follows the same rule: 0 is stored as none.
  picture.bubble_display = nonzero(bubble_display);
  return picture;
}

std::expected<void, std::string> save_studio_picture(const fs::path& library, const StudioPicture& picture) {
  // The folder is created first so that the atomic write has a place to land; each failure answers
  // the system error's text.
  if (auto made = kestro::sys::create_dirs(library, 0777); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  if (auto written = kestro::sys::write_file_atomic(library / STUDIO_PICTURE_FILE_NAME,
                                                    json::to_string_pretty(picture), 0666);
      !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

std::optional<StudioPicture> load_studio_picture(const fs::path& library) {
  auto text = kestro::sys::read_file(library / STUDIO_PICTURE_FILE_NAME);
  // A missing file, text that is not valid UTF-8 and JSON that does not parse all give none alike,
  // so the caller cannot tell them apart.
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  auto picture = json::from_str<StudioPicture>(*text);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

void adopt_studio_picture(SessionState& state, const StudioPicture& picture) {
  // Empty scene, layout or codec keep the state's value; every other field is overwritten, even
  // with empty lists or none.
  if (!picture.scene.empty()) state.scene = picture.scene;
  if (!picture.layout.empty()) state.layout = picture.layout;
  if (!picture.codec.empty()) state.codec = picture.codec;
  state.microphone = picture.microphone;
  state.microphone_ids = picture.microphone_ids;
  state.system_audio = picture.system_audio;
  state.show_cursor = picture.show_cursor;
  state.hide_self = picture.hide_self;
  state.exclude_apps = picture.exclude_apps;
  state.camera_index = picture.camera_index;
  state.camera_b_index = picture.camera_b_index;
  state.regions = picture.regions;
  state.camera_overlay = picture.camera_overlay;
  state.high_quality = picture.high_quality;
  state.display_id = nonzero(picture.display_id);
  state.window_id = nonzero(picture.window_id);
  // Only the four known sizes are taken; any other value, such as 1000, leaves the state's size as
  // it was.
  switch (picture.output_long_edge) {
    case 1280:
    case 1920:
    case 2560:
    case 3840:
      state.output_long_edge = picture.output_long_edge;
      break;
    default:
      break;
  }
  // A frame rate of 0 keeps the state's; otherwise it snaps to 30 or 60, so 24 gives 30 and 50
  // gives 60.
  if (picture.fps != 0) state.fps = picture.fps < 45 ? 30 : 60;
}

}  // namespace kestrova::desktop
