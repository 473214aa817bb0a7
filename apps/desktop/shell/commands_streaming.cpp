// Commands of live streaming: going live, stopping and the statistics.

#include "stream_handlers.hpp"

namespace kestrova::shell {

// The url is passed as an lvalue; the three output settings are optional, as in
// cmd_start_recording.
std::expected<std::string, std::string> cmd_start_stream(const Context& ctx, std::string url,
                                                         std::optional<std::uint32_t> long_edge,
                                                         std::optional<std::uint32_t> fps,
                                                         std::optional<bool> high_quality) {
  return start_stream(ctx.session(), url, long_edge, fps, high_quality);
}

// Stopping needs the session, which holds the stream that is running.
std::expected<std::string, std::string> cmd_stop_stream(const Context& ctx) {
  return stop_stream(ctx.session());
}

// The statistics are read without the session and cannot fail.
StreamStats cmd_stream_stats(const Context&) {
  return stream_stats();
}

}  // namespace kestrova::shell
