// The studio commands through the dispatcher on the registered session: the default layout and its revision
// handshake with the running session, the saved studio picture, and the catalog command with its settings
// augmentation and the library folder move. Real settings files in a private home, a real catalog file in a
// private library folder.

#include "studio/studio_commands.hpp"

#include <gtest/gtest.h>

#include "kestro/engine/update.hpp"
#include "studio_support.hpp"

namespace kestrova::studio {
namespace {

using testing::call;
using testing::error_answer;
using testing::ok_answer;
using studio_testing::parse_value;
using studio_testing::read_text;
namespace fs = std::filesystem;
namespace json = kestro::json;
namespace update = kestro::engine::update;

// The bubble fields that every sync answer ends with when the asked display has no saved bubble.
// synced() appends them after the display number, and the closing brace of the body lives here.
constexpr const char* DEFAULT_BUBBLE = R"("x":0.9230769230769231,"y":0.9230769230769231,"size":0.22})";

// Builds the exact body that sync_saved_studio must answer: the layout text, then the display
// number (1 unless given), then the default bubble. For example, synced("grid", 2) gives
// {"layout":"grid","display":2,"x":...,"size":0.22}. It only fits displays without a saved bubble.
std::string synced(const std::string& layout, std::uint32_t display = 1) {
  return R"({"layout":")" + layout + R"(","display":)" + std::to_string(display) + "," + DEFAULT_BUBBLE;
}

class StudioCommands : public studio_testing::StudioTest {
 protected:
  // Loaded on each call, so every comparison sees the preferences as stored after the command ran.
  static update::UpdatePrefs prefs() { return update::load_update_prefs(); }
  // Whether this file exists tells if settings_set wrote anything. One test replaces it with a
  // folder to make the write fail.
  fs::path prefs_file() const { return settings_file("update-prefs.json"); }
};

// ---- Default layout ----

TEST_F(StudioCommands, DefaultLayoutIsTheSavedKnownLayoutOrSmart) {
  // With no settings file stored, the answer falls back to smart.
  EXPECT_EQ(call("default_layout"), ok_answer(R"("smart")"));  // no settings.json

  // The name is trimmed and lowercased before lookup. The first stored default takes revision 1.
  EXPECT_EQ(call("set_default_layout", R"({"layout":"  GRID "})"), ok_answer(R"("grid")"));
  EXPECT_EQ(settings().layout_revision, 1u);
  EXPECT_EQ(call("default_layout"), ok_answer(R"("grid")"));

  // An unknown name is refused, and neither the stored default nor the revision moves.
  EXPECT_EQ(call("set_default_layout", R"({"layout":"zoom"})"), error_answer("unknown layout: zoom"));
  EXPECT_EQ(settings().layout_revision, 1u);
  EXPECT_EQ(settings().default_layout, "grid");

  // A hand-edited file naming no layout.
  app::StorageSettings edited = settings();
  // save_settings writes the name directly, without the command's check, so the reader's fallback
  // for a name it does not know is exercised.
  edited.default_layout = "zoom";
  ASSERT_TRUE(app::save_settings(home(), edited));
  EXPECT_EQ(call("default_layout"), ok_answer(R"("smart")"));
  // Storing and reading a default leaves the session's own layout at pip and asks for no preview
  // restart.
  EXPECT_TRUE(seen_.restarts.empty());  // storing a default does not touch the running studio
  EXPECT_EQ(state().layout.text, "pip");
}

// ---- The revision handshake ----

TEST_F(StudioCommands, SavedDefaultReachesTheSessionOnceAndNeverDuringAStreamOrRecording) {
  // Before any revision exists, sync reports the session's layout and records no seen revision.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("pip")));  // nothing saved yet
  EXPECT_EQ(layout_seen(), std::nullopt);

  ASSERT_EQ(call("set_default_layout", R"({"layout":"grid"})"), ok_answer(R"("grid")"));
  // The first sync after a stored revision adopts it, restarts the preview once with that layout
  // and marks revision 1 as seen.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"grid"});  // the preview already shows the new layout
  EXPECT_EQ(layout_seen(), 1u);
  // The same revision is already seen, so this sync restarts nothing.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts.size(), 1u);

  // A live stream keeps its layout; the default waits for the stream to end.
  set_streaming(true);
  ASSERT_EQ(call("set_default_layout", R"({"layout":"full"})"), ok_answer(R"("full")"));
  // While streaming, sync keeps reporting the current layout. The seen revision stays at 1, so the
  // pending revision 2 is not lost.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts.size(), 1u);
  EXPECT_EQ(layout_seen(), 1u);
  set_streaming(false);
  // With the stream over, the pending revision 2 is adopted on the very next sync.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("full")));
  EXPECT_EQ(seen_.restarts, (std::vector<std::string>{"grid", "full"}));
  EXPECT_EQ(layout_seen(), 2u);

  // So does a quick recording.
  set_recording(true);
  ASSERT_EQ(call("set_default_layout", R"({"layout":"side_by_side"})"), ok_answer(R"("side_by_side")"));
  // A recording blocks adoption the same way a stream does; the seen revision stays at 2.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("full")));
  EXPECT_EQ(seen_.restarts.size(), 2u);
  set_recording(false);
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("side_by_side")));
  EXPECT_EQ(seen_.restarts, (std::vector<std::string>{"grid", "full", "side_by_side"}));
  // Revision 3 is seen now, so a repeat sync is a no-op.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("side_by_side")));
  EXPECT_EQ(seen_.restarts.size(), 3u);
}

TEST_F(StudioCommands, RestoredLayoutStaysUntilTheDefaultChanges) {
  // Two saves make revision 2. The test then marks revision 2 as seen by hand, matching what
  // start-up records after restoring a picture.
  ASSERT_TRUE(app::remember_layout(home(), "grid"));
  ASSERT_TRUE(app::remember_layout(home(), "full"));
  // Start-up restored a picture with its own layout and took revision 2 as seen.
  change_state([](session::SessionState& s) { s.layout = kestro::protocol::layout_named("custom"); });
  *session_->preview.layout_seen.lock_ignoring_poison() = 2;
  // Revision 2 is already seen, so the restored custom layout stays and nothing restarts.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("custom")));
  EXPECT_TRUE(seen_.restarts.empty());

  // Saving full again raises the revision to 3, which is unseen. The next sync adopts full even
  // though the name matches the previous save.
  ASSERT_TRUE(app::remember_layout(home(), "full"));  // the same name saved again is a new revision
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("full")));
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"full"});
  EXPECT_EQ(layout_seen(), 3u);
}

TEST_F(StudioCommands, AdoptingTheCurrentLayoutMarksTheRevisionWithoutARestart) {
  // The saved pip matches the session's pip. Revision 1 is marked as seen, but no restart is
  // needed because the preview already shows that layout.
  ASSERT_TRUE(app::remember_layout(home(), "pip"));
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("pip")));
  EXPECT_TRUE(seen_.restarts.empty());
  EXPECT_EQ(layout_seen(), 1u);
}

TEST_F(StudioCommands, AcknowledgedRevisionIsNotAdopted) {
  ASSERT_TRUE(app::remember_layout(home(), "grid"));
  change_state([](session::SessionState& s) { s.layout = kestro::protocol::layout_named("three_way"); });
  // acknowledge_saved_layout records the current revision as seen without changing the layout, so
  // the later sync keeps three_way instead of adopting grid.
  acknowledge_saved_layout(*session_);
  EXPECT_EQ(layout_seen(), 1u);
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("three_way")));
  EXPECT_TRUE(seen_.restarts.empty());
}

TEST_F(StudioCommands, SyncReportsTheBubbleOfTheAskedDisplay) {
  // A saved bubble for display 3 only; other displays keep the defaults.
  session::CameraBubble on_three = session::default_camera_bubble(3);
  on_three.x = 0.25;
  on_three.y = 0.5;
  on_three.size = 0.3;
  ASSERT_TRUE(session_->services.studio.save_camera_bubble(home(), on_three));

  // No arguments, an empty object, a null displayId or displayId 0 all fall back to display 1.
  for (const char* args : {"", "{}", R"({"displayId":null})", R"({"displayId":0})"}) {
    EXPECT_EQ(call("sync_saved_studio", args), ok_answer(synced("pip", 1))) << args;
  }
  // Display 2 has no saved bubble, so it gets the default bubble with its own number.
  EXPECT_EQ(call("sync_saved_studio", R"({"displayId":2})"), ok_answer(synced("pip", 2)));
  EXPECT_EQ(call("sync_saved_studio", R"({"displayId":3})"),
            ok_answer(R"({"layout":"pip","display":3,"x":0.25,"y":0.5,"size":0.3})"));
}

TEST_F(StudioCommands, SyncPassesOnAFailedPreviewRestart) {
  ASSERT_TRUE(app::remember_layout(home(), "grid"));
  // Makes the preview restart fail with this text, which sync returns as its error.
  preview_error_ = "Camera preview failed: no camera";
  EXPECT_EQ(call("sync_saved_studio"), error_answer("Camera preview failed: no camera"));
  EXPECT_EQ(state().layout.text, "grid");  // adopted before the restart was tried
  preview_error_.reset();
  // The next sync succeeds without a second restart. The failed attempt had already counted the
  // revision as seen.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts.size(), 1u);  // nothing left to show
}

TEST_F(StudioCommands, PoisonedLocksInTheHandshake) {
  ASSERT_TRUE(app::remember_layout(home(), "grid"));
  // The state lock: nothing adopted, the layout before and after is the empty text, nothing restarted.
  poison(session_->state);
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("")));
  EXPECT_EQ(layout_seen(), std::nullopt);
  EXPECT_TRUE(seen_.restarts.empty());
  session_->state.clear_poison();

  // The stream slot counts as no stream; the seen revision counts as unset and is not recorded.
  poison(session_->streaming.live_stream);
  poison(session_->preview.layout_seen);
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts, std::vector<std::string>{"grid"});
  EXPECT_EQ(*session_->preview.layout_seen.lock_ignoring_poison(), std::nullopt);
  // The revision still reads as unset, but the session already shows grid. This counts as adopting
  // the current layout, so no second restart happens.
  EXPECT_EQ(call("sync_saved_studio"), ok_answer(synced("grid")));
  EXPECT_EQ(seen_.restarts.size(), 1u);
}

// ---- The studio picture ----

TEST_F(StudioCommands, StudioPictureCarriesTheCatalogBubbleDisplay) {
  // Defaults with nothing stored. bubble_display is null because there is no catalog to read it
  // from.
  EXPECT_EQ(call("studio_picture"),
            ok_answer(R"({"scene":"screen","layout":"pip","microphone":false,"microphone_ids":[],)"
                      R"("system_audio":true,"show_cursor":true,"hide_self":false,"exclude_apps":[],)"
                      R"("display_id":null,"window_id":null,"camera_index":null,"camera_b_index":null,)"
                      R"("regions":[],"camera_overlay":true,"codec":"h264","output_long_edge":1920,"fps":30,)"
                      R"("high_quality":false,"bubble_display":null})"));

  change_state([](session::SessionState& s) {
    s.display_id = 0;  // 0 stands for none
    s.window_id = 12;
    s.camera_index = 0;  // a real camera
    s.regions = {{0, 0, 10000, 10000}};
  });
  // The catalog's settings.bubble_display is copied into the picture.
  write_catalog(R"({"settings":{"bubble_display":2}})");
  json::Value picture = parse_value(call("studio_picture").body);
  EXPECT_EQ(picture["bubble_display"], json::Value(2));
  // A display_id of 0 is reported as null, while a camera_index of 0 is kept as the number 0.
  EXPECT_EQ(picture["display_id"], json::Value(nullptr));
  EXPECT_EQ(picture["window_id"], json::Value(12));
  EXPECT_EQ(picture["camera_index"], json::Value(0));

  write_catalog("{\"settings\":");  // unreadable: no bubble display, no error
  picture = parse_value(call("studio_picture").body);
  EXPECT_EQ(picture["bubble_display"], json::Value(nullptr));

  // Unlike sync, studio_picture fails on a poisoned state lock and returns the lock's message.
  poison(session_->state);
  EXPECT_EQ(call("studio_picture"), error_answer("poisoned lock: another task failed inside"));
}

TEST_F(StudioCommands, PersistWritesThePictureAndSwallowsEveryFailure) {
  change_state([](session::SessionState& s) {
    s.layout = kestro::protocol::layout_named("grid");
    s.fps = 60;
  });
  write_catalog(R"({"settings":{"bubble_display":4}})");
  // Writes the session's picture into the library folder, taking the bubble display from the
  // catalog there.
  persist_studio_picture(*session_);
  auto saved = saved_picture(library());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->layout, "grid");
  EXPECT_EQ(saved->fps, 60u);
  EXPECT_EQ(saved->bubble_display, 4u);

  // A poisoned state saves nothing.
  change_state([](session::SessionState& s) { s.layout = kestro::protocol::layout_named("full"); });
  // Persisting with a poisoned state lock writes nothing, so the earlier grid picture stays on
  // disk.
  poison(session_->state);
  persist_studio_picture(*session_);
  EXPECT_EQ(saved_picture(library())->layout, "grid");
  session_->state.clear_poison();

  // A library folder that cannot hold files: nothing is written and nothing is reported.
  const fs::path blocked = library() / "blocked";
  // A plain file named blocked makes blocked/library impossible to create. Persisting returns
  // quietly and the folder never appears.
  std::ofstream(blocked) << "a file where the folder should be";
  *session_->library.lock_ignoring_poison() = blocked / "library";
  persist_studio_picture(*session_);
  EXPECT_FALSE(fs::exists(blocked / "library"));
}

// ---- The catalog command ----

TEST_F(StudioCommands, CatalogPayloadIsAlwaysAnObject) {
  // Each case pairs the command arguments with the payload the catalog must receive.
  struct Case {
    const char* args;
    const char* sent;
  } cases[] = {
      {R"({"action":"get"})", "{}"},
      {R"({"action":"get","payload":null})", "{}"},
      {R"({"action":"get","payload":7})", "{}"},
      {R"({"action":"get","payload":[1,2]})", "{}"},
      {R"({"action":"get","payload":"text"})", "{}"},
      {R"({"action":"get","payload":{"b":[1],"a":" x "}})", R"({"a":" x ","b":[1]})"},
  };
  // The answer to a plain get. Every case below must return exactly this.
  const Answer view = call("studio_catalog", R"({"action":"get"})");
  ASSERT_TRUE(view.ok) << view.body;
  EXPECT_NE(parse_value(view.body).find("presets"), nullptr);  // the catalog's own view
  for (const Case& c : cases) {
    seen_.dispatches.clear();
    // Any payload that is missing, null or not an object reaches the catalog as {}. An object
    // passes through unchanged, including the spaces in its strings.
    EXPECT_EQ(call("studio_catalog", c.args), view) << c.args;
    ASSERT_EQ(seen_.dispatches.size(), 1u) << c.args;
    EXPECT_EQ(seen_.dispatches[0].folder, library());
    EXPECT_EQ(seen_.dispatches[0].action, "get");
    EXPECT_EQ(seen_.dispatches[0].payload, parse_value(c.sent)) << c.args;
  }

  // Action names are matched case-sensitively.
  EXPECT_EQ(call("studio_catalog", R"({"action":"Get"})"), error_answer("unknown studio action: Get"));
}

TEST_F(StudioCommands, CaptionActionsAnswerThroughTheCatalogCommand) {
  app::StorageSettings saved = settings();
  saved.folder = library().string();  // the take lies in the library folder of the settings
  ASSERT_TRUE(app::save_settings(home(), saved));
  // The take file is never created, so every caption action runs against a missing take.
  const std::string take = (library() / "gone.mp4").native();
  // Encoded as a JSON string so the path's characters are escaped inside the arguments.
  const std::string path = kestro::json::to_string(kestro::json::Value(take));
  const Answer styled =
      call("studio_catalog", R"({"action":"captions_style","payload":{"size":40,"path":)" + path + "}}");
  ASSERT_TRUE(styled.ok) << styled.body;
  EXPECT_EQ(parse_value(styled.body)["captions"]["style"]["size"], kestro::json::Value(40));
  // Editing a caption that is not on the track fails the whole command.
  EXPECT_EQ(call("studio_catalog", R"({"action":"captions_edit","payload":{"path":)" + path + "}}"),
            error_answer("that caption is not on the track"));
  const Answer generated =
      call("studio_catalog", R"({"action":"captions_generate","payload":{"path":)" + path + "}}");
  ASSERT_TRUE(generated.ok) << generated.body;
  // A generation on a missing take does not fail the command. The answer carries the reason in its
  // status instead.
  EXPECT_EQ(parse_value(generated.body)["captions"]["status"]["reason"],
            kestro::json::Value("that take is not on disk"));
  const Answer exported = call("studio_catalog",
                               R"({"action":"captions_export","payload":{"burn":true,"path":)" + path + "}}");
  ASSERT_TRUE(exported.ok) << exported.body;
  // The export still writes the sidecar next to the take, with an .srt extension. The reason
  // explains why burning was skipped.
  EXPECT_EQ(parse_value(exported.body)["sidecar"], kestro::json::Value((library() / "gone.srt").native()));
  EXPECT_EQ(parse_value(exported.body)["reason"],
            kestro::json::Value("Burning captions into the picture needs the take on disk. The sidecar was written."));
}

TEST_F(StudioCommands, SettingsGetGetsThePreferencesAndPlaceholdersTheCallerDidNotSend) {
  // Stores autoCheck and autoDownload on and autoInstall off, with an empty fourth field, so the
  // augmented payload can be checked.
  ASSERT_TRUE(update::save_update_prefs({true, true, false, ""}));
  ASSERT_TRUE(call("studio_catalog", R"({"action":"settings_get"})").ok);
  // With no payload, the stored preferences and the two permission placeholders are all added.
  EXPECT_EQ(seen_.dispatches.back().payload,
            parse_value(R"({"autoCheck":true,"autoDownload":true,"autoInstall":false,)"
                        R"("screen":"unsupported","camera":"not requested"})"));

  ASSERT_TRUE(call("studio_catalog",
                   R"({"action":"settings_get","payload":{"screen":"granted","autoCheck":"no","x":1}})")
                  .ok);
  // Keys the caller sent win, whatever their type. Only missing keys are filled in, and unknown
  // keys such as x are kept.
  EXPECT_EQ(seen_.dispatches.back().payload,
            parse_value(R"({"autoCheck":"no","autoDownload":true,"autoInstall":false,)"
                        R"("screen":"granted","camera":"not requested","x":1})"));

  // Other actions get nothing added.
  ASSERT_TRUE(call("studio_catalog", R"({"action":"settings_set","payload":{}})").ok);
  EXPECT_EQ(seen_.dispatches.back().payload, parse_value("{}"));
}

TEST_F(StudioCommands, SettingsSetStoresOnlyTheBooleanUpdatePreferences) {
  // Values of other kinds write nothing.
  ASSERT_TRUE(
      call("studio_catalog",
           R"({"action":"settings_set","payload":{"autoCheck":"yes","autoDownload":1,"autoInstall":null}})")
          .ok);
  // Values that are not booleans leave the preferences file unwritten, and the payload still
  // reaches the catalog unchanged.
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_EQ(seen_.dispatches.back().payload,
            parse_value(R"({"autoCheck":"yes","autoDownload":1,"autoInstall":null})"));

  ASSERT_TRUE(update::save_update_prefs({true, true, false, "2.4.0"}));
  struct Case {
    const char* payload;
    update::UpdatePrefs after;
  } cases[] = {
      {R"({"autoInstall":true})", {true, true, true, "2.4.0"}},
      {R"({"autoCheck":false,"autoDownload":false,"dismissedVersion":"9"})", {false, false, true, "2.4.0"}},
  };
  for (const Case& c : cases) {
    const std::string args = std::string(R"({"action":"settings_set","payload":)") + c.payload + "}";
    EXPECT_TRUE(call("studio_catalog", args).ok) << c.payload;
    // Only the boolean keys named in the payload change. dismissedVersion is not stored, so the
    // fourth field stays 2.4.0.
    EXPECT_EQ(prefs(), c.after) << c.payload;
    EXPECT_EQ(seen_.dispatches.back().payload, parse_value(c.payload));  // the keys stay for the catalog
  }

  // A failed write (a folder where the file belongs) ends the command before the folder and the catalog.
  ASSERT_TRUE(fs::remove(prefs_file()));
  // A directory where the preferences file belongs makes the next write fail.
  fs::create_directory(prefs_file());
  const std::size_t dispatched = seen_.dispatches.size();
  const fs::path wanted = home() / "elsewhere";
  const Answer refused =
      call("studio_catalog",
           R"({"action":"settings_set","payload":{"autoCheck":true,"folder":")" + wanted.string() + R"("}})");
  ASSERT_FALSE(refused.ok);
  // The refusal carries the system's text from the failed write. Nothing is dispatched and the
  // wanted folder is not made.
  EXPECT_NE(refused.body.find("s a directory"), std::string::npos) << refused.body;
  EXPECT_EQ(seen_.dispatches.size(), dispatched);
  EXPECT_FALSE(fs::exists(wanted));
}

TEST_F(StudioCommands, SettingsSetMovesTheLibraryFolder) {
  const fs::path old_library = library();
  const fs::path moved = home() / "videos" / "takes";

  // Blank: no move, passed on as sent.
  ASSERT_TRUE(call("studio_catalog", R"({"action":"settings_set","payload":{"folder":" \t "}})").ok);
  EXPECT_EQ(library(), old_library);
  EXPECT_EQ(seen_.dispatches.back().folder, old_library);
  EXPECT_EQ(seen_.dispatches.back().payload["folder"], json::Value(" \t "));

  // The spaces and newline around the path are trimmed for the move. The forwarded payload still
  // carries them untouched.
  const std::string args =
      R"({"action":"settings_set","payload":{"folder":"  )" + moved.string() + R"(\n"}})";
  ASSERT_TRUE(call("studio_catalog", args).ok);
  EXPECT_TRUE(fs::is_directory(moved));
  EXPECT_EQ(library(), moved);
  EXPECT_EQ(settings().folder, moved.string());
  EXPECT_EQ(seen_.dispatches.back().folder, moved);  // the action runs on the new folder's catalog
  EXPECT_EQ(seen_.dispatches.back().payload["folder"], json::Value("  " + moved.string() + "\n"));
  // The action ran against the new folder, which now holds its own catalog file.
  EXPECT_TRUE(fs::exists(moved / "studio-catalog.json"));

  // Later commands use the new folder.
  ASSERT_TRUE(call("studio_catalog", R"({"action":"get"})").ok);
  EXPECT_EQ(seen_.dispatches.back().folder, moved);
  // The saved picture follows the new folder, and the old one gets none.
  persist_studio_picture(*session_);
  EXPECT_TRUE(saved_picture(moved));
  EXPECT_FALSE(saved_picture(old_library));
}

TEST_F(StudioCommands, SettingsSetFolderRefusals) {
  const fs::path old_library = library();
  const std::size_t dispatched = seen_.dispatches.size();
  const fs::path wanted = home() / "elsewhere";

  // A quick recording holds the folder; the update preferences sent with it are written all the same.
  set_recording(true);
  EXPECT_EQ(call("studio_catalog", R"({"action":"settings_set","payload":{"autoInstall":true,"folder":")" +
                                       wanted.string() + R"("}})"),
            error_answer("Stop the recording before changing the library folder."));
  EXPECT_TRUE(prefs().auto_install);
  EXPECT_FALSE(fs::exists(wanted));
  EXPECT_EQ(library(), old_library);
  set_recording(false);

  // A folder that cannot be made: the folder sentence with the system's text.
  std::ofstream(home() / "plain-file") << "x";
  // A folder cannot be made under a plain file. The answer opens with the folder sentence, and the
  // system's text follows it.
  const Answer refused = call("studio_catalog", R"({"action":"settings_set","payload":{"folder":")" +
                                                    (home() / "plain-file" / "takes").string() + R"("}})");
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.body.starts_with(
      "\"The recording folder is missing. Choose a folder that is still connected. "))
      << refused.body;
  EXPECT_EQ(library(), old_library);
  EXPECT_EQ(seen_.dispatches.size(), dispatched);

  // A poisoned library lock after the settings already name the new folder.
  poison(session_->library);
  // With the library lock poisoned, the settings already name the new folder when the command
  // fails. Nothing is dispatched.
  EXPECT_EQ(call("studio_catalog",
                 R"({"action":"settings_set","payload":{"folder":")" + wanted.string() + R"("}})"),
            error_answer("poisoned lock: another task failed inside"));
  EXPECT_EQ(settings().folder, wanted.string());
  EXPECT_EQ(seen_.dispatches.size(), dispatched);
}

}  // namespace
}  // namespace kestrova::studio
