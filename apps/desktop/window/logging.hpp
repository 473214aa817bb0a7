#pragma once

namespace kestrova::window {

// Installs the process-wide log subscriber: spdlog's standard line format on standard output, one flush per
// line, with the level filter read from SPDLOG_LEVEL ("info" when the variable is absent or does not parse).
// A second call changes nothing. Main thread, before any other thread starts.
void install_log_subscriber();

}  // namespace kestrova::window
