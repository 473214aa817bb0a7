/*
 * Declares the studio handlers in two groups: the studio's own state (its default layout, saved
 * studio, picture and catalog) and its presets, which are addressed by id. The preset handlers and
 * the catalog answer a JSON value or an error text. Only cmd_default_layout has no error path.
 */
#pragma once
// The handlers of the studio and studio preset commands, routed by the command table. Each reads its
// arguments as typed parameters (see command.hpp) and runs on the command thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kestro/json/value.hpp"
#include "kestrova/desktop/session_state.hpp"
#include "kestrova/shell/command.hpp"
#include "kestrova/shell/studio_commands.hpp"

namespace kestrova::shell {

// Answers the layout text directly; it cannot fail.
std::string cmd_default_layout(const Context& ctx);
std::expected<std::string, std::string> cmd_set_default_layout(const Context& ctx, std::string layout);
// The display id is optional and may be left out.
std::expected<SavedStudioDto, std::string> cmd_sync_saved_studio(const Context& ctx,
                                                                 std::optional<std::uint32_t> display_id);
std::expected<desktop::StudioPicture, std::string> cmd_studio_picture(const Context& ctx);
// The action text selects what the catalog does; the JSON payload is optional and passed only when
// the action needs one.
std::expected<kestro::json::Value, std::string> cmd_studio_catalog(
    const Context& ctx, std::string action, std::optional<kestro::json::Value> payload);

// Both the name and the id are optional, so a preset may be saved with neither.
std::expected<kestro::json::Value, std::string> cmd_save_studio_preset(const Context& ctx,
                                                                       std::optional<std::string> name,
                                                                       std::optional<std::string> id);
std::expected<kestro::json::Value, std::string> cmd_apply_studio_preset(const Context& ctx, std::string id);
// Both the preset id and the new name are required.
std::expected<kestro::json::Value, std::string> cmd_rename_studio_preset(const Context& ctx, std::string id,
                                                                         std::string name);
std::expected<kestro::json::Value, std::string> cmd_delete_studio_preset(const Context& ctx, std::string id);

}  // namespace kestrova::shell
