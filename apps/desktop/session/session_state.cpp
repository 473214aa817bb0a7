/*
 * Converts the in-memory studio set-up to and from its saved picture, and writes and reads that
 * picture as a JSON file in the library folder. from_session copies the shared StudioSetup fields
 * and turns the named scene, layout and codec into bare texts. save_studio_picture and
 * load_studio_picture carry the picture to and from disk. adopt_studio_picture takes a loaded
 * picture back into a SessionState, keeping the state's own values where the picture's are empty
 * or not accepted.
 */
#include "session/session_state.hpp"

#include "kestro/json/text.hpp"
#include "kestro/protocol/names.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::session {

using kestro::protocol::id_or_none;
namespace fs = std::filesystem;
namespace json = kestro::json;

StudioPicture StudioPicture::from_session(const SessionState& state,
                                          std::optional<std::uint32_t> bubble_display) {
  StudioPicture picture;
  // Assigning through the base reference copies only the StudioSetup fields; the lines below then
  // fill the texts and normalise the ids.
  static_cast<StudioSetup&>(picture) = state;
  picture.scene = state.scene.text;
  picture.layout = state.layout.text;
  picture.codec = state.codec.text;
  picture.display_id = id_or_none(state.display_id);
  picture.window_id = id_or_none(state.window_id);
  picture.bubble_display = id_or_none(bubble_display);
  return picture;
}

std::expected<void, std::string> save_studio_picture(const fs::path& library, const StudioPicture& picture) {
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
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  auto picture = json::from_str<StudioPicture>(*text);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

void adopt_studio_picture(SessionState& state, const StudioPicture& picture) {
  // Snapshot taken before the base assignment overwrites output_long_edge and fps, so that
  // rejected values can fall back to it.
  const StudioSetup kept = state;
  static_cast<StudioSetup&>(state) = picture;
  if (!picture.scene.empty()) state.scene = kestro::protocol::scene_named(picture.scene);
  if (!picture.layout.empty()) state.layout = kestro::protocol::layout_named(picture.layout);
  if (!picture.codec.empty()) state.codec = kestro::protocol::codec_named(picture.codec);
  state.display_id = id_or_none(picture.display_id);
  state.window_id = id_or_none(picture.window_id);
  switch (picture.output_long_edge) {
    case 1280:
    case 1920:
    case 2560:
    case 3840:
      break;
    default:
      state.output_long_edge = kept.output_long_edge;
      break;
  }
  // Example: fps 0 keeps the old rate, 24 gives 30, 45 gives 60 and 120 gives 60.
  state.fps = picture.fps == 0 ? kept.fps : picture.fps < 45 ? 30 : 60;
}

}  // namespace kestrova::session
