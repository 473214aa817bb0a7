#pragma once
// The library's refusals: each kind and its sentence, word for word as the commands answer it, in one place.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::library {

enum class LibraryError : std::uint8_t {
  CategoriesDamaged,       // "categories.json is damaged and was not replaced: {detail}"
  CategoryNeedsName,       // "a category needs a name"
  CategoryNotListed,       // "that category is not in the projects tab"
  TakeNeedsPath,           // "a take needs a path"
  TakeNotOnDisk,           // "that take is not on disk"
  FolderNotOnDisk,         // "That recording folder is not on disk."
  TakeOutsideLibrary,      // "that take is not in the library"
  ToolWithoutCommand,      // "{detail}: missing command" (detail: what the tool was for)
  TakeWithoutFileName,     // "recording path has no file name"
  MediaSocketWithoutPort,  // "the media socket has no port"
  MediaServerDidNotStart,  // "could not start the media server"
};

// The sentence of a kind; `detail` fills the kinds that take one.
std::string library_error(LibraryError kind, std::string_view detail = {});

inline std::unexpected<std::string> library_refusal(LibraryError kind, std::string_view detail = {}) {
  return std::unexpected(library_error(kind, detail));
}

}  // namespace kestrova::library
