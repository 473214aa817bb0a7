/*
 * Holds the fixed table of every command the front end can call and finds a row by its name. The
 * table is a constexpr array, and everything about it is settled at compile time. make_index sorts
 * row numbers by name length and then by bytes, and records where each length begins.
 * static_asserts reject malformed or duplicate names, empty keys, and rows whose key count differs
 * from what their operation reads. At run time find_command narrows the search to the names of the
 * asked-for length and binary-searches them with memcmp. command_table hands out the rows in
 * declaration order, which is grouped by area and is not the lookup order.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "app/quit.hpp"
#include "app/ui_build.hpp"
#include "camera/camera_commands.hpp"
#include "camera/shape_looks.hpp"
#include "editor/click_commands.hpp"
#include "editor/editor_commands.hpp"
#include "editor/take_export.hpp"
#include "editor/take_review.hpp"
#include "ipc/command.hpp"
#include "iso/iso_commands.hpp"
#include "library/library_commands.hpp"
#include "media_server/media_server.hpp"
#include "picker/permission_commands.hpp"
#include "picker/source_commands.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_sync.hpp"
#include "preview/preview_tools.hpp"
#include "preview/still_commands.hpp"
#include "publish/credentials.hpp"
#include "publish/publish_commands.hpp"
#include "recording/capture_commands.hpp"
#include "recording/recording_commands.hpp"
#include "root/startup.hpp"
#include "sharing/share_commands.hpp"
#include "sharing/storage_commands.hpp"
#include "streaming/destination_commands.hpp"
#include "streaming/livekit_commands.hpp"
#include "streaming/stream_commands.hpp"
#include "studio/preset_commands.hpp"
#include "studio/studio_commands.hpp"
#include "system/desktop_auth.hpp"
#include "system/shortcuts.hpp"
#include "system/update_commands.hpp"
#include "timeline/project_bubbles.hpp"
#include "timeline/project_layout.hpp"
#include "timeline/project_media.hpp"
#include "timeline/project_timeline.hpp"

namespace kestrova::ipc {
namespace {

// Operations whose names have more than one overload: the one each row routes to.
constexpr auto LAYOUT_BUBBLE_SLOTS =
    static_cast<std::vector<camera::LayoutBubbleSlotDto> (*)(std::optional<std::uint32_t>)>(
        &camera::layout_bubble_slots);
// An overload is picked by casting to its exact function type; a cast that matches no overload
// stops the build.
constexpr auto REMEMBER_BUBBLE_LAYOUTS = static_cast<bool (*)()>(&camera::remember_bubble_layouts);
constexpr auto SET_REMEMBER_BUBBLE_LAYOUTS =
    static_cast<std::expected<void, std::string> (*)(bool, std::uint32_t, std::string, double, double)>(
        &camera::set_remember_bubble_layouts);
// This type has no AppSession& parameter, so the route built from it does not pass the session to
// save_take_events.
constexpr auto SAVE_TAKE_EVENTS = static_cast<std::expected<kestro::json::Value, std::string> (*)(
    std::string_view, const kestro::json::Value&)>(&editor::save_take_events);
constexpr auto TAKE_MEDIA_URL =
    static_cast<std::expected<std::string, std::string> (*)(AppSession&, std::string_view)>(
        &media_server::take_media_url);
// Each of these three casts picks the overload that takes only the session, which matches rows
// that list no keys or a single key.
constexpr auto LIST_LIBRARY =
    static_cast<std::vector<library::SessionEntry> (*)(AppSession&)>(&library::list_library);
constexpr auto APPLY_SHORTCUTS =
    static_cast<std::expected<void, std::string> (*)(AppSession&)>(&system::apply_shortcuts);
// The eleven optional parameters follow the same order as the eleven keys of the set_capture row,
// from layout through restart. An absent key can therefore arrive as an empty optional in the
// matching position.
constexpr auto SET_CAPTURE = static_cast<std::expected<void, std::string> (*)(
    AppSession&, std::optional<std::string>, std::optional<bool>, std::optional<std::vector<std::string>>,
    std::optional<bool>, std::optional<bool>, std::optional<bool>, std::optional<std::vector<std::string>>,
    std::optional<bool>, std::optional<std::string>, std::optional<bool>, std::optional<bool>)>(
    &recording::set_capture);

// Every command the front end calls, one row each: name, argument keys in the order the operation takes them,
// sync or async, and the route to the operation (which gives the argument types, the reply, whether it can
// answer an error sentence and whether it is given the session).
// clang-format off
constexpr Command TABLE[] = {
    // The shell itself
    {"ui_build_error", {}, SYNC, route<&root::ui_build_error>()},
    {"app_window_rendered", {"rendered", "reason"}, SYNC, route<&root::app_window_rendered>()},
    {"take_media_url", {"path"}, SYNC, route<TAKE_MEDIA_URL>()},
    {"apply_shortcuts", {}, SYNC, route<APPLY_SHORTCUTS>()},
    {"begin_desktop_auth", {"baseUrl"}, SYNC, route<&system::begin_desktop_auth>()},
    {"update_feed", {}, ASYNC, route<&system::update_feed>()},
    {"update_status", {}, SYNC, route<&system::update_status>()},
    {"update_prefs", {}, SYNC, route<&system::update_prefs>()},
    {"set_update_prefs", {"autoCheck", "autoDownload", "autoInstall", "dismissedVersion"}, SYNC,
     route<&system::set_update_prefs>()},
    {"ack_quit", {}, SYNC, route_on_caller<&app::ack_quit>()},
    {"finish_quit", {}, SYNC, route<&app::finish_quit>()},
    // Session, settings and studio state
    {"studio_picture", {}, SYNC, route<&studio::studio_picture>()},
    {"save_studio_preset", {"name", "id"}, SYNC, route<&studio::save_studio_preset>()},
    {"apply_studio_preset", {"id"}, SYNC, route<&studio::apply_studio_preset>()},
    {"rename_studio_preset", {"id", "name"}, SYNC, route<&studio::rename_studio_preset>()},
    {"delete_studio_preset", {"id"}, SYNC, route<&studio::delete_studio_preset>()},
    {"default_layout", {}, SYNC, route<&studio::default_layout>()},
    {"set_default_layout", {"layout"}, SYNC, route<&studio::set_default_layout>()},
    {"sync_saved_studio", {"displayId"}, SYNC, route<&studio::sync_saved_studio>()},
    {"studio_catalog", {"action", "payload"}, SYNC, route<&studio::studio_catalog>()},
    // Recording, sources and preview
    {"list_sources", {"includePrivate"}, SYNC, route<&picker::list_sources>()},
    {"saved_preview_source", {"includePrivate"}, SYNC, route<&preview::saved_preview_source>()},
    {"set_window_name", {"id", "name"}, SYNC, route<&picker::set_window_name>()},
    {"set_display_name", {"id", "name"}, SYNC, route<&picker::set_display_name>()},
    {"set_source_pin", {"kind", "id", "on"}, SYNC, route<&picker::set_source_pin>()},
    {"window_thumbnail", {"id"}, SYNC, route<&picker::window_thumbnail>()},
    {"screen_capture_access", {}, SYNC, route<&picker::screen_capture_access>()},
    {"request_screen_capture_access", {}, SYNC, route<&picker::request_screen_capture_access>()},
    {"permission_status", {}, SYNC, route<&picker::permission_status>()},
    {"preview_gst_check", {}, SYNC, route<&preview::inspect_preview_gst>()},
    {"preview_tools_check", {}, SYNC, route<&preview::preview_tools_report>()},
    {"permission_request", {"id"}, ASYNC, route<&picker::permission_request>()},
    {"open_screen_recording_settings", {}, SYNC, route<&picker::open_screen_recording_settings>()},
    {"capture_support", {}, SYNC, route<&recording::capture_support>()},
    {"set_output_settings", {"longEdge", "fps", "highQuality"}, SYNC, route<&recording::set_output_settings>()},
    {"start_recording", {"quick", "layout", "longEdge", "fps", "highQuality"}, SYNC,
     route<&recording::start_recording>()},
    {"stop_recording", {}, SYNC, route<&recording::stop_recording>()},
    {"switch_scene", {"scene"}, SYNC, route<&recording::switch_scene>()},
    {"set_capture", {"layout", "microphone", "microphoneIds", "systemAudio", "showCursor", "hideSelf",
                     "excludeApps", "cameraOverlay", "codec", "persist", "restart"}, SYNC,
     route<SET_CAPTURE>()},
    {"set_source", {"kind", "id"}, SYNC, route<&picker::apply_set_source>()},
    {"set_preview_bubble", {"enabled"}, SYNC, route<&preview::set_preview_bubble>()},
    {"preview_frame", {"seen", "picture"}, SYNC, route<&preview::preview_frame>()},
    {"set_preview_presentation", {"fit", "studio", "crop", "aspect"}, SYNC,
     route<&preview::set_preview_presentation>()},
    {"set_preview_match", {"matches", "sentence"}, SYNC, route<&preview::set_preview_match>()},
    {"save_preview_still", {}, SYNC, route<&preview::save_preview_still>()},
    {"copy_still_image", {"path"}, SYNC, route<&preview::copy_still_image>()},
    {"reveal_still", {"path"}, SYNC, route<&preview::reveal_still>()},
    {"set_preview_long_edge", {"cssWidth", "cssHeight", "scale", "sourceWidth", "sourceHeight"}, SYNC,
     route<&preview::set_preview_long_edge>()},
    {"list_microphones", {}, SYNC, route<&picker::list_microphones>()},
    {"cancel_preview", {}, SYNC, route<&preview::cancel_preview>()},
    {"set_preview_seen", {"seen"}, SYNC, route<&preview::set_preview_seen>()},
    {"take_over_preview", {}, SYNC, route<&preview::take_over_preview>()},
    {"restart_preview_now", {}, SYNC, route<&preview::restart_preview_now>()},
    {"sync_external_preview", {}, SYNC, route<&preview::sync_external_preview>()},
    {"remember_capture_display", {"displayId"}, SYNC, route<&recording::remember_capture_display>()},
    // Camera bubble and shape looks
    {"sync_camera_overlay", {}, SYNC, route<&camera::sync_camera_overlay>()},
    {"set_camera", {"index"}, SYNC, route<&camera::set_camera>()},
    {"selected_camera", {}, SYNC, route<&camera::selected_camera>()},
    {"pin_camera", {"index"}, SYNC, route<&camera::pin_camera>()},
    {"set_camera_enabled", {"enabled"}, SYNC, route<&camera::set_camera_enabled>()},
    {"list_cameras", {}, SYNC, route<&picker::list_cameras>()},
    {"camera_bubble_frame", {"seen"}, SYNC, route<&camera::camera_bubble_frame>()},
    {"camera_bubble", {"displayId"}, SYNC, route<&camera::camera_bubble>()},
    {"set_camera_bubble", {"bubble"}, SYNC, route<&camera::set_camera_bubble>()},
    {"remember_bubble_layouts", {}, SYNC, route<REMEMBER_BUBBLE_LAYOUTS>()},
    {"set_remember_bubble_layouts", {"on", "displayId", "layout", "x", "y"}, SYNC,
     route<SET_REMEMBER_BUBBLE_LAYOUTS>()},
    {"layout_bubble_slots", {"displayId"}, SYNC, route<LAYOUT_BUBBLE_SLOTS>()},
    {"store_layout_bubble", {"displayId", "layout", "x", "y"}, SYNC, route<&camera::store_layout_bubble>()},
    {"shape_settings", {"displayId"}, SYNC, route<&camera::shape_settings>()},
    {"set_shape_look", {"change"}, SYNC, route<&camera::set_shape_look>()},
    // Take editor, captions and export
    {"review_take", {"path"}, SYNC, route<&editor::review_take>()},
    {"transcribe_take", {"path"}, ASYNC, route<&editor::transcribe_take>()},
    {"save_take_clips", {"path", "clips"}, SYNC, route<&editor::save_take_clips>()},
    {"take_click_events", {"path"}, SYNC, route<&editor::take_click_events>()},
    {"take_motion_spec", {"path"}, SYNC, route<&editor::take_motion_spec>()},
    {"apply_take_zoom", {"path", "id", "timeMs", "magnitude", "durationMs", "easing"}, SYNC,
     route<&editor::apply_take_zoom>()},
    {"remove_take_zoom", {"path", "id", "timeMs"}, SYNC, route<&editor::remove_take_zoom>()},
    {"save_take_events", {"path", "events"}, SYNC, route<SAVE_TAKE_EVENTS>()},
    {"take_duration_ms", {"path"}, ASYNC, route<&editor::take_duration_ms>()},
    {"editor_take", {"path", "action", "payload"}, ASYNC, route<&editor::editor_take>()},
    {"export_editor", {"path"}, SYNC, route<&editor::export_editor>()},
    {"export_take", {"path", "clips"}, SYNC, route<&editor::export_take>()},
    // Projects, motion and click zooms
    {"start_iso_session", {"purpose", "host", "role", "sources", "categoryId", "layout", "regions",
                           "cameraBIndex"}, SYNC,
     route<&iso::start_iso_session>()},
    {"set_program", {"layout", "cameraBIndex", "cameraIndex", "regions"}, SYNC, route<&timeline::set_program>()},
    {"set_session_layout", {"layout"}, SYNC, route<&timeline::set_session_layout>()},
    {"stop_iso_session", {}, SYNC, route<&iso::stop_iso_session>()},
    {"session_people", {}, SYNC, route<&iso::session_people>()},
    {"refresh_session_face", {}, SYNC, route<&iso::refresh_session_face>()},
    {"studio_timeline", {}, SYNC, route<&timeline::studio_timeline>()},
    {"studio_motion_spec", {}, SYNC, route<&timeline::studio_motion_spec>()},
    {"studio_motion_apply", {"preset", "id"}, SYNC, route<&timeline::studio_motion_apply>()},
    {"studio_motion_contact", {"format", "width", "height"}, SYNC, route<&timeline::studio_motion_contact>()},
    {"studio_suggest_zooms", {"preset"}, SYNC, route<&timeline::studio_suggest_zooms>()},
    {"studio_set_zoom", {"ids", "enabled"}, SYNC, route<&timeline::studio_set_zoom>()},
    {"studio_zoom_kind", {"kind"}, SYNC, route<&timeline::studio_zoom_kind>()},
    {"studio_set_zoom_length", {"id", "durationMs", "easing"}, SYNC, route<&timeline::studio_set_zoom_length>()},
    {"studio_set_selection_zoom_length", {"ids", "durationMs", "easing"}, SYNC,
     route<&timeline::studio_set_selection_zoom_length>()},
    {"studio_seed_bubble", {}, SYNC, route<&timeline::studio_seed_bubble>()},
    {"studio_split_bubble", {"id"}, SYNC, route<&timeline::studio_split_bubble>()},
    {"studio_reset_bubble", {"id"}, SYNC, route<&timeline::studio_reset_bubble>()},
    {"studio_apply_bubble", {"id"}, SYNC, route<&timeline::studio_apply_bubble>()},
    {"studio_set_bubble", {"id", "x", "y", "size", "shape"}, SYNC, route<&timeline::studio_set_bubble>()},
    {"studio_span_poster", {"id"}, SYNC, route<&timeline::studio_span_poster>()},
    {"studio_screen_frame", {}, SYNC, route<&timeline::studio_screen_frame>()},
    {"studio_export_mix", {}, SYNC, route<&timeline::studio_export_mix>()},
    {"open_project_layout", {}, SYNC, route<&timeline::open_project_layout>()},
    // Live streaming
    {"open_livekit_cli_docs", {}, SYNC, route<&streaming::open_livekit_cli_docs>()},
    {"create_livekit_ingress", {"name", "room", "enableTranscoding"}, ASYNC,
     route<&streaming::create_livekit_ingress>()},
    {"livekit_ingress_saved", {}, ASYNC, route<&streaming::livekit_ingress_saved>()},
    {"forget_saved_livekit_ingress", {}, SYNC, route<&streaming::forget_saved_livekit_ingress>()},
    {"reuse_livekit_ingress", {}, ASYNC, route<&streaming::reuse_livekit_ingress>()},
    {"delete_livekit_ingress", {"id"}, ASYNC, route<&streaming::delete_livekit_ingress>()},
    {"list_livekit_ingresses", {}, ASYNC, route<&streaming::list_livekit_ingresses>()},
    {"livekit_ingress_status", {"id"}, ASYNC, route<&streaming::livekit_ingress_status>()},
    {"start_stream", {"url", "longEdge", "fps", "highQuality"}, SYNC, route<&streaming::start_stream>()},
    {"test_stream", {"url"}, SYNC, route<&streaming::test_stream>()},
    {"list_stream_presets", {}, SYNC, route<&streaming::list_stream_presets>()},
    {"save_stream_preset", {"name", "url"}, SYNC, route<&streaming::save_stream_preset>()},
    {"remember_stream_test", {"url", "result"}, SYNC, route<&streaming::remember_stream_test>()},
    {"test_all_stream_presets", {}, SYNC, route<&streaming::test_all_stream_presets>()},
    {"stop_stream", {}, SYNC, route<&streaming::stop_stream>()},
    {"stream_stats", {}, SYNC, route<&streaming::stream_stats>()},
    {"stream_key_status", {}, SYNC, route<&streaming::stream_key_status>()},
    // Library, publishing and sharing
    {"list_categories", {}, SYNC, route<&library::list_categories>()},
    {"save_category", {"id", "name"}, SYNC, route<&library::save_category>()},
    {"delete_category", {"id"}, SYNC, route<&library::delete_category>()},
    {"list_library", {}, SYNC, route<LIST_LIBRARY>()},
    {"ensure_library_thumbnails", {}, ASYNC, route<&library::ensure_library_thumbnails>()},
    {"storage_status", {}, SYNC, route<&sharing::storage_status>()},
    {"set_storage_folder", {"folder"}, SYNC, route<&sharing::set_storage_folder>()},
    {"choose_storage_folder", {}, SYNC, route<&sharing::choose_storage_folder>()},
    {"reveal_recording_folder", {}, SYNC, route<&sharing::reveal_recording_folder>()},
    {"reveal_take", {"path"}, SYNC, route<&library::reveal_take>()},
    {"copy_take_file", {"path"}, SYNC, route<&library::copy_take_file>()},
    {"set_cloud_storage", {"cloudEnabled", "endpoint", "bucket", "region", "accessKeyId", "secretAccessKey"}, SYNC,
     route<&sharing::set_cloud_storage>()},
    {"copy_to_cloud", {"path"}, SYNC, route<&sharing::copy_to_cloud>()},
    {"publish_take", {"path", "destination", "clips"}, SYNC, route<&publish::publish_take>()},
    {"publish_credential_status", {}, SYNC, route<&publish::publish_credential_status>()},
    {"save_publish_credentials", {"credentials"}, SYNC, route<&publish::save_publish_credentials>()},
    {"clear_publish_credential", {"field"}, SYNC, route<&publish::clear_publish_credential>()},
    {"share_last", {"baseUrl", "token", "email", "path"}, SYNC, route<&sharing::share_last>()},
};
// clang-format on

constexpr std::size_t ROWS = std::size(TABLE);
// Together with LONGEST, these bounds are what name_is_well_formed allows and what find_command
// checks before touching the index.
constexpr std::size_t SHORTEST = 8;
// The longest name in the table, studio_set_selection_zoom_length, is exactly 32 bytes, so a
// longer name needs this raised. Raising it also widens NameIndex::first.
constexpr std::size_t LONGEST = 32;

// Only lowercase ASCII letters and underscores are allowed, so a digit, capital or hyphen fails.
// It runs only inside table_is_sound, so a bad name stops the build rather than failing a lookup.
constexpr bool name_is_well_formed(std::string_view name) {
  if (name.size() < SHORTEST || name.size() > LONGEST) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Rows ordered by name length, then bytes, with the first position of each length: a lookup looks only at the
// names of its own length and compares them whole.
struct NameIndex {
  // Row numbers into TABLE in name_before order. They are one byte each, which is why ROWS must
  // stay below 256.
  std::array<std::uint8_t, ROWS> order{};
  // There are LONGEST + 2 entries so that first[n + 1] stays in range for n = LONGEST. A length
  // that no name has gets equal neighbours, giving an empty range.
  std::array<std::uint8_t, LONGEST + 2> first{};  // first[n] .. first[n + 1]: the names of n bytes
};

// Shorter names always come first. For example, set_camera (10 bytes) sorts before capture_support
// (15 bytes) even though 'c' < 's'. Among names of the same length, string_view compares bytes as
// unsigned, as memcmp does, so this order agrees with the comparison in find_command.
constexpr bool name_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Fills order with 0..ROWS-1 and sorts it with std::sort, which is usable in constant evaluation
// since C++20. A single sweep then sets first[n] to the position of the first row whose name has
// at least n bytes. For example, with sorted lengths 10, 10, 11: first[0..10] = 0, first[11] = 2
// and first[12 and up] = 3. Names of 10 bytes then lie in [0, 2) and the name of 11 bytes in [2,
// 3).
constexpr NameIndex make_index() {
  NameIndex index;
  for (std::size_t i = 0; i < ROWS; ++i) index.order[i] = static_cast<std::uint8_t>(i);
  std::sort(index.order.begin(), index.order.end(),
            [](std::uint8_t a, std::uint8_t b) { return name_before(TABLE[a].name, TABLE[b].name); });
  // pos only moves forward. This is correct because order is already sorted by length, so the
  // sweep costs one pass over the rows.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < index.first.size(); ++n) {
    while (pos < ROWS && TABLE[index.order[pos]].name.size() < n) ++pos;
    // A length with no names gets the same value as the next length, so its range [first[n],
    // first[n + 1]) is empty.
    index.first[n] = static_cast<std::uint8_t>(pos);
  }
  return index;
}

// Computed during compilation and constant-initialized, so a lookup never depends on start-up
// order.
constexpr NameIndex INDEX = make_index();

// Walks the rows in sorted order, so a repeated name sits next to its twin. The strict name_before
// test between neighbours then fails on the equal pair. Each name's form is checked along the way.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < ROWS; ++i) {
    if (!name_is_well_formed(TABLE[INDEX.order[i]].name)) return false;
    if (i > 0 && !name_before(TABLE[INDEX.order[i - 1]].name, TABLE[INDEX.order[i]].name))
      return false;  // twice
    // Keys are read by declaration index i, not sorted position, but i covers every row exactly
    // once, so every row's keys are checked.
    for (std::size_t k = 0; k < TABLE[i].keys.size(); ++k) {
      if (TABLE[i].keys[k].empty()) return false;
    }
  }
  return true;
}

// Runs keys_match on every row. Per the assert message below, a row listing more or fewer keys
// than its operation reads arguments fails the build.
constexpr bool keys_match_routes() {
  return std::all_of(std::begin(TABLE), std::end(TABLE), [](const Command& c) { return keys_match(c); });
}

// A 256th row would wrap in the uint8_t casts of make_index and silently corrupt the index, so
// this must hold.
static_assert(ROWS < 256, "the index holds row numbers in a byte");
static_assert(table_is_sound(), "command names are unique, 8 to 32 bytes of a-z and _; no key is empty");
static_assert(keys_match_routes(), "a row names more or fewer keys than its operation reads arguments");

}  // namespace

// A span over a static array, valid for the whole program. The rows come in declaration order, not
// in the index's order.
std::span<const Command> command_table() {
  return TABLE;
}

// Returns a pointer into TABLE, or nullptr. Only the rows whose names have exactly the asked-for
// length are searched, and they are searched by halving.
const Command* find_command(std::string_view name) {
  const std::size_t n = name.size();
  // Besides rejecting names that cannot be in the table, this bound keeps n + 1 within first,
  // whose top index is LONGEST + 1.
  if (n < SHORTEST || n > LONGEST) return nullptr;
  // For example, set_camera has n = 10, so the search covers sorted positions first[10] up to, but
  // not including, first[11].
  std::size_t lo = INDEX.first[n];
  std::size_t hi = INDEX.first[n + 1];
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Command& row = TABLE[INDEX.order[mid]];
    // Every name in [lo, hi) has exactly n bytes, so comparing n bytes compares the whole name.
    // memcmp compares unsigned bytes, which is the order the index was sorted in.
    const int order = std::memcmp(row.name.data(), name.data(), n);
    if (order == 0) return &row;
    // The row's name sorts below the wanted one, so the match can only lie above mid.
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Reached for names of a valid length that are absent from the table, including names with
  // capitals, which no row can have.
  return nullptr;
}

}  // namespace kestrova::ipc
