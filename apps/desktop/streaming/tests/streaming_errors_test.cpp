#include "streaming/streaming_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::streaming::streaming_error;
using kestrova::streaming::StreamingError;
using kestrova::testing::SentenceCase;

kestrova::testing::SentenceCase row(const char* name, StreamingError kind, std::vector<std::string> parameters = {}) {
  const std::string first = parameters.size() > 0 ? parameters[0] : std::string();
  const std::string second = parameters.size() > 1 ? parameters[1] : std::string();
  return {name, streaming_error(kind, first, second), std::move(parameters)};
}

TEST(StreamingErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences({
      row("RecordingRuns", StreamingError::RecordingRuns),
      row("StreamRuns", StreamingError::StreamRuns),
      row("UrlRequired", StreamingError::UrlRequired),
      row("PublisherNotStarted", StreamingError::PublisherNotStarted, {"<system text>"}),
      row("MonitorNotStarted", StreamingError::MonitorNotStarted, {"<system text>"}),
      row("EndedBeforeLive", StreamingError::EndedBeforeLive),
      row("PublisherStoppedEarly", StreamingError::PublisherStoppedEarly),
      row("DidNotStart", StreamingError::DidNotStart),
      row("LkMissing", StreamingError::LkMissing),
      row("NothingPublished", StreamingError::NothingPublished, {"<detail>"}),
      row("LkFailed", StreamingError::LkFailed, {"<operation>", "<detail>"}),
      row("LkTimedOut", StreamingError::LkTimedOut, {"<n>"}),
      row("CreateGaveNoAddress", StreamingError::CreateGaveNoAddress),
      row("ListGaveNoIngress", StreamingError::ListGaveNoIngress),
      row("ListGaveNoAddress", StreamingError::ListGaveNoAddress),
      row("SavedUrlSilent", StreamingError::SavedUrlSilent),
      row("FormLeftUnchanged", StreamingError::FormLeftUnchanged, {"<probe message>"}),
      row("FormLeftUnchangedNothing", StreamingError::FormLeftUnchangedNothing, {"<probe message>"}),
      row("NoSavedIngress", StreamingError::NoSavedIngress),
      row("NoIngressId", StreamingError::NoIngressId),
      row("IngressNotSaved", StreamingError::IngressNotSaved, {"<system text>"}),
      row("IngressNotSavedKeepsOld", StreamingError::IngressNotSavedKeepsOld, {"<system text>"}),
      row("DocsNotOpened", StreamingError::DocsNotOpened, {"<system text>"}),
  });
}

}  // namespace
