#include "library/library_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::library::library_error;
using kestrova::library::LibraryError;

TEST(LibraryErrors, EveryKindAnswersItsOwnSentenceWithItsParameterFilledIn) {
  kestrova::testing::expect_sound_sentences({
      {"CategoriesDamaged",
       library_error(LibraryError::CategoriesDamaged, "<reader text>"),
       {"<reader text>"}},
      {"CategoryNeedsName", library_error(LibraryError::CategoryNeedsName), {}},
      {"CategoryNotListed", library_error(LibraryError::CategoryNotListed), {}},
      {"TakeNeedsPath", library_error(LibraryError::TakeNeedsPath), {}},
      {"TakeNotOnDisk", library_error(LibraryError::TakeNotOnDisk), {}},
      {"FolderNotOnDisk", library_error(LibraryError::FolderNotOnDisk), {}},
      {"TakeOutsideLibrary", library_error(LibraryError::TakeOutsideLibrary), {}},
      {"ToolWithoutCommand", library_error(LibraryError::ToolWithoutCommand, "<tool>"), {"<tool>"}},
      {"TakeWithoutFileName", library_error(LibraryError::TakeWithoutFileName), {}},
      {"MediaSocketWithoutPort", library_error(LibraryError::MediaSocketWithoutPort), {}},
      {"MediaServerDidNotStart", library_error(LibraryError::MediaServerDidNotStart), {}},
  });
}

}  // namespace
