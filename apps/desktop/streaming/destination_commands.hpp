#pragma once
// Testing live destinations before going live, the stream key's status, and the saved destinations
// ("stream-presets.json"). Every text a test gives back passes the stream-secret redaction; a test passed
// exactly when its text holds "Nothing was published".
//
// Threads: synchronous commands on the command thread; "test_stream" and "test_all_stream_presets" block it
// for the tests' own limits (5 s per connection step, 8 s for ffmpeg or per HTTP request).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/capture/presets.hpp"

namespace kestrova::streaming {

using kestro::capture::presets::StreamPreset;

std::expected<std::string, std::string> test_stream(std::string_view url);
std::string stream_key_status();

std::expected<std::vector<StreamPreset>, std::string> list_stream_presets();
std::expected<std::vector<StreamPreset>, std::string> save_stream_preset(std::string_view name,
                                                                         std::string_view url);
// Stores `result` (redacted) as the last test of the preset holding `url`; the list.
std::expected<std::vector<StreamPreset>, std::string> remember_stream_test(std::string_view url,
                                                                           std::string_view result);
// Tests every saved destination in file order and stores each outcome (redacted); the list.
std::expected<std::vector<StreamPreset>, std::string> test_all_stream_presets();

}  // namespace kestrova::streaming
