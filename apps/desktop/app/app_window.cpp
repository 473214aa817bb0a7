/*
 * Writes the web UI's render status to app-window.json in the settings folder, making that folder
 * first and cutting the reason down to one short line.
 */
#include "app/app_window.hpp"

#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::app {

namespace json = kestro::json;

std::string one_line(std::string_view text) {
  // Only the first line counts: "boom\r\nstack" becomes "boom" before it is trimmed and cut to 240
  // characters.
  if (const auto end = text.find('\n'); end != std::string_view::npos) {
    text = text.substr(0, end);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  return std::string(json::take_chars(json::trim(text), ONE_LINE_LIMIT));
}

std::expected<void, std::string> write_app_window(const std::filesystem::path& root, bool rendered,
                                                  std::string_view reason) {
  const std::string failed = "could not store the window status: ";
  // The settings folder is made before the atomic write so the file has a place to go; both
  // failures share this prefix.
  if (auto made = create_settings_dir(root); !made) return std::unexpected(failed + made.error());
  const AppWindowStatus status{one_line(reason), rendered};
  if (auto written = kestro::sys::write_file_atomic(kestro::sys::settings_folder(root) / APP_WINDOW_FILE_NAME,
                                                    json::to_string(status), 0666);
      !written) {
    return std::unexpected(failed + kestro::sys::error_text(written.error()));
  }
  return {};
}

}  // namespace kestrova::app
