#pragma once
// Sharing's refusals and failures (the storage settings, the copy to cloud storage, the share through the
// product web service): each kind and its sentence, word for word as the commands answer it, in one place. A
// system's text, the cloud gate's message and a peer's own answer are passed through as they are, not here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::sharing {

enum class SharingError : std::uint8_t {
  StopRecordingFirst,    // "Stop the recording before changing the library folder."
  NoFolderDialog,        // "Install zenity or kdialog to choose a folder."
  ChoiceCancelled,       // "The folder choice was cancelled."
  FolderNotOnDisk,       // "That recording folder is not on disk."
  FolderNotOpened,       // "could not open the recording folder: {system text}"
  TakeNotOnDisk,         // "that take is not on disk"
  FileHasNoName,         // "that file has no name"
  KeyNotAllowed,         // "the object key is not allowed"
  EndpointNeedsScheme,   // "the storage endpoint needs a scheme"
  EndpointHasNoHost,     // "the storage endpoint has no host"
  UploadDidNotStart,     // "R2 upload did not start: {transfer error}"
  UploadRefused,         // "R2 refused the upload ({status}). {store's answer}"
  EmailRefused,          // "Enter an email address. Kestrova will not send the share to a placeholder."
  LoginExpired,          // "The saved login expired. Sign in again before sharing."
  LibraryEmpty,          // "library is empty"
  BaseUrlRequired,       // "a Kestrova base URL is required"
  DesktopTokenRequired,  // "a desktop token is required"
};

// The sentence of a kind; `first` and `second` fill the kinds that take parameters, in the order shown above.
std::string sharing_error(SharingError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> sharing_refusal(SharingError kind, std::string_view first = {},
                                                    std::string_view second = {}) {
  return std::unexpected(sharing_error(kind, first, second));
}

}  // namespace kestrova::sharing
