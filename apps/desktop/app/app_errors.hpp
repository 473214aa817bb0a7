#pragma once
// The application's own refusals: each kind and its sentence, word for word as the commands answer it, in one
// place. "unknown layout: {}" lives here because four features answer it for a name
// kestro::protocol::layout_from_name does not know. An OS error's text is passed through.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::app {

enum class AppError : std::uint8_t {
  UnknownLayout,  // "unknown layout: {name}", the name as it was given
  ChooseAFolder,  // "choose a folder"
  FolderMissing,  // "The recording folder is missing. Choose a folder that is still connected."
  FolderNotMade,  // "The recording folder is missing. Choose a folder that is still connected. {OS error}"
};

// The sentence of a kind; `detail` fills the kind that takes one.
std::string app_error(AppError kind, std::string_view detail = {});

inline std::unexpected<std::string> app_refusal(AppError kind, std::string_view detail = {}) {
  return std::unexpected(app_error(kind, detail));
}

}  // namespace kestrova::app
