#pragma once
// The handlers that the command table routes to, one per routed row, grouped by the area that owns the
// operation. Each reads its arguments as typed parameters (see command.hpp) and runs on the thread its row
// names: the command thread for synchronous rows, the blocking pool for asynchronous ones.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kestro/project/store.hpp"
#include "kestrova/desktop/ui_build.hpp"
#include "kestrova/shell/command.hpp"

namespace kestrova::shell {

// The shell itself.
std::optional<desktop::UiBuildError> cmd_ui_build_error(const Context& ctx);
std::expected<void, std::string> cmd_app_window_rendered(const Context& ctx, bool rendered,
                                                         std::string reason);
std::expected<std::string, std::string> cmd_take_media_url(const Context& ctx, std::string path);
void cmd_ack_quit(const Context& ctx);     // on the calling thread
void cmd_finish_quit(const Context& ctx);  // command thread

// Recording, sources and preview: source nicknames and pins.
std::expected<void, std::string> cmd_set_window_name(const Context& ctx, std::uint32_t id, std::string name);
std::expected<void, std::string> cmd_set_display_name(const Context& ctx, std::uint32_t id, std::string name);
std::expected<bool, std::string> cmd_set_source_pin(const Context& ctx, std::string kind, std::uint32_t id,
                                                    bool on);

// Library, publishing and sharing.
std::vector<kestro::project::Category> cmd_list_categories(const Context& ctx);

}  // namespace kestrova::shell
