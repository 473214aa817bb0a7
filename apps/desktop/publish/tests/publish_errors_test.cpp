#include "publish/publish_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::publish::publish_error;
using kestrova::publish::PublishError;
using kestrova::testing::SentenceCase;

kestrova::testing::SentenceCase row(const char* name, PublishError kind, std::vector<std::string> parameters = {}) {
  const std::string first = parameters.size() > 0 ? parameters[0] : std::string();
  const std::string second = parameters.size() > 1 ? parameters[1] : std::string();
  return {name, publish_error(kind, first, second), std::move(parameters)};
}

TEST(PublishErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences({
      row("FileNotUtf8", PublishError::FileNotUtf8),
      row("FileEmpty", PublishError::FileEmpty, {"<file>"}),
      row("FileDamaged", PublishError::FileDamaged, {"<file>", "<reader text>"}),
      row("UnknownCredential", PublishError::UnknownCredential, {"<name>"}),
      row("HostNotHttps", PublishError::HostNotHttps, {"<file>", "<key>"}),
      row("HostsFileDamaged", PublishError::HostsFileDamaged, {"<file>", "<reader text>"}),
      row("CaFileNotAbsolute", PublishError::CaFileNotAbsolute, {"<file>"}),
      row("ChooseDestination", PublishError::ChooseDestination),
      row("TakeNotOnDisk", PublishError::TakeNotOnDisk),
      row("CredentialNotSet", PublishError::CredentialNotSet, {"<variable>"}),
      row("ExportEmpty", PublishError::ExportEmpty),
      row("HttpStatus", PublishError::HttpStatus, {"<status>", "<body>"}),
      row("XNoMediaId", PublishError::XNoMediaId),
      row("XStillProcessing", PublishError::XStillProcessing, {"<id>"}),
      row("XRejectedVideo", PublishError::XRejectedVideo),
      row("XNoPostId", PublishError::XNoPostId),
      row("YouTubeNoAccessToken", PublishError::YouTubeNoAccessToken),
      row("YouTubeNoUploadUrl", PublishError::YouTubeNoUploadUrl),
      row("YouTubeNoVideoId", PublishError::YouTubeNoVideoId, {"<answer>"}),
  });
}

}  // namespace
