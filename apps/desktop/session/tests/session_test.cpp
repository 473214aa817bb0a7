// The session object: its initial values, the poisoned-lock policy of each user, the program's one
// registration, and routed session commands given the session they were dispatched against.

#include "session/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "dispatch_support.hpp"
#include "ipc/command.hpp"
#include "kestro/sys/temp.hpp"
#include "media_server/media_server.hpp"

namespace kestrova::session {
namespace {

using testing::call;
using testing::error_answer;

// Builds a session whose state carries the "side_by_side" layout, so the tests can check that the
// constructor keeps the state it is given. By default the library is "/srv/takes" and no layout
// has been acknowledged.
std::unique_ptr<AppSession> make_session(std::filesystem::path library = "/srv/takes",
                                         std::optional<std::uint64_t> layout_seen = std::nullopt) {
  session::SessionState state;
  state.layout = kestro::protocol::layout_named("side_by_side");
  return std::make_unique<AppSession>(state, std::move(library), layout_seen);
}

// Fails inside a held lock of `field`, the way a fault in an operation does, and marks it poisoned.
template <class T>
void fail_inside(Guarded<T>& field) {
  // The throw leaves the scope while `locked` is alive, so the guard is released during unwinding;
  // the assertion below checks that this marks the field poisoned.
  try {
    auto locked = field.lock_ignoring_poison();
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // An ASSERT in a void helper only returns from the helper; the failure is still recorded and the
  // calling test goes on.
  ASSERT_TRUE(field.is_poisoned());
}

// Checks each value the constructor sets: the layout from the state, the library, the acknowledged
// layout 7, every slot Idle and empty with generation 0, the preview edge, the flags all false,
// and a centered crop.
TEST(AppSession, InitialValues) {
  const auto session = make_session("/srv/takes", 7);
  EXPECT_EQ(session->state.lock_ignoring_poison()->layout.text, "side_by_side");
  EXPECT_EQ(*session->library.lock_ignoring_poison(), "/srv/takes");
  EXPECT_EQ(*session->preview.layout_seen.lock_ignoring_poison(), 7u);
  EXPECT_EQ(session->recording.live_take.lock_ignoring_poison()->phase(), app::SlotPhase::Idle);
  EXPECT_EQ(session->recording.live_take.lock_ignoring_poison()->payload(), nullptr);
  EXPECT_EQ(session->streaming.live_stream.lock_ignoring_poison()->phase(), app::SlotPhase::Idle);
  EXPECT_EQ(*session->preview.live.lock_ignoring_poison(), nullptr);
  EXPECT_EQ(session->iso.slot.lock_ignoring_poison()->phase(), app::SlotPhase::Idle);
  EXPECT_EQ(*session->iso.open_project.lock_ignoring_poison(), std::nullopt);
  EXPECT_EQ(*session->preview.pending_named_preview.lock_ignoring_poison(), std::nullopt);
  EXPECT_FALSE(*session->preview.pending_start_toast.lock_ignoring_poison());
  EXPECT_EQ(session->recording.live_take.lock_ignoring_poison()->generation(), 0u);
  EXPECT_EQ(session->preview.edge.load(), 960u);
  EXPECT_FALSE(session->preview.wanted.load());
  EXPECT_FALSE(session->preview.bubble.load());
  // presentation_now collects the preview's display choices into one value; a fresh session has
  // every flag false.
  const session::PreviewPresentation shown = session->preview.presentation_now();
  for (const bool flag : {shown.studio, shown.fill, shown.stretch, shown.vertical, shown.set})
    EXPECT_FALSE(flag);
  EXPECT_EQ(shown.crop, session::CROP_CENTER);
}

// lock_field is the default policy: before poisoning it returns the guard, and afterwards it
// returns the refusal sentence instead.
TEST(AppSessionPoison, DefaultPolicyRefusesWithTheSentence) {
  auto session = make_session();
  EXPECT_TRUE(lock_field(session->state).has_value());
  fail_inside(session->state);
  const auto locked = lock_field(session->state);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "poisoned lock: another task failed inside");
}

// library_of reads through poisoning, so the path stays available after a fault.
TEST(AppSessionPoison, LibraryIsReadAllTheSame) {
  auto session = make_session("/srv/takes");
  fail_inside(session->library);
  EXPECT_EQ(library_of(*session), "/srv/takes");
}

// note_layout_seen skips a poisoned field without an error: with 4 recorded and the field
// poisoned, noting 5 leaves 4.
TEST(AppSessionPoison, LayoutAcknowledgementAndPendingClearsSkipSilently) {
  auto session = make_session("/l", 3);
  note_layout_seen(*session, 4);
  EXPECT_EQ(*session->preview.layout_seen.lock_ignoring_poison(), 4u);
  fail_inside(session->preview.layout_seen);
  note_layout_seen(*session, 5);
  EXPECT_EQ(*session->preview.layout_seen.lock_ignoring_poison(), 4u);

  *session->preview.pending_named_preview.lock_ignoring_poison() =
      session::PreviewChoice{kestro::protocol::SourceKind::Window, 9};
  *session->preview.pending_start_toast.lock_ignoring_poison() = true;
  fail_inside(session->preview.pending_named_preview);
  // clear_pending_preview clears each field independently, so a poisoned field does not stop the
  // other from being cleared.
  clear_pending_preview(*session);
  // The poisoned one keeps its value; the other is still cleared.
  EXPECT_EQ(*session->preview.pending_named_preview.lock_ignoring_poison(),
            (session::PreviewChoice{kestro::protocol::SourceKind::Window, 9}));
  EXPECT_FALSE(*session->preview.pending_start_toast.lock_ignoring_poison());
}

// take_preview moves the preview out of its slot and leaves it null; on a poisoned slot it returns
// null and leaves the preview where it is.
TEST(AppSessionPoison, StoppingThePreviewSkipsAPoisonedSlot) {
  auto session = make_session();
  // Any object stands in for the running preview: only the slot's handling is under test.
  auto preview = std::shared_ptr<kestro::capture::LivePreview>(
      std::make_shared<int>(1), reinterpret_cast<kestro::capture::LivePreview*>(0x1));
  *session->preview.live.lock_ignoring_poison() = preview;
  EXPECT_EQ(take_preview(*session), preview);
  EXPECT_EQ(*session->preview.live.lock_ignoring_poison(), nullptr);

  *session->preview.live.lock_ignoring_poison() = preview;
  fail_inside(session->preview.live);
  EXPECT_EQ(take_preview(*session), nullptr);
  EXPECT_EQ(*session->preview.live.lock_ignoring_poison(), preview);
}

// Locked exactly when the take is recording or the iso slot holds a session, where a poisoned lock
// reads as false for its own part. So recording with a poisoned state still locks through a held
// iso session, but with the iso slot also poisoned it does not.
TEST(AppSessionPoison, SourceLockedReadsAPoisonedStateAsNotRecording) {
  auto iso = std::shared_ptr<kestro::capture::IsoSession>(
      std::make_shared<int>(1), reinterpret_cast<kestro::capture::IsoSession*>(0x1));
  struct Case {
    bool recording;
    bool state_poisoned;
    bool iso_held;
    bool iso_poisoned;
    bool locked;
  };
  const Case cases[] = {
      {false, false, false, false, false}, {true, false, false, false, true},
      {false, false, true, false, true},   {true, true, false, false, false},
      {true, true, true, false, true},     {false, false, true, true, false},
      {true, true, true, true, false},
  };
  // A fresh session for each case keeps one case's poisoning from carrying into the next.
  for (const Case& c : cases) {
    auto session = make_session();
    // The Start step moves the live take out of Idle, which counts as recording.
    if (c.recording) session->recording.live_take.lock_ignoring_poison()->step(app::SlotStep::Start);
    if (c.iso_held) testing::hold_in_slot(*session->iso.slot.lock_ignoring_poison(), iso);
    if (c.state_poisoned) fail_inside(session->state);
    if (c.iso_poisoned) fail_inside(session->iso.slot);
    // Printing the four flags on failure identifies which case failed.
    EXPECT_EQ(source_locked(*session), c.locked)
        << c.recording << c.state_poisoned << c.iso_held << c.iso_poisoned;
  }
}

// Death and exit tests here re-run the test binary for the one test, so each starts in a process in which no
// session was registered (only the program registers one).
class SessionRegistration : public ::testing::Test {
 protected:
  // Set before each test of the fixture, so every EXPECT_DEATH and EXPECT_EXIT below uses the
  // re-running style.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first registration succeeds because the child starts with none; the second must stop the
// program with output that contains "registered twice".
TEST_F(SessionRegistration, SecondRegistrationStopsTheProgram) {
  EXPECT_DEATH(
      {
        register_session(make_session());
        register_session(make_session());
      },
      "registered twice");
}

// The exit code is 0 only if nothing was registered beforehand, register_session hands back the
// very object it was given, and registered_session then returns it. The empty matcher accepts any
// output.
TEST_F(SessionRegistration, EveryUserGetsTheOneObject) {
  EXPECT_EXIT(
      {
        const bool none_before = registered_session() == nullptr;
        auto owned = make_session();
        AppSession* raw = owned.get();
        AppSession& registered = register_session(std::move(owned));
        std::exit(none_before && &registered == raw && registered_session() == raw ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two sessions with different libraries show that each command resolves paths against the library
// of the session passed to it.
TEST(SessionCommands, LibraryCommandsUseTheLibraryOfTheSessionTheyAreGiven) {
  auto library = kestro::sys::TempDir::create();
  ASSERT_TRUE(library);
  const auto take = library->path() / "take one.mp4";
  // Not a real video: take_media_url issues the URL from the file's place in the library, not from
  // its contents.
  std::ofstream(take) << "not really a video";
  const auto session = std::shared_ptr<AppSession>(make_session(library->path()));
  const auto elsewhere = std::shared_ptr<AppSession>(make_session("/srv/takes"));

  // The answer is a JSON string holding a loopback http URL, with the space in the name
  // percent-encoded as %20.
  const Answer ok = call(*session, "take_media_url", R"({"path":")" + take.string() + R"("})");
  EXPECT_TRUE(ok.ok && ok.body.starts_with("\"http://127.0.0.1:") && ok.body.ends_with("take%20one.mp4\""))
      << ok.body;
  // The same absolute path is refused by a session whose library is elsewhere.
  EXPECT_EQ(call(*elsewhere, "take_media_url", R"({"path":")" + take.string() + R"("})"),
            error_answer(std::string(media_server::kTakeCannotPlay)));
  // A path outside the library is refused even though it ends in .mp4.
  EXPECT_EQ(call(*session, "take_media_url", R"({"path":"/etc/passwd.mp4"})"),
            error_answer(std::string(media_server::kTakeCannotPlay)));

  // With no categories.json the list is empty. Once the file exists, its array comes back
  // unchanged, whether or not "[]" is passed as the argument.
  EXPECT_EQ(call(*session, "list_categories"), testing::ok_answer("[]"));
  std::ofstream(library->path() / "categories.json") << R"([{"id":"cat-1","name":"Demos"}])";
  EXPECT_EQ(call(*session, "list_categories", "[]"),
            testing::ok_answer(R"([{"id":"cat-1","name":"Demos"}])"));
  // The other session's library has no categories file, so its list stays empty.
  EXPECT_EQ(call(*elsewhere, "list_categories"), testing::ok_answer("[]"));
}

}  // namespace
}  // namespace kestrova::session
