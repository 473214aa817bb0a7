/*
 * Maps each AppError kind to the exact sentence a command answers, putting the detail into the
 * kinds that take one.
 */
#include "app/app_errors.hpp"

namespace kestrova::app {

namespace {

constexpr std::string_view FOLDER_MISSING =
    "The recording folder is missing. Choose a folder that is still connected.";

}  // namespace

std::string app_error(AppError kind, std::string_view detail) {
  const std::string d(detail);
  switch (kind) {
    case AppError::UnknownLayout:
      return "unknown layout: " + d;
    case AppError::ChooseAFolder:
      return "choose a folder";
    case AppError::FolderMissing:
      return std::string(FOLDER_MISSING);
    // This kind repeats the missing-folder sentence, then adds the system's error text after one
    // space.
    case AppError::FolderNotMade:
      return std::string(FOLDER_MISSING) + " " + d;
  }
  return d;
}

}  // namespace kestrova::app
