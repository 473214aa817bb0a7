#pragma once
// The handlers of the going-live commands, routed by the command table; all run on the command thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kestrova/shell/command.hpp"
#include "kestrova/shell/stream_commands.hpp"

namespace kestrova::shell {

std::expected<std::string, std::string> cmd_start_stream(const Context& ctx, std::string url,
                                                         std::optional<std::uint32_t> long_edge,
                                                         std::optional<std::uint32_t> fps,
                                                         std::optional<bool> high_quality);
std::expected<std::string, std::string> cmd_stop_stream(const Context& ctx);
StreamStats cmd_stream_stats(const Context& ctx);

}  // namespace kestrova::shell
