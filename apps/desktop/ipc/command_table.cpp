/*
 * Builds the static command table: one constexpr row per front-end command with its name, argument
 * keys, reply shape, kind, and the route that `route<&op>()` derives from the operation's
 * signature. At compile time, row numbers are sorted by name length and then by bytes into a
 * NameIndex. Static assertions then check that names are well formed and unique, that record
 * arguments name a record, and that each row passes route_matches. `command_table` exposes the
 * rows in the order written. `find_command` binary-searches only the names of the requested length
 * and allocates nothing. The overload picks come first because `route<>` needs one exact function
 * pointer as its template argument.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "app/quit.hpp"
#include "app/startup.hpp"
#include "app/ui_build.hpp"
#include "camera/camera_commands.hpp"
#include "camera/shape_looks.hpp"
#include "editor/click_commands.hpp"
#include "editor/editor_commands.hpp"
#include "editor/take_export.hpp"
#include "editor/take_review.hpp"
#include "ipc/command.hpp"
#include "library/library_commands.hpp"
#include "preview/preview_commands.hpp"
#include "preview/preview_sync.hpp"
#include "preview/preview_tools.hpp"
#include "preview/still_commands.hpp"
#include "projects/session_commands.hpp"
#include "publish/credentials.hpp"
#include "publish/publish_commands.hpp"
#include "recording/capture_commands.hpp"
#include "recording/permission_commands.hpp"
#include "recording/recording_commands.hpp"
#include "recording/source_commands.hpp"
#include "sharing/share_commands.hpp"
#include "sharing/storage_commands.hpp"
#include "studio/preset_commands.hpp"
#include "studio/project_bubbles.hpp"
#include "studio/project_media.hpp"
#include "studio/project_timeline.hpp"
#include "studio/project_layout.hpp"
#include "streaming/destination_commands.hpp"
#include "streaming/livekit_commands.hpp"
#include "streaming/stream_commands.hpp"
#include "studio/studio_commands.hpp"
#include "system/desktop_auth.hpp"
#include "system/shortcuts.hpp"
#include "system/update_commands.hpp"

namespace kestrova::ipc {
namespace {

using A = ArgType;
using R = ReplyKind;

// Operations whose names have more than one overload: the one each row routes to.
constexpr auto SET_WINDOW_NAME =
    static_cast<std::expected<void, std::string> (*)(std::uint32_t, std::string_view)>(
        &recording::set_window_name);
// Taking the address of an overloaded name cannot deduce an `auto` template parameter, so the cast
// picks the overload taking (uint32_t, string_view) and answering expected<void, string>. From
// that pointer type, Adapter reads one U32 and one Text, declares a reply of Nothing, and marks
// the route as able to fail, which matches the row's keys "id" and "name".
constexpr auto SET_DISPLAY_NAME =
    static_cast<std::expected<void, std::string> (*)(std::uint32_t, std::string_view)>(
        &recording::set_display_name);
// The cast picks the overload answering expected<bool, string>, so the reply is Bool and an error
// sentence goes out through Context::refuse. The string_view parameter is read into a std::string
// held in the adapter's slot, so the view the operation gets stays valid for the whole call.
constexpr auto SET_SOURCE_PIN =
    static_cast<std::expected<bool, std::string> (*)(std::string_view, std::uint32_t, bool)>(
        &recording::set_source_pin);
// An optional<uint32_t> parameter becomes an optional U32 argument. When "displayId" is absent or
// null, read_arg stores an empty optional and the operation still runs. A vector of a record type
// answers a RecordList named by the record's json_name.
constexpr auto LAYOUT_BUBBLE_SLOTS =
    static_cast<std::vector<camera::LayoutBubbleSlotDto> (*)(std::optional<std::uint32_t>)>(
        &camera::layout_bubble_slots);
// No parameters and a plain bool result give an empty read list, a Bool reply, and a route that
// cannot fail. The row therefore declares no keys.
constexpr auto REMEMBER_BUBBLE_LAYOUTS =
    static_cast<bool (*)()>(&camera::remember_bubble_layouts);
// Five parameters need five keys in the same order: "on" (Bool), "displayId" (U32), "layout"
// (Text, read as std::string by value), and "x" and "y" (F64). A reordered key list would hand
// values to the wrong parameters, or fail route_matches when the types differ.
constexpr auto SET_REMEMBER_BUBBLE_LAYOUTS =
    static_cast<std::expected<void, std::string> (*)(bool, std::uint32_t, std::string, double, double)>(
        &camera::set_remember_bubble_layouts);
// The const reference parameter passes readable_param, and Plain strips it to kestro::json::Value,
// so "events" is read as Json, unchanged. The adapter moves the stored value into the call, where
// it binds to the const reference. The expected<Value, string> result answers Json or an error
// sentence.
constexpr auto SAVE_TAKE_EVENTS =
    static_cast<std::expected<kestro::json::Value, std::string> (*)(std::string_view,
                                                                      const kestro::json::Value&)>(
        &editor::save_take_events);
// A first parameter of AppSession& selects the Adapter specialization with TakesSession true. The
// session comes from Context::session() and is not one of the read arguments, so the row names
// only "path".
constexpr auto TAKE_MEDIA_URL =
    static_cast<std::expected<std::string, std::string> (*)(AppSession&, std::string_view)>(&library::take_media_url);
// This overload takes only the session and reads no arguments. Its vector of SessionEntry answers
// a RecordList.
constexpr auto LIST_LIBRARY = static_cast<std::vector<library::SessionEntry> (*)(AppSession&)>(&library::list_library);
// This overload takes only the session and answers expected<void, string>. Outcome strips the
// expected to void, so a success answers Nothing and a failure answers the refused sentence.
constexpr auto APPLY_SHORTCUTS =
    static_cast<std::expected<void, std::string> (*)(AppSession&)>(&system::apply_shortcuts);
// Eleven optional parameters after the session fill MAX_ARGS exactly. A twelfth key would make the
// Keys constructor throw during constant evaluation and stop the build. Each key that is absent or
// null arrives as an empty optional, so the operation changes only the fields it is given.
constexpr auto SET_CAPTURE = static_cast<std::expected<void, std::string> (*)(
    AppSession&, std::optional<std::string>, std::optional<bool>, std::optional<std::vector<std::string>>,
    std::optional<bool>, std::optional<bool>, std::optional<bool>, std::optional<std::vector<std::string>>,
    std::optional<bool>, std::optional<std::string>, std::optional<bool>, std::optional<bool>)>(&recording::set_capture);

// Every command the front end calls, one row each: name, arguments in reading order, reply, whether the
// operation can answer an error sentence, sync or async, what it is given, the operation, and its route once
// the operation exists. A row without a route answers "Command {} not found" like an unknown name.
// clang-format off
constexpr Command TABLE[] = {
    // The shell itself
    {"ui_build_error", {},
     {R::OptRecord, "UiBuildError"}, ANSWERS, SYNC, NONE,
     "read_ui_build_error on the settings folder given by settings_home",
     route<&app::ui_build_error>()},
    {"app_window_rendered", {{"rendered", A::Bool}, {"reason", A::Text}},
     {R::Nothing}, FAILS, SYNC, NONE, "app_window_rendered", route<&app::app_window_rendered>()},
    {"take_media_url", {{"path", A::Text}},
     {R::Text}, FAILS, SYNC, SESSION, "take_media_url", route<TAKE_MEDIA_URL>()},
    {"apply_shortcuts", {}, {R::Nothing}, FAILS, SYNC, SESSION | APP, "apply_shortcuts",
     route<APPLY_SHORTCUTS>()},
    {"begin_desktop_auth", {{"baseUrl", A::Text, OPT}},
     {R::Nothing}, FAILS, SYNC, NONE, "begin_desktop_auth", route<&system::begin_desktop_auth>()},
    {"update_feed", {},
     {R::Record, "UpdateFeedDto"}, FAILS, ASYNC, APP,
     "kestro::engine::update::check_update on the blocking pool, then update_feed_dto",
     route<&system::update_feed>()},
    {"update_status", {}, {R::OptRecord, "UpdateFeedDto"}, ANSWERS, SYNC, APP, "update_status",
     route<&system::update_status>()},
    {"update_prefs", {},
     {R::Record, "UpdatePrefsDto"}, ANSWERS, SYNC, NONE, "kestro::engine::update::load_update_prefs",
     route<&system::update_prefs>()},
    {"set_update_prefs", {{"autoCheck", A::Bool}, {"autoDownload", A::Bool}, {"autoInstall", A::Bool, OPT},
                          {"dismissedVersion", A::Text, OPT}},
     {R::Record, "UpdatePrefsDto"}, FAILS, SYNC, NONE, "set_update_prefs", route<&system::set_update_prefs>()},
    {"ack_quit", {},
     {R::Nothing}, ANSWERS, SYNC, NONE, "carried out by the dispatcher: the quit phase from 1 to 3",
     route_on_caller<&app::ack_quit>()},
    {"finish_quit", {},
     {R::Nothing}, ANSWERS, SYNC, APP, "the exit step of the quit handshake", route<&app::finish_quit>()},
    // Session, settings and studio state
    {"studio_picture", {}, {R::Record, "StudioPicture"}, FAILS, SYNC, SESSION, "studio_picture",
     route<&studio::studio_picture>()},
    {"save_studio_preset", {{"name", A::Text, OPT}, {"id", A::Text, OPT}},
     {R::Json}, FAILS, SYNC, SESSION, "save_studio_preset", route<&studio::save_studio_preset>()},
    {"apply_studio_preset", {{"id", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "apply_studio_preset",
     route<&studio::apply_studio_preset>()},
    {"rename_studio_preset", {{"id", A::Text}, {"name", A::Text}},
     {R::Json}, FAILS, SYNC, SESSION, "rename_studio_preset", route<&studio::rename_studio_preset>()},
    {"delete_studio_preset", {{"id", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "delete_studio_preset",
     route<&studio::delete_studio_preset>()},
    {"default_layout", {}, {R::Text}, ANSWERS, SYNC, NONE, "default_layout", route<&studio::default_layout>()},
    {"set_default_layout", {{"layout", A::Text}}, {R::Text}, FAILS, SYNC, NONE, "set_default_layout",
     route<&studio::set_default_layout>()},
    {"sync_saved_studio", {{"displayId", A::U32, OPT}},
     {R::Record, "SavedStudioDto"}, FAILS, SYNC, SESSION, "sync_saved_studio",
     route<&studio::sync_saved_studio>()},
    {"studio_catalog", {{"action", A::Text}, {"payload", A::Json, OPT}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_catalog (the catalog action `action` with its `payload`)",
     route<&studio::studio_catalog>()},
    // Recording, sources and preview
    {"list_sources", {{"includePrivate", A::Bool, OPT}},
     {R::Record, "SourceListDto"}, FAILS, SYNC, SESSION, "list_sources", route<&recording::list_sources>()},
    {"saved_preview_source", {{"includePrivate", A::Bool, OPT}},
     {R::Text}, ANSWERS, SYNC, SESSION, "saved_preview_source",
     route<&preview::saved_preview_source>()},
    {"set_window_name", {{"id", A::U32}, {"name", A::Text}},
     {R::Nothing}, FAILS, SYNC, NONE, "set_window_name", route<SET_WINDOW_NAME>()},
    {"set_display_name", {{"id", A::U32}, {"name", A::Text}},
     {R::Nothing}, FAILS, SYNC, NONE, "set_display_name", route<SET_DISPLAY_NAME>()},
    {"set_source_pin", {{"kind", A::Text}, {"id", A::U32}, {"on", A::Bool}},
     {R::Bool}, FAILS, SYNC, NONE, "set_source_pin", route<SET_SOURCE_PIN>()},
    {"window_thumbnail", {{"id", A::U32}}, {R::Text}, FAILS, SYNC, NONE, "window_thumbnail",
     route<&recording::window_thumbnail>()},
    {"screen_capture_access", {}, {R::Record, "ScreenCaptureAccessDto"}, ANSWERS, SYNC, NONE, "access_dto",
     route<&recording::screen_capture_access>()},
    {"request_screen_capture_access", {},
     {R::Record, "ScreenCaptureAccessDto"}, FAILS, SYNC, NONE,
     "kestro::capture::permissions::request_screen_capture_access, then access_dto",
     route<&recording::request_screen_capture_access>()},
    {"permission_status", {},
     {R::Record, "PermissionReport"}, ANSWERS, SYNC, NONE, "kestro::capture::permissions::permission_status",
     route<&recording::permission_status>()},
    {"preview_gst_check", {},
     {R::Record, "PreviewGstCheck"}, ANSWERS, SYNC, NONE, "kestrova::preview::inspect_preview_gst",
     route<&preview::inspect_preview_gst>()},
    {"preview_tools_check", {},
     {R::Record, "PreviewToolsCheck"}, ANSWERS, SYNC, NONE, "kestrova::preview::preview_tools_report",
     route<&preview::preview_tools_report>()},
    {"permission_request", {{"id", A::Text}},
     {R::Record, "PermissionRequestOutcome"}, FAILS, ASYNC, NONE,
     "kestro::capture::permissions::request_permission on the blocking pool",
     route<&recording::permission_request>()},
    {"open_screen_recording_settings", {}, {R::Nothing}, FAILS, SYNC, NONE, "open_screen_recording_settings",
     route<&recording::open_screen_recording_settings>()},
    {"capture_support", {}, {R::Record, "CaptureSupportDto"}, ANSWERS, SYNC, NONE, "session_is_wayland",
     route<&recording::capture_support>()},
    {"set_output_settings", {{"longEdge", A::U32, OPT}, {"fps", A::U32, OPT}, {"highQuality", A::Bool, OPT}},
     {R::Nothing}, FAILS, SYNC, SESSION, "apply_output_settings, then persist_studio_picture",
     route<&recording::set_output_settings>()},
    {"start_recording", {{"quick", A::Bool, OPT}, {"layout", A::Text, OPT}, {"longEdge", A::U32, OPT},
                         {"fps", A::U32, OPT}, {"highQuality", A::Bool, OPT}},
     {R::Text}, FAILS, SYNC, SESSION, "start_recording", route<&recording::start_recording>()},
    {"stop_recording", {}, {R::Text}, FAILS, SYNC, SESSION, "do_stop", route<&recording::stop_recording>()},
    {"switch_scene", {{"scene", A::Text}}, {R::Text}, FAILS, SYNC, SESSION, "switch_scene",
     route<&recording::switch_scene>()},
    {"set_capture", {{"layout", A::Text, OPT}, {"microphone", A::Bool, OPT},
                     {"microphoneIds", A::TextList, OPT}, {"systemAudio", A::Bool, OPT},
                     {"showCursor", A::Bool, OPT}, {"hideSelf", A::Bool, OPT},
                     {"excludeApps", A::TextList, OPT}, {"cameraOverlay", A::Bool, OPT},
                     {"codec", A::Text, OPT}, {"persist", A::Bool, OPT}, {"restart", A::Bool, OPT}},
     {R::Nothing}, FAILS, SYNC, SESSION, "set_capture", route<SET_CAPTURE>()},
    {"set_source", {{"kind", A::Text}, {"id", A::U32}}, {R::Nothing}, FAILS, SYNC, SESSION, "set_source",
     route<&recording::apply_set_source>()},
    {"set_preview_bubble", {{"enabled", A::Bool}}, {R::Nothing}, FAILS, SYNC, SESSION, "set_preview_bubble",
     route<&preview::set_preview_bubble>()},
    {"preview_frame", {{"seen", A::U64}},
     {R::OptRecord, "PreviewFrameDto"}, ANSWERS, SYNC, SESSION, "preview_frame",
     route<&preview::preview_frame>()},
    {"set_preview_presentation", {{"fit", A::Text}, {"studio", A::Bool}, {"crop", A::Text, OPT},
                                  {"aspect", A::Text, OPT}},
     {R::Nothing}, ANSWERS, SYNC, SESSION, "set_preview_presentation",
     route<&preview::set_preview_presentation>()},
    {"set_preview_match", {{"matches", A::Bool}, {"sentence", A::Text}},
     {R::Nothing}, ANSWERS, SYNC, NONE, "set_preview_match",
     route<&preview::set_preview_match>()},
    {"save_preview_still", {}, {R::Text}, FAILS, SYNC, SESSION, "save_preview_still",
     route<&preview::save_preview_still>()},
    {"copy_still_image", {{"path", A::Text}}, {R::Nothing}, FAILS, SYNC, NONE, "copy_still_image",
     route<&preview::copy_still_image>()},
    {"reveal_still", {{"path", A::Text}}, {R::Nothing}, FAILS, SYNC, NONE, "reveal_still",
     route<&preview::reveal_still>()},
    {"set_preview_long_edge", {{"cssWidth", A::U32}, {"cssHeight", A::U32}, {"scale", A::F64},
                               {"sourceWidth", A::U32}, {"sourceHeight", A::U32}},
     {R::U32}, ANSWERS, SYNC, SESSION, "kestro::capture::preview_edge_for_panel",
     route<&preview::set_preview_long_edge>()},
    {"list_microphones", {},
     {R::RecordList, "MicrophoneDto"}, ANSWERS, SYNC, NONE, "kestro::capture::list_microphones",
     route<&recording::list_microphones>()},
    {"cancel_preview", {}, {R::Nothing}, ANSWERS, SYNC, SESSION, "cancel_preview",
     route<&preview::cancel_preview>()},
    {"take_over_preview", {},
     {R::Nothing}, FAILS, SYNC, NONE,
     "kestrova::preview::write_preview_holder in the settings folder given by settings_home",
     route<&preview::take_over_preview>()},
    {"restart_preview_now", {}, {R::Nothing}, FAILS, SYNC, SESSION, "restart_preview",
     route<&preview::restart_preview_now>()},
    {"sync_external_preview", {}, {R::OptText}, FAILS, SYNC, SESSION, "sync_external_preview",
     route<&preview::sync_external_preview>()},
    {"remember_capture_display", {{"displayId", A::U32}},
     {R::Nothing}, FAILS, SYNC, NONE, "remember_capture_display", route<&recording::remember_capture_display>()},
    // Camera bubble and shape looks
    {"sync_camera_overlay", {},
     {R::Nothing}, ANSWERS, SYNC, NONE, "kestro::capture::overlay::sync_camera_overlay",
     route<&camera::sync_camera_overlay>()},
    {"set_camera", {{"index", A::U32, OPT}}, {R::Text}, FAILS, SYNC, SESSION, "set_camera",
     route<&camera::set_camera>()},
    {"selected_camera", {}, {R::OptU32}, FAILS, SYNC, SESSION, "selected_camera",
     route<&camera::selected_camera>()},
    {"pin_camera", {{"index", A::U32}}, {R::U32}, FAILS, SYNC, SESSION, "pin_camera", route<&camera::pin_camera>()},
    {"set_camera_enabled", {{"enabled", A::Bool}}, {R::Text}, FAILS, SYNC, SESSION, "set_camera_enabled",
     route<&camera::set_camera_enabled>()},
    {"list_cameras", {}, {R::RecordList, "CameraDto"}, ANSWERS, SYNC, NONE, "kestro::capture::list_cameras",
     route<&recording::list_cameras>()},
    {"camera_bubble_frame", {{"seen", A::U64}},
     {R::OptRecord, "PreviewFrameDto"}, ANSWERS, SYNC, SESSION, "camera_bubble_frame",
     route<&camera::camera_bubble_frame>()},
    {"camera_bubble", {{"displayId", A::U32, OPT}},
     {R::Record, "CameraBubbleDto"}, ANSWERS, SYNC, NONE, "camera_bubble", route<&camera::camera_bubble>()},
    {"set_camera_bubble", {{"bubble", A::Record, REQ, "CameraBubbleDto"}},
     {R::Record, "CameraBubbleDto"}, FAILS, SYNC, NONE, "set_camera_bubble",
     route<&camera::set_camera_bubble>()},
    {"remember_bubble_layouts", {}, {R::Bool}, ANSWERS, SYNC, NONE, "remember_bubble_layouts",
     route<REMEMBER_BUBBLE_LAYOUTS>()},
    {"set_remember_bubble_layouts", {{"on", A::Bool}, {"displayId", A::U32}, {"layout", A::Text},
                                     {"x", A::F64}, {"y", A::F64}},
     {R::Nothing}, FAILS, SYNC, NONE, "set_remember_bubble_layouts",
     route<SET_REMEMBER_BUBBLE_LAYOUTS>()},
    {"layout_bubble_slots", {{"displayId", A::U32, OPT}},
     {R::RecordList, "LayoutBubbleSlotDto"}, ANSWERS, SYNC, NONE, "layout_bubble_slots",
     route<LAYOUT_BUBBLE_SLOTS>()},
    {"store_layout_bubble", {{"displayId", A::U32}, {"layout", A::Text}, {"x", A::F64}, {"y", A::F64}},
     {R::Nothing}, FAILS, SYNC, NONE, "store_layout_bubble",
     route<&camera::store_layout_bubble>()},
    {"shape_settings", {{"displayId", A::U32, OPT}},
     {R::RecordList, "ShapeSettingDto"}, ANSWERS, SYNC, NONE, "shape_settings",
     route<&camera::shape_settings>()},
    {"set_shape_look", {{"change", A::Record, REQ, "ShapeFieldDto"}},
     {R::Record, "ShapeSettingDto"}, FAILS, SYNC, NONE, "set_shape_look",
     route<&camera::set_shape_look>()},
    // Take editor, captions and export
    {"review_take", {{"path", A::Text}}, {R::Record, "QuickReviewDto"}, FAILS, SYNC, NONE, "review_take",
     route<&editor::review_take>()},
    {"transcribe_take", {{"path", A::Text}},
     {R::Record, "TranscriptStatus"}, FAILS, ASYNC, NONE,
     "blocking pool: timeline_for_edit, media_duration_ms, kestro::project::transcribe_media, write_sidecar",
     route<&editor::transcribe_take>()},
    {"save_take_clips", {{"path", A::Text}, {"clips", A::RecordList, REQ, "ClipArg"}},
     {R::Nothing}, FAILS, SYNC, NONE, "save_take_clips", route<&editor::save_take_clips>()},
    {"take_click_events", {{"path", A::Text}}, {R::Json}, FAILS, SYNC, NONE, "take_click_events",
     route<&editor::take_click_events>()},
    {"take_motion_spec", {{"path", A::Text}},
     {R::Json}, FAILS, SYNC, NONE, "kestrova::editor::show_take_motion", route<&editor::take_motion_spec>()},
    {"apply_take_zoom", {{"path", A::Text}, {"id", A::Text, OPT}, {"timeMs", A::U64, OPT},
                         {"magnitude", A::F32, OPT}, {"durationMs", A::U64, OPT}, {"easing", A::Text, OPT}},
     {R::Json}, FAILS, SYNC, NONE, "apply_take_zoom", route<&editor::apply_take_zoom>()},
    {"remove_take_zoom", {{"path", A::Text}, {"id", A::Text, OPT}, {"timeMs", A::U64, OPT}},
     {R::Json}, FAILS, SYNC, NONE, "remove_take_zoom", route<&editor::remove_take_zoom>()},
    {"save_take_events", {{"path", A::Text}, {"events", A::Json}},
     {R::Json}, FAILS, SYNC, NONE, "save_take_events", route<SAVE_TAKE_EVENTS>()},
    {"take_duration_ms", {{"path", A::Text}},
     {R::OptU64}, FAILS, ASYNC, NONE, "media_duration_ms on the blocking pool", route<&editor::take_duration_ms>()},
    {"editor_take", {{"path", A::Text}, {"action", A::Text}, {"payload", A::Json, OPT}},
     {R::Json}, FAILS, ASYNC, NONE, "editor_view on the blocking pool", route<&editor::editor_take>()},
    {"export_editor", {{"path", A::Text}}, {R::Text}, FAILS, SYNC, NONE, "export_editor",
     route<&editor::export_editor>()},
    {"export_take", {{"path", A::Text}, {"clips", A::RecordList, REQ, "ClipArg"}},
     {R::Text}, FAILS, SYNC, NONE, "export_take", route<&editor::export_take>()},
    // Projects, motion and click zooms
    {"start_iso_session", {{"purpose", A::Text}, {"host", A::Text}, {"role", A::Text},
                           {"sources", A::RecordList, REQ, "ChosenSource"}, {"categoryId", A::Text, OPT},
                           {"layout", A::Text, OPT}, {"regions", A::RecordList, OPT, "PlacedRegion"},
                           {"cameraBIndex", A::U32, OPT}},
     {R::Nothing}, FAILS, SYNC, SESSION, "start_iso_session", route<&projects::start_iso_session>()},
    {"set_program", {{"layout", A::Text, OPT}, {"cameraBIndex", A::I32, OPT}, {"cameraIndex", A::I32, OPT},
                     {"regions", A::RecordList, OPT, "PlacedRegion"}},
     {R::Nothing}, FAILS, SYNC, SESSION, "set_program", route<&studio::set_program>()},
    {"set_session_layout", {{"layout", A::Text}}, {R::Nothing}, FAILS, SYNC, SESSION, "set_session_layout",
     route<&studio::set_session_layout>()},
    {"stop_iso_session", {}, {R::Record, "Timeline"}, FAILS, SYNC, SESSION, "stop_iso_session",
     route<&projects::stop_iso_session>()},
    {"session_people", {}, {R::RecordList, "PersonFaceDto"}, FAILS, SYNC, SESSION, "session_people",
     route<&projects::session_people>()},
    {"refresh_session_face", {},
     {R::RecordList, "PersonFaceDto"}, FAILS, SYNC, SESSION, "refresh_session_face", route<&projects::refresh_session_face>()},
    {"studio_timeline", {}, {R::OptRecord, "Timeline"}, FAILS, SYNC, SESSION, "studio_timeline",
     route<&studio::studio_timeline>()},
    {"studio_motion_spec", {}, {R::Json}, FAILS, SYNC, SESSION, "studio_motion_spec",
     route<&studio::studio_motion_spec>()},
    {"studio_motion_apply", {{"preset", A::Text}, {"id", A::Text}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_motion_apply",
     route<&studio::studio_motion_apply>()},
    {"studio_motion_contact", {{"format", A::Text}, {"width", A::U32}, {"height", A::U32}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_motion_contact",
     route<&studio::studio_motion_contact>()},
    {"studio_suggest_zooms", {{"preset", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "studio_suggest_zooms",
     route<&studio::studio_suggest_zooms>()},
    {"studio_set_zoom", {{"ids", A::TextList}, {"enabled", A::Bool}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_set_zoom",
     route<&studio::studio_set_zoom>()},
    {"studio_zoom_kind", {{"kind", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "studio_zoom_kind",
     route<&studio::studio_zoom_kind>()},
    {"studio_set_zoom_length", {{"id", A::Text}, {"durationMs", A::U64}, {"easing", A::Text}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_set_zoom_length",
     route<&studio::studio_set_zoom_length>()},
    {"studio_set_selection_zoom_length", {{"ids", A::TextList}, {"durationMs", A::U64}, {"easing", A::Text}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_set_selection_zoom_length",
     route<&studio::studio_set_selection_zoom_length>()},
    {"studio_seed_bubble", {}, {R::Json}, FAILS, SYNC, SESSION, "studio_seed_bubble",
     route<&studio::studio_seed_bubble>()},
    {"studio_split_bubble", {{"id", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "studio_split_bubble",
     route<&studio::studio_split_bubble>()},
    {"studio_reset_bubble", {{"id", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "studio_reset_bubble",
     route<&studio::studio_reset_bubble>()},
    {"studio_apply_bubble", {{"id", A::Text}}, {R::Json}, FAILS, SYNC, SESSION, "studio_apply_bubble",
     route<&studio::studio_apply_bubble>()},
    {"studio_set_bubble", {{"id", A::Text}, {"x", A::F64}, {"y", A::F64}, {"size", A::F64},
                           {"shape", A::Text}},
     {R::Json}, FAILS, SYNC, SESSION, "studio_set_bubble",
     route<&studio::studio_set_bubble>()},
    {"studio_span_poster", {{"id", A::Text}}, {R::Text}, FAILS, SYNC, SESSION, "studio_span_poster",
     route<&studio::studio_span_poster>()},
    {"studio_screen_frame", {}, {R::Json}, FAILS, SYNC, SESSION, "studio_screen_frame",
     route<&studio::studio_screen_frame>()},
    {"studio_export_mix", {}, {R::Text}, FAILS, SYNC, SESSION, "studio_export_mix",
     route<&studio::studio_export_mix>()},
    {"open_project_layout", {},
     {R::OptRecord, "OpenProjectLayout"}, FAILS, SYNC, SESSION, "open_project_layout",
     route<&studio::open_project_layout>()},
    // Live streaming
    {"open_livekit_cli_docs", {}, {R::Nothing}, FAILS, SYNC, NONE, "open_livekit_cli_docs",
     route<&streaming::open_livekit_cli_docs>()},
    {"create_livekit_ingress", {{"name", A::Text, OPT}, {"room", A::Text, OPT},
                                {"enableTranscoding", A::Bool, OPT}},
     {R::Record, "LiveKitIngressDto"}, FAILS, ASYNC, NONE,
     "pool: streaming::livekit::load_livekit_ingress_id, create_livekit_whip_ingress, remember_livekit_ingress",
     route<&streaming::create_livekit_ingress>()},
    {"livekit_ingress_saved", {},
     {R::Record, "SavedLiveKitIngressDto"}, ANSWERS, ASYNC, NONE,
     "kestrova::streaming::livekit::load_saved_livekit_ingress, in the task itself", route<&streaming::livekit_ingress_saved>()},
    {"forget_saved_livekit_ingress", {}, {R::Nothing}, FAILS, SYNC, NONE, "forget_saved_livekit_ingress",
     route<&streaming::forget_saved_livekit_ingress>()},
    {"reuse_livekit_ingress", {},
     {R::Record, "LiveKitIngressDto"}, FAILS, ASYNC, NONE,
     "kestrova::streaming::livekit::reuse_livekit_ingress on the blocking pool", route<&streaming::reuse_livekit_ingress>()},
    {"delete_livekit_ingress", {{"id", A::Text}},
     {R::Nothing}, FAILS, ASYNC, NONE, "kestrova::streaming::livekit::delete_livekit_ingress on the blocking pool",
     route<&streaming::delete_livekit_ingress>()},
    {"list_livekit_ingresses", {},
     {R::RecordList, "ListedLiveKitIngressDto"}, FAILS, ASYNC, NONE,
     "blocking pool: streaming::livekit::list_livekit_ingresses and streaming::livekit::load_saved_livekit_ingress",
     route<&streaming::list_livekit_ingresses>()},
    {"livekit_ingress_status", {{"id", A::Text}},
     {R::Record, "LiveKitIngressStatusDto"}, FAILS, ASYNC, NONE,
     "kestrova::streaming::livekit::livekit_ingress_status on the blocking pool", route<&streaming::livekit_ingress_status>()},
    {"start_stream", {{"url", A::Text}, {"longEdge", A::U32, OPT}, {"fps", A::U32, OPT},
                      {"highQuality", A::Bool, OPT}},
     {R::Text}, FAILS, SYNC, SESSION | APP, "start_stream", route<&streaming::start_stream>()},
    {"test_stream", {{"url", A::Text}}, {R::Text}, FAILS, SYNC, NONE, "test_stream", route<&streaming::test_stream>()},
    {"list_stream_presets", {}, {R::RecordList, "StreamPreset"}, FAILS, SYNC, NONE, "list_stream_presets",
     route<&streaming::list_stream_presets>()},
    {"save_stream_preset", {{"name", A::Text}, {"url", A::Text}},
     {R::RecordList, "StreamPreset"}, FAILS, SYNC, NONE, "save_stream_preset", route<&streaming::save_stream_preset>()},
    {"remember_stream_test", {{"url", A::Text}, {"result", A::Text}},
     {R::RecordList, "StreamPreset"}, FAILS, SYNC, NONE, "remember_stream_test", route<&streaming::remember_stream_test>()},
    {"test_all_stream_presets", {},
     {R::RecordList, "StreamPreset"}, FAILS, SYNC, NONE, "test_all_stream_presets",
     route<&streaming::test_all_stream_presets>()},
    {"stop_stream", {}, {R::Text}, FAILS, SYNC, SESSION, "stop_stream", route<&streaming::stop_stream>()},
    {"stream_stats", {},
     {R::Record, "StreamStats"}, ANSWERS, SYNC, NONE, "kestro::capture::publish::live_publish_stats",
     route<&streaming::stream_stats>()},
    {"stream_key_status", {}, {R::Text}, ANSWERS, SYNC, NONE, "kestro::capture::publish::stream_key_report",
     route<&streaming::stream_key_status>()},
    // Library, publishing and sharing
    {"list_categories", {},
     {R::RecordList, "Category"}, ANSWERS, SYNC, SESSION,
     "kestro::project::load_categories on the library folder given by library_of",
     route<&library::list_categories>()},
    {"save_category", {{"id", A::Text}, {"name", A::Text}},
     {R::RecordList, "Category"}, FAILS, SYNC, SESSION, "save_category", route<&library::save_category>()},
    {"delete_category", {{"id", A::Text}},
     {R::RecordList, "Category"}, FAILS, SYNC, SESSION, "delete_category", route<&library::delete_category>()},
    {"list_library", {},
     {R::RecordList, "SessionEntry"}, ANSWERS, SYNC, SESSION,
     "kestrova::library::list_library on the library folder given by library_of", route<LIST_LIBRARY>()},
    {"ensure_library_thumbnails", {},
     {R::TextList}, ANSWERS, ASYNC, SESSION,
     "blocking pool: library::ensure_missing_thumbnails on the library folder of library_of",
     route<&library::ensure_library_thumbnails>()},
    {"storage_status", {}, {R::Record, "StorageStatusDto"}, ANSWERS, SYNC, NONE, "storage_status",
     route<&sharing::storage_status>()},
    {"set_storage_folder", {{"folder", A::Text}},
     {R::Record, "StorageStatusDto"}, FAILS, SYNC, SESSION, "set_storage_folder", route<&sharing::set_storage_folder>()},
    {"choose_storage_folder", {},
     {R::Record, "StorageStatusDto"}, FAILS, SYNC, SESSION, "choose_storage_folder",
     route<&sharing::choose_storage_folder>()},
    {"reveal_recording_folder", {}, {R::Nothing}, FAILS, SYNC, NONE, "reveal_recording_folder",
     route<&sharing::reveal_recording_folder>()},
    {"reveal_take", {{"path", A::Text}}, {R::Nothing}, FAILS, SYNC, NONE, "reveal_take", route<&library::reveal_take>()},
    {"copy_take_file", {{"path", A::Text}}, {R::Nothing}, FAILS, SYNC, NONE, "copy_take_file",
     route<&library::copy_take_file>()},
    {"set_cloud_storage", {{"cloudEnabled", A::Bool}, {"endpoint", A::Text}, {"bucket", A::Text},
                           {"region", A::Text}, {"accessKeyId", A::Text}, {"secretAccessKey", A::Text}},
     {R::Record, "StorageStatusDto"}, FAILS, SYNC, NONE, "set_cloud_storage", route<&sharing::set_cloud_storage>()},
    {"copy_to_cloud", {{"path", A::Text}}, {R::Text}, FAILS, SYNC, NONE, "copy_to_cloud",
     route<&sharing::copy_to_cloud>()},
    {"publish_take", {{"path", A::Text}, {"destination", A::Text}, {"clips", A::RecordList, REQ, "ClipArg"}},
     {R::Record, "PublishOutcome"}, FAILS, SYNC, NONE, "publish_take", route<&publish::publish_take>()},
    {"publish_credential_status", {},
     {R::Record, "CredentialStatus"}, FAILS, SYNC, NONE, "publish_credential_status",
     route<&publish::publish_credential_status>()},
    {"save_publish_credentials", {{"credentials", A::Record, REQ, "StoredCredentials"}},
     {R::Record, "CredentialStatus"}, FAILS, SYNC, NONE, "save_publish_credentials",
     route<&publish::save_publish_credentials>()},
    {"clear_publish_credential", {{"field", A::Text}},
     {R::Record, "CredentialStatus"}, FAILS, SYNC, NONE, "clear_publish_credential",
     route<&publish::clear_publish_credential>()},
    {"share_last", {{"baseUrl", A::Text, OPT}, {"token", A::Text, OPT}, {"email", A::Text, OPT},
                    {"path", A::Text, OPT}},
     {R::Text}, FAILS, SYNC, SESSION, "share_last", route<&sharing::share_last>()},
};
// clang-format on

constexpr std::size_t ROWS = std::size(TABLE);
// Together with LONGEST, this bounds every name in the table: table_is_sound rejects a row outside
// 8 to 32 bytes. For example, "ack_quit" has exactly 8 bytes.
constexpr std::size_t SHORTEST = 8;
// This also sizes NameIndex::first, which needs an entry for each length up to LONGEST plus one
// past it.
constexpr std::size_t LONGEST = 32;

// A name passes only when its length is between SHORTEST and LONGEST and every byte is a
// lower-case ASCII letter or an underscore. For example, "list_sources" passes, while
// "listSources" fails on the 'S' and "quit" fails on length.
constexpr bool name_is_well_formed(std::string_view name) {
  // The length test comes first, so no character loop runs for a name that is too short or too
  // long.
  if (name.size() < SHORTEST || name.size() > LONGEST) return false;
  // Byte ranges are compared directly, with no locale, so the check behaves the same in constant
  // evaluation and at run time.
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Rows ordered by name length, then bytes, with the first position of each length: a lookup looks only at the
// names of its own length and compares them whole.
struct NameIndex {
  // The rows' numbers, permuted into (length, bytes) order. TABLE itself keeps its written order.
  // Each entry is one byte, which the ROWS < 256 assertion below allows.
  std::array<std::uint8_t, ROWS> order{};
  // This has LONGEST + 2 entries so that first[n + 1] exists for n = LONGEST. The half-open range
  // first[n] to first[n + 1] covers the sorted positions of names of n bytes, and it is empty when
  // no name has that length.
  std::array<std::uint8_t, LONGEST + 2> first{};  // first[n] .. first[n + 1]: the names of n bytes
};

// This is a strict order: shorter names come first, and names of equal length compare by bytes.
// For example, "set_camera" (10 bytes) sorts before "review_take" (11 bytes) even though 'r' <
// 's'. Equal names compare false both ways, which the duplicate check relies on.
constexpr bool name_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// This runs only in constant evaluation, to initialize INDEX. std::sort and std::all_of can be
// used there because they are constexpr in the C++20 library.
constexpr NameIndex make_index() {
  // Starts with all positions zeroed. Every entry is overwritten below.
  NameIndex index;
  // Starts from the identity permutation, so each row number appears exactly once before the sort.
  for (std::size_t i = 0; i < ROWS; ++i) index.order[i] = static_cast<std::uint8_t>(i);
  // Sorts row numbers rather than rows, so TABLE stays as written and command_table keeps its
  // fixed order.
  std::sort(index.order.begin(), index.order.end(),
            [](std::uint8_t a, std::uint8_t b) { return name_before(TABLE[a].name, TABLE[b].name); });
  // `pos` only moves forward across all lengths, so the pass over `first` touches each row once.
  std::size_t pos = 0;
  // For each length n, `pos` ends at the first sorted name with at least n bytes. For example,
  // with sorted lengths 8, 10, 10, 11, this gives first[8]=0, first[9]=1, first[10]=1,
  // first[11]=3, first[12]=4, so first[10] to first[11] holds the two 10-byte names.
  for (std::size_t n = 0; n < index.first.size(); ++n) {
    while (pos < ROWS && TABLE[index.order[pos]].name.size() < n) ++pos;
    // The cast to a byte keeps every value at most ROWS, which the ROWS < 256 assertion keeps in
    // range. Lengths beyond the longest name all get ROWS, giving empty ranges.
    index.first[n] = static_cast<std::uint8_t>(pos);
  }
  // Returned by value into the constexpr INDEX, so nothing is computed at run time.
  return index;
}

// The single index that both table_is_sound and find_command read. Adding, removing or renaming a
// row recomputes it at build time.
constexpr NameIndex INDEX = make_index();

// Checked by a static assertion, so a malformed table does not compile. Names are examined in
// sorted order, so any duplicate sits right next to its twin.
constexpr bool table_is_sound() {
  // `i` walks sorted positions for the name checks, while the argument checks below use it as a
  // plain row number. Every row is covered both ways because the index is a permutation.
  for (std::size_t i = 0; i < ROWS; ++i) {
    // Each name must satisfy name_is_well_formed. That is also what lets find_command reject any
    // other length before touching the index.
    if (!name_is_well_formed(TABLE[INDEX.order[i]].name)) return false;
    // Neighbours must be strictly increasing. Two equal names fail name_before, and that fails the
    // whole check.
    if (i > 0 && !name_before(TABLE[INDEX.order[i - 1]].name, TABLE[INDEX.order[i]].name))
      return false;  // twice
    // Checks the declared arguments of row `i`, in table order.
    for (const ArgSpec& arg : TABLE[i].args.view()) {
      // Only Record and RecordList arguments carry a record name.
      const bool names_record = arg.type == ArgType::Record || arg.type == ArgType::RecordList;
      // A key must not be empty, and a record name must be given exactly when the type needs one.
      // For example, {"bubble", A::Record, REQ, "CameraBubbleDto"} passes, but a Text argument
      // that names a record, or a Record argument with no name, fails.
      if (arg.key.empty() || names_record == arg.record.empty()) return false;
    }
  }
  // Reached only when every name and every argument passed.
  return true;
}

// Every row must satisfy route_matches. Because this runs inside a static assertion, one
// mismatched row stops the build rather than failing a call at run time.
constexpr bool routes_match_rows() {
  // Checks all rows, in table order.
  return std::all_of(std::begin(TABLE), std::end(TABLE), [](const Command& c) { return route_matches(c); });
}

// NameIndex stores row numbers and positions up to ROWS in uint8_t, so the row count must fit in a
// byte.
static_assert(ROWS < 256, "the index holds row numbers in a byte");
// Enforces table_is_sound at compile time. The message lists the rules it checks.
static_assert(table_is_sound(),
              "command names are unique, 8 to 32 bytes of a-z and _; record arguments name a record");
// Enforces routes_match_rows at compile time.
static_assert(routes_match_rows(),
              "a route reads other arguments, or answers another reply, than its row declares");

}  // namespace

// A span over the static array, valid for the whole program, in the order the rows are written.
std::span<const Command> command_table() {
  return TABLE;
}

// Looks a name up in the length range that INDEX gives it and compares whole names by binary
// search, with no allocation. For example, "set_camera" searches only among 10-byte names. It
// returns nullptr when no row has exactly this name.
const Command* find_command(std::string_view name) {
  // All names in the searched range have this length, so one byte count serves every comparison.
  const std::size_t n = name.size();
  // Every name in the table lies within these bounds, so any other length, including an empty
  // name, cannot match. The test also keeps n + 1 within `first`'s LONGEST + 2 entries.
  if (n < SHORTEST || n > LONGEST) return nullptr;
  // The start of the sorted positions holding names of exactly n bytes.
  std::size_t lo = INDEX.first[n];
  // One past the end of that range. The range is empty when no name has n bytes, and then the loop
  // does not run.
  std::size_t hi = INDEX.first[n + 1];
  // The search keeps lo ≤ hi, and a match can only lie in the range from lo up to, but not
  // including, hi.
  while (lo < hi) {
    // The midpoint rounds down, so lo ≤ mid < hi and each step shrinks the range.
    const std::size_t mid = lo + (hi - lo) / 2;
    // Maps the sorted position back to its row in TABLE.
    const Command& row = TABLE[INDEX.order[mid]];
    // A byte comparison of n bytes reads within both names because every name in the range has
    // exactly n bytes. memcmp compares bytes as unsigned, which agrees with the order the index
    // was sorted in.
    const int order = std::memcmp(row.name.data(), name.data(), n);
    // An exact byte match returns a pointer into the static table, valid for the program's
    // lifetime.
    if (order == 0) return &row;
    // The row's name sorts before the target, so the target can only lie above mid.
    if (order < 0) {
      lo = mid + 1;
    } else {
      // The row's name sorts after the target, so the search continues below mid, which is
      // excluded.
      hi = mid;
    }
  }
  // Reached when the length matches but no name does, for example an unknown command of valid
  // shape.
  return nullptr;
}

}  // namespace kestrova::ipc
