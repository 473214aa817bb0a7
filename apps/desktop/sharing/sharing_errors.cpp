/*
 * Maps each sharing failure kind to its fixed sentence, so every command answers the same words
 * for the same failure. Only FolderNotOpened, UploadDidNotStart and UploadRefused splice caller
 * text into the sentence; all other kinds ignore both parameters.
 */
#include "sharing/sharing_errors.hpp"

namespace kestrova::sharing {

// `first` is copied once, up front, because three cases concatenate it and the fallback returns
// it.
std::string sharing_error(SharingError kind, std::string_view first, std::string_view second) {
  const std::string a(first);
  switch (kind) {
    case SharingError::StopRecordingFirst:
      return "Stop the recording before changing the library folder.";
    case SharingError::NoFolderDialog:
      return "Install zenity or kdialog to choose a folder.";
    case SharingError::ChoiceCancelled:
      return "The folder choice was cancelled.";
    case SharingError::FolderNotOnDisk:
      return "That recording folder is not on disk.";
    case SharingError::FolderNotOpened:
      return "could not open the recording folder: " + a;
    case SharingError::TakeNotOnDisk:
      return "that take is not on disk";
    case SharingError::FileHasNoName:
      return "that file has no name";
    case SharingError::KeyNotAllowed:
      return "the object key is not allowed";
    case SharingError::EndpointNeedsScheme:
      return "the storage endpoint needs a scheme";
    case SharingError::EndpointHasNoHost:
      return "the storage endpoint has no host";
    case SharingError::UploadDidNotStart:
      return "R2 upload did not start: " + a;
    case SharingError::UploadRefused:
      // `first` is the status and `second` the store's body, e.g. ("403", "<Error>…</Error>")
      // gives "R2 refused the upload (403). <Error>…</Error>".
      return "R2 refused the upload (" + a + "). " + std::string(second);
    case SharingError::EmailRefused:
      return "Enter an email address. Kestrova will not send the share to a placeholder.";
    case SharingError::LoginExpired:
      return "The saved login expired. Sign in again before sharing.";
    case SharingError::LibraryEmpty:
      return "library is empty";
    case SharingError::BaseUrlRequired:
      return "a Kestrova base URL is required";
    case SharingError::DesktopTokenRequired:
      return "a desktop token is required";
  }
  // Every enumerator returns inside the switch, so this line is reached only by a value outside
  // the listed kinds; it answers the first parameter unchanged.
  return a;
}

}  // namespace kestrova::sharing
