#pragma once

// The sound server's command-line client, as the capture code asks it for facts.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::capture {

// `pactl ARGS…`'s standard output (invalid UTF-8 replaced), or none when it cannot run, fails or takes
// longer than `timeout`.
std::optional<std::string> pactl_output(std::vector<std::string> args, std::chrono::milliseconds timeout);

// Field `index` (from 0) of one line of `pactl list short …`, whose fields are separated by tabs; none past
// the line's last field.
std::optional<std::string_view> pactl_field(std::string_view line, std::size_t index);

}  // namespace kestro::capture
