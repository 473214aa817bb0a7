// Commands of the recording and sources area whose operations exist: source nicknames and pins, kept in the
// per-user settings folder.

#include "handlers.hpp"
#include "kestrova/desktop/names.hpp"

namespace kestrova::shell {

std::expected<void, std::string> cmd_set_window_name(const Context&, std::uint32_t id, std::string name) {
  return desktop::set_window_name(desktop::window_name_home(), id, name);
}

std::expected<void, std::string> cmd_set_display_name(const Context&, std::uint32_t id, std::string name) {
  return desktop::set_display_name(desktop::window_name_home(), id, name);
}

std::expected<bool, std::string> cmd_set_source_pin(const Context&, std::string kind, std::uint32_t id,
                                                    bool on) {
  return desktop::set_source_pin(desktop::window_name_home(), kind, id, on);
}

}  // namespace kestrova::shell
