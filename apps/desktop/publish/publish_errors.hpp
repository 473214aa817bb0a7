#pragma once
// Publishing's refusals and failures (credentials, the hosts file, the uploads to X and YouTube): each kind
// and its sentence, word for word as "publish_take" and the credential commands answer it, in one place. A
// system's text, a JSON reader's sentence and a peer's own message are passed through as they are, not here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::publish {

enum class PublishError : std::uint8_t {
  FileNotUtf8,           // "stream did not contain valid UTF-8"
  FileEmpty,             // "{file} is empty and was not replaced"
  FileDamaged,           // "{file} is damaged and was not replaced: {reader text}"
  UnknownCredential,     // "unknown credential {name}"
  HostNotHttps,          // "{file}: {key} must be an https address"
  HostsFileDamaged,      // "{file} is damaged: {reader text}"
  CaFileNotAbsolute,     // "{file}: caFile must be the absolute path of a file"
  ChooseDestination,     // "choose YouTube or X"
  TakeNotOnDisk,         // "that take is not on disk"
  CredentialNotSet,      // "{variable} is not set"
  ExportEmpty,           // "the export is empty"
  HttpStatus,            // "HTTP {status}: {body}" (the body cut to 300 characters by the caller)
  XNoMediaId,            // "X did not return a media id"
  XStillProcessing,      // "X is still processing media {id}. Nothing else was posted."
  XRejectedVideo,        // "X rejected the video" (when X gives no message of its own)
  XNoPostId,             // "X did not return a post id"
  YouTubeNoAccessToken,  // "YouTube did not return an access token"
  YouTubeNoUploadUrl,    // "YouTube did not return an upload URL"
  YouTubeNoVideoId,      // "YouTube upload did not return a video id: {answer}"
};

// The sentence of a kind; `first` and `second` fill the kinds that take parameters, in the order shown above.
std::string publish_error(PublishError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> publish_refusal(PublishError kind, std::string_view first = {},
                                                    std::string_view second = {}) {
  return std::unexpected(publish_error(kind, first, second));
}

}  // namespace kestrova::publish
