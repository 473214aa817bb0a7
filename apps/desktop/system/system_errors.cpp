/*
 * Maps each SystemError kind to its fixed sentence, splicing in the caller's `first` text and, for
 * the kinds that take two parameters, the `second` text. The header lists every sentence beside
 * its kind, so the two must be changed together. Each case builds its answer with plain
 * concatenation and no formatting library, so a parameter that contains braces or percent signs is
 * copied as it is.
 */
#include "system/system_errors.hpp"

namespace kestrova::system {

// Kinds without parameters ignore both texts; kinds with one parameter ignore `second`, so a
// caller may pass the defaults from the header.
std::string system_error_text(SystemError kind, std::string_view first, std::string_view second) {
  // Both views are copied into std::string up front, even for kinds that use neither, so each case
  // can join its parts with std::string's operator+.
  const std::string a(first);
  const std::string b(second);
  // The switch names every enumerator and has no default.
  switch (kind) {
    case SystemError::ProjectRecordingRuns:
      return "A project recording is running. Stop it in Project before using Quick capture.";
    case SystemError::QuickRecordingUnavailable:
      return "quick recording is not available";
    case SystemError::NoShortcutDisplay:
      return "global shortcuts are not available: there is no X display";
    // Every chord kind puts the chord text between "the shortcut" and the rest; only
    // ChordUnknownKey also uses `second`, the offending token.
    case SystemError::ChordEmptyPart:
      return "the shortcut " + a + " has an empty part";
    case SystemError::ChordTwoKeys:
      return "the shortcut " + a + " has more than one key";
    case SystemError::ChordUnknownKey:
      return "the shortcut " + a + " has an unknown key: " + b;
    case SystemError::ChordNoKey:
      return "the shortcut " + a + " has no key";
    case SystemError::XCannotConnect:
      // The display name is quoted and the second text is the connect error number: first ":0" and
      // second "1" give `cannot connect to ":0" (error 1)`.
      return "no X display to grab keys on: cannot connect to \"" + a + "\" (error " + b + ")";
    case SystemError::XNoScreen:
      return "no X display to grab keys on: the display has no screen";
    case SystemError::XNoEventDescriptor:
      return "no X display to grab keys on: no event descriptor";
    case SystemError::ShortcutTaken:
      return "the shortcut " + a + " is already registered";
    case SystemError::KeyNotOnKeyboard:
      return "the key of the shortcut " + a + " is not on this keyboard";
    case SystemError::ShortcutHeldElsewhere:
      return "the shortcut " + a + " is held by another program";
    case SystemError::ShortcutNotGrabbed:
      return "could not register the shortcut " + a + ": X error " + b;
    case SystemError::NoSessionBus:
      return "no session bus: " + a;
    case SystemError::BusNotConnected:
      return "could not connect to the session bus: " + a;
    case SystemError::LinksNotServed:
      return "could not serve links: " + a;
    case SystemError::BusNameNotTaken:
      return "could not take the bus name: " + a;
    case SystemError::LinksServedElsewhere:
      return "another Kestrova process serves links";
    case SystemError::BusSilent:
      return "the session bus did not answer";
    case SystemError::LinksNotTaken:
      return "the running Kestrova did not take the links: " + a;
    case SystemError::SignInNotWebAddress:
      return "could not open the sign-in page: " + a + " is not an http or https address";
    case SystemError::SignInNoRandomBytes:
      return "could not start the sign-in: no random bytes: " + a;
    case SystemError::SignInPageNotOpened:
      return "could not open the sign-in page: " + a;
    case SystemError::FeedUnreachable:
      return "update feed was not reachable";
    case SystemError::FeedNotJson:
      return "update feed was not json: " + a;
    case SystemError::FeedHasNoVersion:
      return "update feed has no version";
    case SystemError::NoSignedPackage:
      return "the update feed names no signed package for this system";
    case SystemError::UpdateNotKnown:
      return "that update is not known; check for updates again";
    case SystemError::NoSigningKey:
      return "no update signing key is configured";
    case SystemError::DownloadFailed:
      return "could not download the update: " + a;
    case SystemError::DiskRefusedDownload:
      return "could not download the update: the disk refused it";
    case SystemError::NotDownloaded:
      return "the update has not been downloaded";
    case SystemError::InstallFailed:
      return "could not install the update: " + a;
    case SystemError::NoProgramFile:
      return "could not install the update: no program file";
    case SystemError::UpdaterCallFailed:
      // This is the only sentence that starts with a parameter: first "install" and second "boom"
      // give "install failed: boom".
      return a + " failed: " + b;
  }
  // This line is reached only for a value outside the enumerators, such as a byte cast to
  // SystemError, and answers the first text unchanged.
  return a;
}

}  // namespace kestrova::system
