#pragma once

// Masking of the secrets that an address, a token or ffmpeg's messages may carry, before any such
// text reaches a log line or a sentence shown to the user.

#include <string>
#include <string_view>

namespace kestro::capture::publish {

// A copy of `text` with secrets taken out, in three passes:
//   1. every rtmp:// or rtmps:// address is cut to scheme, host and application (the stream name or
//      key behind them is dropped, as are query and fragment);
//   2. the value after every "authorization=" and "bearer=" becomes "***" (up to "&", white space
//      or the end);
//   3. every occurrence of $KESTROVA_STREAM_KEY (trimmed, when at least 8 bytes long) becomes "***".
// Never fails.
std::string redact_stream_secrets(std::string_view text);

}  // namespace kestro::capture::publish
