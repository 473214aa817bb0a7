#pragma once
// The system ties' refusals and failures (global shortcuts, deep links, the desktop sign-in, the updater):
// each kind and its sentence, word for word as the commands and events carry it, in one place. A system's,
// the bus's or a peer's own text is passed through as it is, inside the kinds that carry it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::system {

enum class SystemError : std::uint8_t {
  // The record shortcut and the shortcut commands.
  ProjectRecordingRuns,  // "A project recording is running. Stop it in Project before using Quick capture."
  QuickRecordingUnavailable,  // "quick recording is not available"
  NoShortcutDisplay,          // "global shortcuts are not available: there is no X display"
  // Reading a chord and grabbing its key.
  ChordEmptyPart,         // "the shortcut {chord} has an empty part"
  ChordTwoKeys,           // "the shortcut {chord} has more than one key"
  ChordUnknownKey,        // "the shortcut {chord} has an unknown key: {token}"
  ChordNoKey,             // "the shortcut {chord} has no key"
  XCannotConnect,         // "no X display to grab keys on: cannot connect to \"{display}\" (error {n})"
  XNoScreen,              // "no X display to grab keys on: the display has no screen"
  XNoEventDescriptor,     // "no X display to grab keys on: no event descriptor"
  ShortcutTaken,          // "the shortcut {chord} is already registered"
  KeyNotOnKeyboard,       // "the key of the shortcut {chord} is not on this keyboard"
  ShortcutHeldElsewhere,  // "the shortcut {chord} is held by another program"
  ShortcutNotGrabbed,     // "could not register the shortcut {chord}: X error {n}"
  // Deep links over the session bus.
  NoSessionBus,          // "no session bus: {bus text}"
  BusNotConnected,       // "could not connect to the session bus: {bus text}"
  LinksNotServed,        // "could not serve links: {bus text}"
  BusNameNotTaken,       // "could not take the bus name: {bus text}"
  LinksServedElsewhere,  // "another Kestrova process serves links"
  BusSilent,             // "the session bus did not answer"
  LinksNotTaken,         // "the running Kestrova did not take the links: {bus text}"
  // The desktop sign-in.
  SignInNotWebAddress,  // "could not open the sign-in page: {base} is not an http or https address"
  SignInNoRandomBytes,  // "could not start the sign-in: no random bytes: {system text}"
  SignInPageNotOpened,  // "could not open the sign-in page: {system text}"
  // The updater.
  FeedUnreachable,      // "update feed was not reachable"
  FeedNotJson,          // "update feed was not json: {reader text}"
  FeedHasNoVersion,     // "update feed has no version"
  NoSignedPackage,      // "the update feed names no signed package for this system"
  UpdateNotKnown,       // "that update is not known; check for updates again"
  NoSigningKey,         // "no update signing key is configured"
  DownloadFailed,       // "could not download the update: {detail}"
  DiskRefusedDownload,  // "could not download the update: the disk refused it"
  NotDownloaded,        // "the update has not been downloaded"
  InstallFailed,        // "could not install the update: {detail}"
  NoProgramFile,        // "could not install the update: no program file"
  UpdaterCallFailed,    // "{call} failed: {exception text}"
};

// The sentence of a kind; `first` and `second` fill the kinds that take parameters, in the order shown above.
std::string system_error_text(SystemError kind, std::string_view first = {}, std::string_view second = {});

inline std::unexpected<std::string> system_refusal(SystemError kind, std::string_view first = {},
                                                   std::string_view second = {}) {
  return std::unexpected(system_error_text(kind, first, second));
}

}  // namespace kestrova::system
