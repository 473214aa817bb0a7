// Commands whose operations belong to the shell itself.

#include "handlers.hpp"
#include "kestrova/shell/media_server.hpp"
#include "kestrova/shell/quit.hpp"
#include "kestrova/shell/session.hpp"
#include "kestrova/shell/startup.hpp"

namespace kestrova::shell {

std::optional<desktop::UiBuildError> cmd_ui_build_error(const Context&) {
  return ui_build_error();
}

// The render report and its reason go to the shell without the session.
std::expected<void, std::string> cmd_app_window_rendered(const Context&, bool rendered, std::string reason) {
  return app_window_rendered(rendered, reason);
}

// The library folder is read from the session on each call, so the URL is built against the folder
// currently set.
std::expected<std::string, std::string> cmd_take_media_url(const Context& ctx, std::string path) {
  return take_media_url(library_of(ctx.session()), path);
}

// Both quit steps ignore the context and return nothing, so the caller cannot see a failure.
void cmd_ack_quit(const Context&) {
  ack_quit();
}

void cmd_finish_quit(const Context&) {
  finish_quit();
}

}  // namespace kestrova::shell
