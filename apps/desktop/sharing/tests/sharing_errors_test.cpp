#include "sharing/sharing_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::sharing::sharing_error;
using kestrova::sharing::SharingError;
using kestrova::testing::SentenceCase;

kestrova::testing::SentenceCase row(const char* name, SharingError kind, std::vector<std::string> parameters = {}) {
  const std::string first = parameters.size() > 0 ? parameters[0] : std::string();
  const std::string second = parameters.size() > 1 ? parameters[1] : std::string();
  return {name, sharing_error(kind, first, second), std::move(parameters)};
}

TEST(SharingErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences({
      row("StopRecordingFirst", SharingError::StopRecordingFirst),
      row("NoFolderDialog", SharingError::NoFolderDialog),
      row("ChoiceCancelled", SharingError::ChoiceCancelled),
      row("FolderNotOnDisk", SharingError::FolderNotOnDisk),
      row("FolderNotOpened", SharingError::FolderNotOpened, {"<system text>"}),
      row("TakeNotOnDisk", SharingError::TakeNotOnDisk),
      row("FileHasNoName", SharingError::FileHasNoName),
      row("KeyNotAllowed", SharingError::KeyNotAllowed),
      row("EndpointNeedsScheme", SharingError::EndpointNeedsScheme),
      row("EndpointHasNoHost", SharingError::EndpointHasNoHost),
      row("UploadDidNotStart", SharingError::UploadDidNotStart, {"<transfer error>"}),
      row("UploadRefused", SharingError::UploadRefused, {"<status>", "<answer>"}),
      row("EmailRefused", SharingError::EmailRefused),
      row("LoginExpired", SharingError::LoginExpired),
      row("LibraryEmpty", SharingError::LibraryEmpty),
      row("BaseUrlRequired", SharingError::BaseUrlRequired),
      row("DesktopTokenRequired", SharingError::DesktopTokenRequired),
  });
}

}  // namespace
