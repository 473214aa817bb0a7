// The external preview sync without a display: the actions an outside client leaves, their refusals, the
// status record, and the tokens the UI is answered.

#include "preview/preview_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/preview_source.hpp"
#include "preview_support.hpp"
#include "sources/names.hpp"
#include "sources/sources.hpp"

namespace kestrova::preview {
namespace {

using namespace preview_testing;
using Answer = std::expected<std::optional<std::string>, std::string>;

Answer says(std::string tokens) {
  return std::optional<std::string>(std::move(tokens));
}
Answer nothing() {
  return std::optional<std::string>();
}

// Adds two listed displays, with Display 1 as the automatic one, and swaps the source choice for a
// recorder, so picks can be checked without a capture layer.
class PreviewSyncTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    // Display 1 is the automatic one here, id 1, which SavedSourceIsReopenedOnlyWhenListed expects
    // when an unlisted display is let go.
    list_instead(
        listing({display_source(1, "Display 1", 1920, 1080), display_source(2, "Display 2", 2560, 1440)}, 1,
                "Auto \u00b7 Display 1"));
    // Every call is recorded as "kind:id" before it decides, so a refused choice shows in chosen_
    // as well.
    session_->services.preview.apply_set_source =
        [this](AppSession&, std::string_view kind, std::uint32_t id) -> std::expected<void, std::string> {
      chosen_.push_back(std::string(kind) + ":" + std::to_string(id));
      // When refuse_choice_ is set, this sentence comes back to the test as the status note.
      if (refuse_choice_) return std::unexpected(std::string("That screen is turned off for this setup."));
      return {};
    };
  }

  // The status of the previous poll that the next one carries over.
  void previous_status(std::string fit, std::string crop, std::string aspect, std::uint64_t applied) {
    // The sync takes fit, crop and aspect from the watch file it finds; writing them first lets a
    // test see them survive a poll.
    PreviewWatch w;
    w.watching = true;
    w.fit = std::move(fit);
    w.crop = std::move(crop);
    w.aspect = std::move(aspect);
    w.applied_ms = applied;
    // An ASSERT inside a void helper ends only the helper; the calling test goes on.
    ASSERT_TRUE(write_preview_watch(home(), w));
  }

  // Each source the hook was asked for, in call order, refused or not.
  std::vector<std::string> chosen_;
  bool refuse_choice_ = false;
};

// With no control file the poll tells the UI nothing, yet it still rewrites the status from the
// session's state.
TEST_F(PreviewSyncTest, APollWithoutActionReportsTheChosenSource) {
  previous_status("fill", "top", "9:16", 41);
  // Display 2 becomes the state's choice; the call after it fills session_->screens from the
  // substituted list, and the status then reports 2560 by 1440 for it.
  change_state([](session::SessionState& s) { s.display_id = 2; });
  (void)sources::cached_screen_facts(session_->screens, kestro::protocol::CaptureScene::Screen, 2u,
                                     std::nullopt, true, session_->services.sources.list_sources);

  EXPECT_EQ(sync_external_preview(*session_), nothing());
  const auto w = watch();
  EXPECT_TRUE(w.watching);
  EXPECT_FALSE(w.has_frame);
  EXPECT_FALSE(w.unavailable);
  EXPECT_EQ(w.note, "");
  EXPECT_EQ(w.shared, "");
  EXPECT_EQ(std::tie(w.fit, w.crop, w.aspect), std::tie("fill", "top", "9:16"));
  EXPECT_EQ(w.applied_ms, 41u);
  EXPECT_FALSE(w.replaced);
  EXPECT_EQ(w.source, "Display 2");
  EXPECT_EQ(w.width, 2560u);
  EXPECT_EQ(w.height, 1440u);
  // Checks only that at_ms is a real epoch time in milliseconds rather than zero.
  EXPECT_GT(w.at_ms, 1700000000000u);
}

TEST_F(PreviewSyncTest, StopGivesThePreviewBackToTheStudio) {
  ASSERT_TRUE(restart_preview_now(*session_));
  ASSERT_NE(running(), nullptr);
  // The holder starts as "cli" so the test can see the stop hand it back to "studio".
  write_text(settings_file(PREVIEW_HOLDER_FILE), "cli");
  // The action reads word, stamp, then source words: here "stop", stamp 9, "Display 2"; the stamp
  // becomes applied_ms.
  client_writes("stop 9 Display 2");
  EXPECT_EQ(sync_external_preview(*session_), says("stopped"));
  EXPECT_EQ(running(), nullptr);
  EXPECT_FALSE(session_->preview.wanted.load());
  EXPECT_EQ(read_text(settings_file(PREVIEW_HOLDER_FILE)), "studio");
  EXPECT_EQ(watch().applied_ms, 9u);
  // Each action is taken once: the control file is gone after the poll.
  EXPECT_FALSE(fs::exists(settings_file(PREVIEW_CONTROL_FILE)));
}

TEST_F(PreviewSyncTest, PicksGoThroughTheSourceChoice) {
  client_writes("pick 4 42");  // a bare number is a window id, not looked up
  // The answer token has the "kind:id" form of preview_source_key, and a pick marks the status as
  // replaced.
  EXPECT_EQ(sync_external_preview(*session_), says("source:window:42"));
  EXPECT_TRUE(watch().replaced);
  // The kind word followed by a number names display 2 by its id.
  client_writes("pick 5 display 2");
  EXPECT_EQ(sync_external_preview(*session_), says("source:display:2"));
  // Both picks reached the source choice, in the order they were written.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"window:42", "display:2"}));
  EXPECT_EQ(watch().applied_ms, 5u);
}

TEST_F(PreviewSyncTest, RefusedPicksKeepTheHolderRequest) {
  previous_status("stretch", "left", "9:16", 1);
  // A pick with no source words, along with the holder request "6 cli" (stamp 6, holder cli).
  client_writes("pick 6", "6 cli");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  auto w = watch();
  EXPECT_TRUE(w.unavailable);
  EXPECT_FALSE(w.has_frame);
  EXPECT_EQ(w.note, "name a display or a window id");
  EXPECT_EQ(w.applied_ms, 6u);
  EXPECT_EQ(std::tie(w.fit, w.crop, w.aspect), std::tie("stretch", "left", "9:16"));
  EXPECT_EQ(w.source, "");
  // A refused pick keeps the request, unlike the refused starts below, which remove it.
  EXPECT_TRUE(fs::exists(settings_file(PREVIEW_HOLDER_REQUEST_FILE)));

  // A misspelt name is refused, and the note lists the closest listed names.
  client_writes("pick 7 Displya 3");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(watch().note, "no source named Displya 3. Closest: Display 1, Display 2");

  // A refusal from the source choice itself also leaves the request in place.
  refuse_choice_ = true;
  client_writes("pick 8 Display 2");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(watch().note, "That screen is turned off for this setup.");
  EXPECT_TRUE(fs::exists(settings_file(PREVIEW_HOLDER_REQUEST_FILE)));
}

TEST_F(PreviewSyncTest, NoSourceChangeWhileRecording) {
  // A take that has started counts as recording, and a source change is refused while it does.
  session_->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
  write_text(settings_file(PREVIEW_HOLDER_FILE), "studio");
  *session_->preview.pending_start_toast.lock_ignoring_poison() = true;
  // A start with a source name is a source change.
  client_writes("start 6 Display 1", "6 cli");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  const auto w = watch();
  EXPECT_EQ(w.note, "Stop the recording before changing the source.");
  EXPECT_TRUE(w.unavailable);
  EXPECT_EQ(w.applied_ms, 6u);
  // The refused start removes the request, leaves the holder as "studio" and clears the pending
  // start toast; the source choice is never asked.
  EXPECT_FALSE(fs::exists(settings_file(PREVIEW_HOLDER_REQUEST_FILE)));
  EXPECT_EQ(read_text(settings_file(PREVIEW_HOLDER_FILE)), "studio");
  EXPECT_FALSE(*session_->preview.pending_start_toast.lock_ignoring_poison());
  EXPECT_TRUE(chosen_.empty());

  // Without a source name the action is not a source change.
  client_writes("fit 7 fill");
  EXPECT_EQ(sync_external_preview(*session_), says("fill"));
}

// The start's request is removed and no preview is started.
TEST_F(PreviewSyncTest, AnUnknownSourceOfAStartDismissesTheRequest) {
  client_writes("start 12 Projector", "12 mcp");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(watch().note, "no source named Projector. Closest: Display 1, Display 2");
  EXPECT_FALSE(fs::exists(settings_file(PREVIEW_HOLDER_REQUEST_FILE)));
  EXPECT_EQ(running(), nullptr);
}

TEST_F(PreviewSyncTest, FitAndOtherWords) {
  client_writes("fit 8 stretch");
  EXPECT_EQ(sync_external_preview(*session_), says("stretch"));
  // "stretch" sets the stretch flag and leaves fill off.
  EXPECT_TRUE(session_->preview.presentation_now().stretch);
  EXPECT_FALSE(session_->preview.presentation_now().fill);
  EXPECT_EQ(watch().fit, "stretch");

  // An unknown word changes nothing but applied_ms, which takes its stamp 77.
  client_writes("zap 77");
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(watch().applied_ms, 77u);
  EXPECT_EQ(watch().fit, "stretch");
}

TEST_F(PreviewSyncTest, HideWordsReplaceTheTokens) {
  // Camera and picture-in-picture are set first, so the test can see a named source reset them.
  change_state([](session::SessionState& s) {
    s.scene = kestro::protocol::scene_named("camera");
    s.layout = kestro::protocol::layout_named("pip");
  });
  // The words are glued to "hides": "private-on,finder-off" becomes the tokens
  // "private:on|finder:off", and the words after the stamp name the source.
  client_writes("hidesprivate-on,finder-off 3 display 2");
  EXPECT_EQ(sync_external_preview(*session_), says("private:on|finder:off"));
  // The named source still became the studio's choice, with the screen shown in full.
  const auto s = state();
  EXPECT_EQ(s.display_id, 2u);
  EXPECT_EQ(s.window_id, std::nullopt);
  EXPECT_EQ(s.scene.text, "screen");
  // Scene and layout went back to screen and full.
  EXPECT_EQ(s.layout.text, "full");

  client_writes("hides 4");
  // says("") differs from nothing(): "hides" with no list tells the UI an announcement without a
  // token.
  EXPECT_EQ(sync_external_preview(*session_), says(""));
  client_writes("hidesfinder-on 5");
  EXPECT_EQ(sync_external_preview(*session_), says("finder:on"));
}

TEST_F(PreviewSyncTest, SnapshotWithoutAPreview) {
  client_writes("snapshot 42");
  // With no running preview, the snapshot record carries the stamp 42 and ok false.
  EXPECT_EQ(sync_external_preview(*session_), nothing());
  EXPECT_EQ(read_text(settings_file("preview-snapshot.json")),
            R"({"stamp":42,"ok":false,"note":"No picture yet"})");
}

TEST_F(PreviewSyncTest, ErrorsOfTheStatusWriteAndThePreviewSlot) {
  // A folder in place of the status file makes the write fail; the error carries the system's
  // text.
  fs::create_directories(settings_file(PREVIEW_WATCH_FILE));  // a folder where the file goes
  auto failed = sync_external_preview(*session_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  // The folder is removed so that the second half reaches the slot error rather than the write
  // error.
  fs::remove(settings_file(PREVIEW_WATCH_FILE));

  // A poisoned preview slot turns the whole poll into the POISONED_LOCK error.
  session_->preview.live.poison();
  client_writes("zap 3");
  EXPECT_EQ(sync_external_preview(*session_), std::unexpected(std::string(kestro::sys::POISONED_LOCK)));
  EXPECT_FALSE(
      fs::exists(settings_file(PREVIEW_CONTROL_FILE)));  // the action was taken all the same
}

TEST(PreviewAnnouncementTest, Tokens) {
  using A = PreviewAnnouncement;
  // The screen flag puts "screen" first, then the fit, then the source key; an empty fit and a
  // false flag add nothing.
  EXPECT_EQ(A::for_source(true, "fill", "display:2").text(), "screen|fill|source:display:2");
  EXPECT_EQ(A::for_source(false, "", "window:7").text(), "source:window:7");
  // With no token at all there is nothing to tell, so text() is nullopt.
  EXPECT_EQ(A::for_source(false, std::nullopt, "").text(), std::nullopt);
  EXPECT_EQ(A().text(), std::nullopt);
  EXPECT_EQ(A::of({""}).text(), "") << "told without a token";

  // Adding a token: kept once, and an announcement that reads empty becomes the token alone.
  struct AddCase {
    A before;
    const char* token;
    const char* after;
  };
  // "changed|change" shows that only a whole token counts as a match, not a prefix.
  const AddCase adds[] = {
      {A(), "change", "change"},
      {A::of({""}), "change", "change"},
      {A::of({"fill"}), "change", "fill|change"},
      {A::of({"change|fill"}), "change", "change|fill"},
      {A::of({"changed"}), "change", "changed|change"},
      {A::of({"fill|held"}), "held", "fill|held"},
  };
  // Each case is copied, so add() works on its own copy of before.
  for (AddCase c : adds) {
    c.before.add(c.token);
    EXPECT_EQ(c.before.text(), c.after);
  }

  // Letting go of "held" drops empty tokens too, and an announcement left without a token is not told.
  A held = A::of({"fill||held|source:display:1"});
  held.drop_held();
  EXPECT_EQ(held.text(), "fill|source:display:1");
  A only_held = A::of({"held"});
  only_held.drop_held();
  EXPECT_FALSE(only_held.told());
  // The window id wins when there is one: (2, 7) gives window:7; display 0 still counts, and with
  // neither the key is nullopt.
  EXPECT_EQ(preview_source_key(2, 7), "window:7");
  EXPECT_EQ(preview_source_key(0, std::nullopt), "display:0");
  EXPECT_EQ(preview_source_key(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(PreviewSyncTest, SavedSourceIsReopenedOnlyWhenListed) {
  // With only window 7 remembered and the flag true, the saved source reads "display:any".
  ASSERT_TRUE(remember_named_preview_source(home(), std::nullopt, 7));
  EXPECT_EQ(saved_preview_source(*session_, true), "display:any");
  ASSERT_TRUE(remember_named_preview_source(home(), 2, std::nullopt));
  EXPECT_EQ(saved_preview_source(*session_, false), "display:2");

  // A chosen display that is no longer attached is let go; the restarted preview settles on the automatic one
  // and the picture is saved with it.
  change_state([](session::SessionState& s) { s.display_id = 9; });
  EXPECT_EQ(saved_preview_source(*session_, false), "display:2");
  // Display 9 is not listed, so the state falls back to the list's automatic display, id 1.
  EXPECT_EQ(state().display_id, 1u);
  EXPECT_EQ(session::load_studio_picture(library())->display_id, 1u);
  EXPECT_NE(running(), nullptr);
  // An attached one stays, and nothing is restarted.
  stop_preview(*session_);
  // Display 2 is listed, so it is kept.
  change_state([](session::SessionState& s) { s.display_id = 2; });
  (void)saved_preview_source(*session_, false);
  EXPECT_EQ(state().display_id, 2u);
  EXPECT_EQ(running(), nullptr);
}

TEST_F(PreviewSyncTest, MatchVerdict) {
  // The verdict is written as a JSON record with "matches" and "sentence".
  set_preview_match(false, "The preview shows Display 1; the take records Display 2.");
  EXPECT_EQ(read_text(settings_file(PREVIEW_MATCH_FILE)),
            R"({"matches":false,"sentence":"The preview shows Display 1; the take records Display 2."})");
}

}  // namespace
}  // namespace kestrova::preview
