// Commands of the recording area: the quick recording, the capture settings and scene, the sources and the
// source choice, the permissions and the microphones.

#include <utility>

#include "kestrova/shell/recording_commands.hpp"
#include "kestrova/shell/source_commands.hpp"
#include "recording_handlers.hpp"

namespace kestrova::shell {

// Each setting is passed on unchanged, an unset optional included, and layout is moved because it
// is taken by value.
std::expected<std::string, std::string> cmd_start_recording(const Context& ctx, std::optional<bool> quick,
                                                            std::optional<std::string> layout,
                                                            std::optional<std::uint32_t> long_edge,
                                                            std::optional<std::uint32_t> fps,
                                                            std::optional<bool> high_quality) {
  return start_recording(ctx.session(), quick, std::move(layout), long_edge, fps, high_quality);
}

// Hands the stop to the session's recording; the string result or error comes straight from
// stop_recording.
std::expected<std::string, std::string> cmd_stop_recording(const Context& ctx) {
  return stop_recording(ctx.session());
}

// Changes the output settings without starting anything; unset fields reach set_output_settings as
// they came.
std::expected<void, std::string> cmd_set_output_settings(const Context& ctx,
                                                         std::optional<std::uint32_t> long_edge,
                                                         std::optional<std::uint32_t> fps,
                                                         std::optional<bool> high_quality) {
  return set_output_settings(ctx.session(), long_edge, fps, high_quality);
}

// CaptureChange is filled positionally, so its field order must match this parameter order;
// microphone, system_audio and show_cursor are all optional<bool> and would swap silently if the
// order changed.
std::expected<void, std::string> cmd_set_capture(
    const Context& ctx, std::optional<std::string> layout, std::optional<bool> microphone,
    std::optional<std::vector<std::string>> microphone_ids, std::optional<bool> system_audio,
    std::optional<bool> show_cursor, std::optional<bool> hide_self,
    std::optional<std::vector<std::string>> exclude_apps, std::optional<bool> camera_overlay,
    std::optional<std::string> codec, std::optional<bool> persist, std::optional<bool> restart) {
  return set_capture(
      ctx.session(),
      CaptureChange{std::move(layout), microphone, std::move(microphone_ids), system_audio, show_cursor,
                    hide_self, std::move(exclude_apps), camera_overlay, std::move(codec), persist, restart});
}

// The scene is taken by value and passed as an lvalue, so switch_scene cannot take ownership of
// it.
std::expected<std::string, std::string> cmd_switch_scene(const Context& ctx, std::string scene) {
  return switch_scene(ctx.session(), scene);
}

// The context goes unused, since the capture support report needs no session.
CaptureSupportDto cmd_capture_support(const Context&) {
  return capture_support();
}

// The display choice is remembered without the session; the id is passed on as given.
std::expected<void, std::string> cmd_remember_capture_display(const Context&, std::uint32_t display_id) {
  return remember_capture_display(display_id);
}

// include_private is passed on as an optional, whereas cmd_saved_preview_source turns an absent
// value into false.
std::expected<desktop::SourceListDto, std::string> cmd_list_sources(const Context&,
                                                                    std::optional<bool> include_private) {
  return list_sources(include_private);
}

std::expected<std::string, std::string> cmd_window_thumbnail(const Context&, std::uint32_t id) {
  return window_thumbnail(id);
}

// The kind string and id go to apply_set_source together with the session, which validates them.
std::expected<void, std::string> cmd_set_source(const Context& ctx, std::string kind, std::uint32_t id) {
  return apply_set_source(ctx.session(), kind, id);
}

// The screen-capture state is read without the session, so it holds for the whole app.
ScreenCaptureAccessDto cmd_screen_capture_access(const Context&) {
  return screen_capture_access();
}

// Unlike cmd_screen_capture_access, the request can fail, and the failure comes back as a string.
std::expected<ScreenCaptureAccessDto, std::string> cmd_request_screen_capture_access(const Context&) {
  return request_screen_capture_access();
}

kestro::capture::PermissionReport cmd_permission_status(const Context&) {
  return permission_status();
}

// The permission is named by its id string, and the outcome comes straight from
// permission_request.
std::expected<kestro::capture::PermissionRequestOutcome, std::string> cmd_permission_request(const Context&,
                                                                                             std::string id) {
  return permission_request(id);
}

std::expected<void, std::string> cmd_open_screen_recording_settings(const Context&) {
  return open_screen_recording_settings();
}

// Both device lists ignore the context and cannot fail; an empty vector means no device was
// listed.
std::vector<MicrophoneDto> cmd_list_microphones(const Context&) {
  return list_microphones();
}

std::vector<CameraDto> cmd_list_cameras(const Context&) {
  return list_cameras();
}

}  // namespace kestrova::shell
