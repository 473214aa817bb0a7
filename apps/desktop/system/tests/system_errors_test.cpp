#include "system/system_errors.hpp"

#include <gtest/gtest.h>

#include "error_sentences.hpp"

namespace {

using kestrova::system::system_error_text;
using kestrova::system::SystemError;
using kestrova::testing::SentenceCase;

SentenceCase row(const char* name, SystemError kind, std::vector<std::string> parameters = {}) {
  const std::string first = parameters.size() > 0 ? parameters[0] : std::string();
  const std::string second = parameters.size() > 1 ? parameters[1] : std::string();
  return {name, system_error_text(kind, first, second), std::move(parameters)};
}

TEST(SystemErrors, EveryKindAnswersItsOwnSentenceWithItsParametersFilledInOrder) {
  kestrova::testing::expect_sound_sentences({
      row("ProjectRecordingRuns", SystemError::ProjectRecordingRuns),
      row("QuickRecordingUnavailable", SystemError::QuickRecordingUnavailable),
      row("NoShortcutDisplay", SystemError::NoShortcutDisplay),
      row("ChordEmptyPart", SystemError::ChordEmptyPart, {"<chord>"}),
      row("ChordTwoKeys", SystemError::ChordTwoKeys, {"<chord>"}),
      row("ChordUnknownKey", SystemError::ChordUnknownKey, {"<chord>", "<token>"}),
      row("ChordNoKey", SystemError::ChordNoKey, {"<chord>"}),
      row("XCannotConnect", SystemError::XCannotConnect, {"<display>", "<n>"}),
      row("XNoScreen", SystemError::XNoScreen),
      row("XNoEventDescriptor", SystemError::XNoEventDescriptor),
      row("ShortcutTaken", SystemError::ShortcutTaken, {"<chord>"}),
      row("KeyNotOnKeyboard", SystemError::KeyNotOnKeyboard, {"<chord>"}),
      row("ShortcutHeldElsewhere", SystemError::ShortcutHeldElsewhere, {"<chord>"}),
      row("ShortcutNotGrabbed", SystemError::ShortcutNotGrabbed, {"<chord>", "<n>"}),
      row("NoSessionBus", SystemError::NoSessionBus, {"<bus text>"}),
      row("BusNotConnected", SystemError::BusNotConnected, {"<bus text>"}),
      row("LinksNotServed", SystemError::LinksNotServed, {"<bus text>"}),
      row("BusNameNotTaken", SystemError::BusNameNotTaken, {"<bus text>"}),
      row("LinksServedElsewhere", SystemError::LinksServedElsewhere),
      row("BusSilent", SystemError::BusSilent),
      row("LinksNotTaken", SystemError::LinksNotTaken, {"<bus text>"}),
      row("SignInNotWebAddress", SystemError::SignInNotWebAddress, {"<base>"}),
      row("SignInNoRandomBytes", SystemError::SignInNoRandomBytes, {"<system text>"}),
      row("SignInPageNotOpened", SystemError::SignInPageNotOpened, {"<system text>"}),
      row("FeedUnreachable", SystemError::FeedUnreachable),
      row("FeedNotJson", SystemError::FeedNotJson, {"<reader text>"}),
      row("FeedHasNoVersion", SystemError::FeedHasNoVersion),
      row("NoSignedPackage", SystemError::NoSignedPackage),
      row("UpdateNotKnown", SystemError::UpdateNotKnown),
      row("NoSigningKey", SystemError::NoSigningKey),
      row("DownloadFailed", SystemError::DownloadFailed, {"<detail>"}),
      row("DiskRefusedDownload", SystemError::DiskRefusedDownload),
      row("NotDownloaded", SystemError::NotDownloaded),
      row("InstallFailed", SystemError::InstallFailed, {"<detail>"}),
      row("NoProgramFile", SystemError::NoProgramFile),
      row("UpdaterCallFailed", SystemError::UpdaterCallFailed, {"<call>", "<exception text>"}),
  });
}

}  // namespace
