/*
 * Turns each StreamingError kind into the exact sentence the streaming and ingress commands
 * answer. `first` is copied once into `a` and joined into the kinds that carry a detail (system
 * text, lk's operation, a probe message), while `second` is used only by LkFailed. Kinds without
 * parameters ignore both arguments.
 */
#include "streaming/streaming_errors.hpp"

namespace kestrova::streaming {

std::string streaming_error(StreamingError kind, std::string_view first, std::string_view second) {
  // std::string_view has no operator+ with a string literal, so `first` becomes a std::string once
  // for every kind that joins it.
  const std::string a(first);
  switch (kind) {
    case StreamingError::RecordingRuns:
      return "Stop the recording before going live.";
    case StreamingError::StreamRuns:
      return "a stream is already running. Stop it before starting another.";
    case StreamingError::UrlRequired:
      return "a stream URL is required";
    case StreamingError::PublisherNotStarted:
      return "could not start the stream publisher: " + a;
    case StreamingError::MonitorNotStarted:
      return "could not start the stream monitor: " + a;
    case StreamingError::EndedBeforeLive:
      return "stream ended before it was live";
    case StreamingError::PublisherStoppedEarly:
      return "stream publisher stopped before it was live";
    case StreamingError::DidNotStart:
      return "stream did not start";
    case StreamingError::LkMissing:
      return "Install the LiveKit CLI (lk) and set LIVEKIT_URL, LIVEKIT_API_KEY, and LIVEKIT_API_SECRET. "
             "Nothing was published.";
    case StreamingError::NothingPublished:
      return a + ". Nothing was published.";
    case StreamingError::LkFailed:
      // For example, with first "create" and second "timed out after 8 seconds" (itself built by
      // LkTimedOut from "8"), the answer is "lk ingress create failed: timed out after 8 seconds.
      // Nothing was published."
      return "lk ingress " + a + " failed: " + std::string(second) + ". Nothing was published.";
    case StreamingError::LkTimedOut:
      return "timed out after " + a + " seconds";
    case StreamingError::CreateGaveNoAddress:
      return "lk ingress create did not return a URL and stream key";
    case StreamingError::ListGaveNoIngress:
      return "lk ingress list returned no ingress. Nothing was published.";
    case StreamingError::ListGaveNoAddress:
      return "lk ingress list did not return a URL and stream key. Nothing was published.";
    case StreamingError::SavedUrlSilent:
      return "The saved ingress URL did not answer. The form was left unchanged. Nothing was published.";
    case StreamingError::FormLeftUnchanged:
      // Only a space is put between the message and the added sentence, so the message's own
      // closing stop ends the first sentence.
      return a + " The form was left unchanged.";
    case StreamingError::FormLeftUnchangedNothing:
      return a + " The form was left unchanged. Nothing was published.";
    case StreamingError::NoSavedIngress:
      return "No saved LiveKit ingress. Nothing was published.";
    case StreamingError::NoIngressId:
      return "Name the ingress id to delete. Nothing was published.";
    case StreamingError::IngressNotSaved:
      return "Created the ingress, but it could not be saved (" + a + "). Nothing was published.";
    case StreamingError::IngressNotSavedKeepsOld:
      return "Created the ingress, but it could not be saved (" + a +
             "). Reuse still uses the previous ingress. Nothing was published.";
    case StreamingError::DocsNotOpened:
      return "could not open the LiveKit CLI docs: " + a;
  }
  // Reached only for a value outside the named kinds, since the switch returns for each of them;
  // such a value answers its first detail unchanged.
  return a;
}

}  // namespace kestrova::streaming
