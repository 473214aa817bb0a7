/*
 * Reads the build error the front end left in the settings folder; any read, UTF-8 or parse
 * failure comes back as no error rather than as a failure.
 */
#include "app/ui_build.hpp"

#include "app/app_window.hpp"
#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::app {

namespace json = kestro::json;

std::optional<UiBuildError> read_ui_build_error(const std::filesystem::path& root) {
  auto text = kestro::sys::read_file(kestro::sys::settings_folder(root) / UI_BUILD_ERROR_FILE_NAME);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = json::from_str<UiBuildError>(*text);
  if (!parsed) return std::nullopt;
  UiBuildError error{std::string(json::trim(parsed->file)), parsed->line, one_line(parsed->message)};
  // The file name is trimmed before this check, so a name of only spaces also counts as no error.
  if (error.file.empty() || error.line == 0) return std::nullopt;
  return error;
}

}  // namespace kestrova::app
