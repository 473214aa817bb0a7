#pragma once
// The handlers of the live preview, still, external preview control and preview tools commands, routed by the
// command table. Each reads its arguments as typed parameters (see command.hpp) and runs on the command
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kestrova/desktop/preview_tools.hpp"
#include "kestrova/shell/command.hpp"
#include "kestrova/shell/preview_commands.hpp"

namespace kestrova::shell {

desktop::PreviewGstCheck cmd_preview_gst_check(const Context& ctx);
desktop::PreviewToolsCheck cmd_preview_tools_check(const Context& ctx);

std::optional<PreviewFrameDto> cmd_preview_frame(const Context& ctx, std::uint64_t seen);
std::expected<void, std::string> cmd_restart_preview_now(const Context& ctx);
void cmd_cancel_preview(const Context& ctx);
std::expected<void, std::string> cmd_take_over_preview(const Context& ctx);
void cmd_set_preview_presentation(const Context& ctx, std::string fit, bool studio,
                                  std::optional<std::string> crop, std::optional<std::string> aspect);
std::expected<void, std::string> cmd_set_preview_bubble(const Context& ctx, bool enabled);
std::uint32_t cmd_set_preview_long_edge(const Context& ctx, std::uint32_t css_width, std::uint32_t css_height,
                                        double scale, std::uint32_t source_width,
                                        std::uint32_t source_height);

std::expected<std::string, std::string> cmd_save_preview_still(const Context& ctx);
std::expected<void, std::string> cmd_copy_still_image(const Context& ctx, std::string path);
std::expected<void, std::string> cmd_reveal_still(const Context& ctx, std::string path);

void cmd_set_preview_match(const Context& ctx, bool matches, std::string sentence);
std::expected<std::optional<std::string>, std::string> cmd_sync_external_preview(const Context& ctx);
std::string cmd_saved_preview_source(const Context& ctx, std::optional<bool> include_private);

}  // namespace kestrova::shell
