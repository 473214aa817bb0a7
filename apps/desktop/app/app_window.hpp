#pragma once
// `app-window.json` in the settings folder: whether the web UI has rendered in the window and, when it
// failed, why. Written at start-up (nothing rendered yet) and each time the UI reports; never read back.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestrova::app {

inline constexpr std::string_view APP_WINDOW_FILE_NAME = "app-window.json";

// The longest text one_line keeps, in characters.
inline constexpr std::size_t ONE_LINE_LIMIT = 240;

// The file's object, written compact with `reason` first.
struct AppWindowStatus {
  std::string reason;  // cut by one_line; empty when there is none
  bool rendered = false;

  static constexpr std::string_view json_name = "AppWindowStatus";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("reason", &AppWindowStatus::reason),
                      required("rendered", &AppWindowStatus::rendered)};
  }
};

// The text up to its first line feed (a carriage return before it dropped too), trimmed, at most 240
// characters.
std::string one_line(std::string_view text);

// Replaces `app-window.json` of the root's settings folder. Error: "could not store the window status: {}"
// with the system's text.
std::expected<void, std::string> write_app_window(const std::filesystem::path& root, bool rendered,
                                                  std::string_view reason);

}  // namespace kestrova::app
