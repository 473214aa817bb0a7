// Commands of the live preview, its stills, the external preview control and the preview tools check.

#include "preview_handlers.hpp"

#include "kestrova/shell/preview_stills.hpp"
#include "kestrova/shell/preview_sync.hpp"

namespace kestrova::shell {

// Both tool checks ignore the context and report on the machine's preview tools, not on the
// session.
desktop::PreviewGstCheck cmd_preview_gst_check(const Context&) {
  return desktop::inspect_preview_gst();
}

desktop::PreviewToolsCheck cmd_preview_tools_check(const Context&) {
  return desktop::preview_tools_report();
}

// seen is passed on unchanged; the optional result lets preview_frame answer with no frame.
std::optional<PreviewFrameDto> cmd_preview_frame(const Context& ctx, std::uint64_t seen) {
  return preview_frame(ctx.session(), seen);
}

// Restarting reports failure as a string, while cancelling below returns nothing.
std::expected<void, std::string> cmd_restart_preview_now(const Context& ctx) {
  return restart_preview_now(ctx.session());
}

void cmd_cancel_preview(const Context& ctx) {
  cancel_preview(ctx.session());
}

// Taking over the preview does not use the session.
std::expected<void, std::string> cmd_take_over_preview(const Context&) {
  return take_over_preview();
}

// crop and aspect stay optional and are passed as lvalues with the fit and studio flag.
void cmd_set_preview_presentation(const Context& ctx, std::string fit, bool studio,
                                  std::optional<std::string> crop, std::optional<std::string> aspect) {
  set_preview_presentation(ctx.session(), fit, studio, crop, aspect);
}

std::expected<void, std::string> cmd_set_preview_bubble(const Context& ctx, bool enabled) {
  return set_preview_bubble(ctx.session(), enabled);
}

// The returned long edge comes from set_preview_long_edge, which works from the CSS size, the
// scale and the source size.
std::uint32_t cmd_set_preview_long_edge(const Context& ctx, std::uint32_t css_width, std::uint32_t css_height,
                                        double scale, std::uint32_t source_width,
                                        std::uint32_t source_height) {
  return set_preview_long_edge(ctx.session(), css_width, css_height, scale, source_width, source_height);
}

// Saving the still returns a string result, or an error.
std::expected<std::string, std::string> cmd_save_preview_still(const Context& ctx) {
  return save_preview_still(ctx.session());
}

// Copying and revealing a still work only from its path, without the session.
std::expected<void, std::string> cmd_copy_still_image(const Context&, std::string path) {
  return copy_still_image(path);
}

std::expected<void, std::string> cmd_reveal_still(const Context&, std::string path) {
  return reveal_still(path);
}

// The match flag and its sentence are recorded with no result, so the caller learns nothing back.
void cmd_set_preview_match(const Context&, bool matches, std::string sentence) {
  set_preview_match(matches, sentence);
}

// A success may carry no string, which is why the value is itself optional.
std::expected<std::optional<std::string>, std::string> cmd_sync_external_preview(const Context& ctx) {
  return sync_external_preview(ctx.session());
}

// An absent include_private becomes false here, so private sources are left out unless the caller
// asks for them.
std::string cmd_saved_preview_source(const Context& ctx, std::optional<bool> include_private) {
  return saved_preview_source(ctx.session(), include_private.value_or(false));
}

}  // namespace kestrova::shell
