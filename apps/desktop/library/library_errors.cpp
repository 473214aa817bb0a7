/*
 * Words each LibraryError kind as its fixed sentence for the commands to answer. `detail` is used
 * by only two kinds: it is appended after the CategoriesDamaged sentence and placed before ":
 * missing command" for ToolWithoutCommand. Every other kind ignores it.
 */
#include "library/library_errors.hpp"

namespace kestrova::library {

std::string library_error(LibraryError kind, std::string_view detail) {
  switch (kind) {
    case LibraryError::CategoriesDamaged:
      return "categories.json is damaged and was not replaced: " + std::string(detail);
    case LibraryError::CategoryNeedsName:
      return "a category needs a name";
    case LibraryError::CategoryNotListed:
      return "that category is not in the projects tab";
    case LibraryError::TakeNeedsPath:
      return "a take needs a path";
    case LibraryError::TakeNotOnDisk:
      return "that take is not on disk";
    case LibraryError::FolderNotOnDisk:
      return "That recording folder is not on disk.";
    case LibraryError::TakeOutsideLibrary:
      return "that take is not in the library";
    case LibraryError::ToolWithoutCommand:
      return std::string(detail) + ": missing command";
    case LibraryError::TakeWithoutFileName:
      return "recording path has no file name";
    case LibraryError::MediaSocketWithoutPort:
      return "the media socket has no port";
    case LibraryError::MediaServerDidNotStart:
      return "could not start the media server";
  }
  // Reached only for a value outside the listed kinds, such as a cast number. It answers the
  // detail alone.
  return std::string(detail);
}

}  // namespace kestrova::library
