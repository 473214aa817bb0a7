// Commands of the studio set-up and its presets.

#include <utility>

#include "kestrova/shell/preset_commands.hpp"
#include "kestrova/shell/studio_commands.hpp"
#include "studio_handlers.hpp"

namespace kestrova::shell {

// The default layout is read and written without the session; only setting it can fail.
std::string cmd_default_layout(const Context&) {
  return default_layout();
}

std::expected<std::string, std::string> cmd_set_default_layout(const Context&, std::string layout) {
  return set_default_layout(layout);
}

// display_id is optional and is passed on unchanged to sync_saved_studio.
std::expected<SavedStudioDto, std::string> cmd_sync_saved_studio(const Context& ctx,
                                                                 std::optional<std::uint32_t> display_id) {
  return sync_saved_studio(ctx.session(), display_id);
}

std::expected<desktop::StudioPicture, std::string> cmd_studio_picture(const Context& ctx) {
  return studio_picture(ctx.session());
}

// The action string selects the catalog operation; the payload is moved and may be absent.
std::expected<kestro::json::Value, std::string> cmd_studio_catalog(
    const Context& ctx, std::string action, std::optional<kestro::json::Value> payload) {
  return studio_catalog(ctx.session(), action, std::move(payload));
}

// Both name and id are optional and moved, leaving it to save_studio_preset what an absent one
// means.
std::expected<kestro::json::Value, std::string> cmd_save_studio_preset(const Context& ctx,
                                                                       std::optional<std::string> name,
                                                                       std::optional<std::string> id) {
  return save_studio_preset(ctx.session(), std::move(name), std::move(id));
}

// The preset operations name the preset by id and return a JSON value or an error string.
std::expected<kestro::json::Value, std::string> cmd_apply_studio_preset(const Context& ctx, std::string id) {
  return apply_studio_preset(ctx.session(), id);
}

// The id and the new name are passed as lvalues along with the session.
std::expected<kestro::json::Value, std::string> cmd_rename_studio_preset(const Context& ctx, std::string id,
                                                                         std::string name) {
  return rename_studio_preset(ctx.session(), id, name);
}

// The deletion result comes back as JSON, like the other preset commands.
std::expected<kestro::json::Value, std::string> cmd_delete_studio_preset(const Context& ctx, std::string id) {
  return delete_studio_preset(ctx.session(), id);
}

}  // namespace kestrova::shell
