#pragma once
// Going live's refusals and failures (the stream's start, the LiveKit ingress commands): each kind and its
// sentence, word for word as the commands answer it, in one place. A system's text, lk's own output, a JSON
// reader's sentence and the probe's message are passed through as they are, inside the kinds that carry them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::streaming {

enum class StreamingError : std::uint8_t {
  RecordingRuns,          // "Stop the recording before going live."
  StreamRuns,             // "a stream is already running. Stop it before starting another."
  UrlRequired,            // "a stream URL is required"
  PublisherNotStarted,    // "could not start the stream publisher: {system text}"
  MonitorNotStarted,      // "could not start the stream monitor: {system text}"
  EndedBeforeLive,        // "stream ended before it was live"
  PublisherStoppedEarly,  // "stream publisher stopped before it was live"
  DidNotStart,            // "stream did not start"
  LkMissing,              // "Install the LiveKit CLI (lk) and set LIVEKIT_URL, ... Nothing was published."
  NothingPublished,       // "{detail}. Nothing was published."
  LkFailed,               // "lk ingress {operation} failed: {detail}. Nothing was published."
  LkTimedOut,             // "timed out after {n} seconds" (the detail of LkFailed)
  CreateGaveNoAddress,    // "lk ingress create did not return a URL and stream key"
  ListGaveNoIngress,      // "lk ingress list returned no ingress. Nothing was published."
  ListGaveNoAddress,      // "lk ingress list did not return a URL and stream key. Nothing was published."
  SavedUrlSilent,         // "The saved ingress URL did not answer. The form was left unchanged. Nothing ..."
  FormLeftUnchanged,      // "{probe message} The form was left unchanged."
  FormLeftUnchangedNothing,  // "{probe message} The form was left unchanged. Nothing was published."
  NoSavedIngress,            // "No saved LiveKit ingress. Nothing was published."
  NoIngressId,               // "Name the ingress id to delete. Nothing was published."
  // "Created the ingress, but it could not be saved ({system text}). Nothing was published."
  IngressNotSaved,
  // "Created the ingress, but it could not be saved ({system text}). Reuse still uses the previous ingress.
  // Nothing was published."
  IngressNotSavedKeepsOld,
  DocsNotOpened,  // "could not open the LiveKit CLI docs: {system text}"
};

// The sentence of a kind; `first` and `second` fill the kinds that take parameters, in the order shown above.
std::string streaming_error(StreamingError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> streaming_refusal(StreamingError kind, std::string_view first = {},
                                                      std::string_view second = {}) {
  return std::unexpected(streaming_error(kind, first, second));
}

}  // namespace kestrova::streaming
