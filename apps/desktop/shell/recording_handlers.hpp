/*
 * Declares one free function per command; each takes the session's `Context` first and its
 * arguments after it. Arguments a caller may leave out are `std::optional`, and required ones are
 * plain values. Most handlers report failure as `std::expected` with an error text. The capture
 * support, screen capture access, permission status, microphone list and camera list handlers
 * answer plainly and have no error path.
 */
#pragma once
// The handlers of the recording, capture, source and permission commands, routed by the command table. Each
// reads its arguments as typed parameters (see command.hpp) and runs on the thread its row names: the command
// thread, or the blocking pool for "permission_request".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kestro/capture/permissions.hpp"
#include "kestrova/desktop/sources.hpp"
#include "kestrova/shell/capture_commands.hpp"
#include "kestrova/shell/command.hpp"
#include "kestrova/shell/permission_commands.hpp"

namespace kestrova::shell {

// Quick recording.
std::expected<std::string, std::string> cmd_start_recording(const Context& ctx, std::optional<bool> quick,
                                                            std::optional<std::string> layout,
                                                            std::optional<std::uint32_t> long_edge,
                                                            std::optional<std::uint32_t> fps,
                                                            std::optional<bool> high_quality);
// Takes no argument beyond the context; on success it answers a text, on failure an error text.
std::expected<std::string, std::string> cmd_stop_recording(const Context& ctx);
// Answers nothing on success; all three settings are optional, so a caller may pass any subset of
// them.
std::expected<void, std::string> cmd_set_output_settings(const Context& ctx,
                                                         std::optional<std::uint32_t> long_edge,
                                                         std::optional<std::uint32_t> fps,
                                                         std::optional<bool> high_quality);

// Capture settings, scene and the camera bubble's display.
std::expected<void, std::string> cmd_set_capture(
    const Context& ctx, std::optional<std::string> layout, std::optional<bool> microphone,
    std::optional<std::vector<std::string>> microphone_ids, std::optional<bool> system_audio,
    std::optional<bool> show_cursor, std::optional<bool> hide_self,
    std::optional<std::vector<std::string>> exclude_apps, std::optional<bool> camera_overlay,
    std::optional<std::string> codec, std::optional<bool> persist, std::optional<bool> restart);
// Unlike the optional capture settings above, the scene name is required; it answers a text on
// success.
std::expected<std::string, std::string> cmd_switch_scene(const Context& ctx, std::string scene);
// Answers the support description directly; there is no error path.
CaptureSupportDto cmd_capture_support(const Context& ctx);
std::expected<void, std::string> cmd_remember_capture_display(const Context& ctx, std::uint32_t display_id);

// Sources and the source choice.
std::expected<desktop::SourceListDto, std::string> cmd_list_sources(const Context& ctx,
                                                                    std::optional<bool> include_private);
std::expected<std::string, std::string> cmd_window_thumbnail(const Context& ctx, std::uint32_t id);
// Both the kind text and the id are required.
std::expected<void, std::string> cmd_set_source(const Context& ctx, std::string kind, std::uint32_t id);

// Permissions and devices.
ScreenCaptureAccessDto cmd_screen_capture_access(const Context& ctx);
// Unlike cmd_screen_capture_access, which cannot fail, the request answers either the access state
// or an error text.
std::expected<ScreenCaptureAccessDto, std::string> cmd_request_screen_capture_access(const Context& ctx);
kestro::capture::PermissionReport cmd_permission_status(const Context& ctx);
// The permission's id is required; the answer is the outcome or an error text.
std::expected<kestro::capture::PermissionRequestOutcome, std::string> cmd_permission_request(
    const Context& ctx, std::string id);
std::expected<void, std::string> cmd_open_screen_recording_settings(const Context& ctx);
// Answers the device list directly, with no error path; an empty vector is the only way to report
// no devices.
std::vector<MicrophoneDto> cmd_list_microphones(const Context& ctx);
std::vector<CameraDto> cmd_list_cameras(const Context& ctx);

}  // namespace kestrova::shell
