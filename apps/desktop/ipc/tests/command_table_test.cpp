// The command table against the list of commands the front end calls, and the name lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc/command.hpp"

namespace kestrova::shell {
namespace {

// Every command name, in the table's order.
const std::vector<std::string_view> EXPECTED_NAMES = {
    "ui_build_error",
    "app_window_rendered",
    "take_media_url",
    "apply_shortcuts",
    "begin_desktop_auth",
    "update_feed",
    "update_status",
    "update_prefs",
    "set_update_prefs",
    "ack_quit",
    "finish_quit",
    "studio_picture",
    "save_studio_preset",
    "apply_studio_preset",
    "rename_studio_preset",
    "delete_studio_preset",
    "default_layout",
    "set_default_layout",
    "sync_saved_studio",
    "studio_catalog",
    "list_sources",
    "saved_preview_source",
    "set_window_name",
    "set_display_name",
    "set_source_pin",
    "window_thumbnail",
    "screen_capture_access",
    "request_screen_capture_access",
    "permission_status",
    "preview_gst_check",
    "preview_tools_check",
    "permission_request",
    "open_screen_recording_settings",
    "capture_support",
    "set_output_settings",
    "start_recording",
    "stop_recording",
    "switch_scene",
    "set_capture",
    "set_source",
    "set_preview_bubble",
    "preview_frame",
    "set_preview_presentation",
    "set_preview_match",
    "save_preview_still",
    "copy_still_image",
    "reveal_still",
    "set_preview_long_edge",
    "list_microphones",
    "cancel_preview",
    "take_over_preview",
    "restart_preview_now",
    "sync_external_preview",
    "remember_capture_display",
    "sync_camera_overlay",
    "set_camera",
    "selected_camera",
    "pin_camera",
    "set_camera_enabled",
    "list_cameras",
    "camera_bubble_frame",
    "camera_bubble",
    "set_camera_bubble",
    "remember_bubble_layouts",
    "set_remember_bubble_layouts",
    "layout_bubble_slots",
    "store_layout_bubble",
    "shape_settings",
    "set_shape_look",
    "review_take",
    "transcribe_take",
    "save_take_clips",
    "take_click_events",
    "take_motion_spec",
    "apply_take_zoom",
    "remove_take_zoom",
    "save_take_events",
    "take_duration_ms",
    "editor_take",
    "export_editor",
    "export_take",
    "start_iso_session",
    "set_program",
    "set_session_layout",
    "stop_iso_session",
    "session_people",
    "refresh_session_face",
    "studio_timeline",
    "studio_motion_spec",
    "studio_motion_apply",
    "studio_motion_contact",
    "studio_suggest_zooms",
    "studio_set_zoom",
    "studio_zoom_kind",
    "studio_set_zoom_length",
    "studio_set_selection_zoom_length",
    "studio_seed_bubble",
    "studio_split_bubble",
    "studio_reset_bubble",
    "studio_apply_bubble",
    "studio_set_bubble",
    "studio_span_poster",
    "studio_screen_frame",
    "studio_export_mix",
    "open_project_layout",
    "open_livekit_cli_docs",
    "create_livekit_ingress",
    "livekit_ingress_saved",
    "forget_saved_livekit_ingress",
    "reuse_livekit_ingress",
    "delete_livekit_ingress",
    "list_livekit_ingresses",
    "livekit_ingress_status",
    "start_stream",
    "test_stream",
    "list_stream_presets",
    "save_stream_preset",
    "remember_stream_test",
    "test_all_stream_presets",
    "stop_stream",
    "stream_stats",
    "stream_key_status",
    "list_categories",
    "save_category",
    "delete_category",
    "list_library",
    "ensure_library_thumbnails",
    "storage_status",
    "set_storage_folder",
    "choose_storage_folder",
    "reveal_recording_folder",
    "reveal_take",
    "copy_take_file",
    "set_cloud_storage",
    "copy_to_cloud",
    "publish_take",
    "publish_credential_status",
    "save_publish_credentials",
    "clear_publish_credential",
    "share_last",
};

// The rows whose kind must be Kind::Async. The kinds test checks every row against this set, so a
// row that changes kind must be added here or removed from here.
const std::set<std::string_view> ASYNC_NAMES = {"permission_request",
                                                "create_livekit_ingress",
                                                "livekit_ingress_saved",
                                                "reuse_livekit_ingress",
                                                "delete_livekit_ingress",
                                                "list_livekit_ingresses",
                                                "livekit_ingress_status",
                                                "ensure_library_thumbnails",
                                                "transcribe_take",
                                                "take_duration_ms",
                                                "editor_take",
                                                "update_feed"};

// The rows whose takes_app() must be true. "update_feed" is in this set and in ASYNC_NAMES too, so
// a row can be async and take the app handle at once.
const std::set<std::string_view> APP_HANDLE_NAMES = {"apply_shortcuts", "finish_quit", "start_stream",
                                                     "update_feed", "update_status"};

// The table's compile-time check refuses a route that reads or answers other than its row declares.
std::expected<std::string, std::string> text_op(std::string) {
  // Only the signature matters to the checks below: one owned std::string in, and text or a
  // failure sentence out.
  return "";
}
// Builds a probe row around text_op that varies only its arguments, its reply and whether it may
// fail. Each static_assert below then isolates one mismatch. The session flag stays NONE, which
// fits text_op because it takes no AppSession.
constexpr Command row_with(ArgList args, ReplySpec reply, bool can_fail) {
  return Command{"probe_row", args, reply, can_fail, SYNC, NONE, "probe", route<&text_op>()};
}
// The one accepted shape: a single required Text argument and a Text reply. FAILS fits text_op's
// std::expected result.
static_assert(route_matches(row_with({{"path", ArgType::Text}}, {ReplyKind::Text}, FAILS)));
// Refused: a U32 argument cannot feed the std::string parameter.
static_assert(!route_matches(row_with({{"path", ArgType::U32}}, {ReplyKind::Text}, FAILS)));
// Refused: an OPT argument would need a std::optional parameter, but text_op takes a plain
// std::string.
static_assert(!route_matches(row_with({{"path", ArgType::Text, OPT}}, {ReplyKind::Text}, FAILS)));
// Refused: the row declares two arguments for a function of one parameter.
static_assert(!route_matches(row_with({{"path", ArgType::Text}, {"more", ArgType::Text}}, {ReplyKind::Text},
                                      FAILS)));
// Refused: the row declares no argument, but the function has one parameter.
static_assert(!route_matches(row_with({}, {ReplyKind::Text}, FAILS)));
// Refused: an OptText reply does not match a plain std::string inside the std::expected.
static_assert(!route_matches(row_with({{"path", ArgType::Text}}, {ReplyKind::OptText}, FAILS)));
// Refused: ANSWERS declares a result that cannot fail, while text_op returns a std::expected that
// can carry a failure sentence.
static_assert(!route_matches(row_with({{"path", ArgType::Text}}, {ReplyKind::Text}, ANSWERS)));
// A route takes the session exactly when its row gives it; string_view and const-reference parameters read
// as their plain types.
std::expected<std::string, std::string> session_text_op(AppSession&, std::string_view) {
  return "";
}
// Every parameter here is borrowed or optional-wrapped. const std::string& reads as Text, an
// optional vector of strings as an optional TextList, and optional string_view as an optional
// Text. The accepted row below relies on this.
std::string borrowed_op(const std::string&, const std::optional<std::vector<std::string>>&,
                        std::optional<std::string_view>) {
  return "";
}
// Probe row for session_text_op, whose first parameter is AppSession&. Only the session flags
// vary, so the asserts show that SESSION must be given and that APP may be given alongside it.
constexpr Command session_row(std::uint8_t given) {
  return Command{"probe_row", {{"path", ArgType::Text}}, {ReplyKind::Text}, FAILS, SYNC, given, "probe",
                 route<&session_text_op>()};
}
static_assert(route_matches(session_row(SESSION)));
static_assert(route_matches(session_row(SESSION | APP)));
// Refused: the function takes a session but the row gives none.
static_assert(!route_matches(session_row(NONE)));
// Refused the other way: the row gives a session that text_op has no parameter for.
static_assert(!route_matches(Command{"probe_row", {{"path", ArgType::Text}}, {ReplyKind::Text}, FAILS, SYNC,
                                     SESSION, "probe", route<&text_op>()}));
// Accepted: const references and string_view count as their plain types, and the two OPT arguments
// match the optional parameters. ANSWERS fits the plain std::string result.
static_assert(route_matches(Command{"probe_row",
                                    {{"path", ArgType::Text}, {"ids", ArgType::TextList, OPT},
                                     {"name", ArgType::Text, OPT}},
                                    {ReplyKind::Text},
                                    ANSWERS,
                                    SYNC,
                                    NONE,
                                    "probe",
                                    route<&borrowed_op>()}));
// A minimal record whose json_name is "Spot". The record name written in a row's argument or reply
// is compared with this name.
struct Spot {
  std::uint32_t x = 0;
  static constexpr std::string_view json_name = "Spot";
  static constexpr auto json_fields() { return std::tuple{kestro::json::fields::required("x", &Spot::x)}; }
};
std::vector<Spot> spots_op(std::optional<Spot>) {
  return {};
}
// Accepted: the OPT Record argument and the RecordList reply both name "Spot", matching
// std::optional<Spot> in and std::vector<Spot> out.
static_assert(route_matches(Command{"probe_row",
                                    {{"spot", ArgType::Record, OPT, "Spot"}},
                                    {ReplyKind::RecordList, "Spot"},
                                    ANSWERS,
                                    SYNC,
                                    NONE,
                                    "",
                                    route<&spots_op>()}));
// Refused: the argument names "Place", though the parameter's record is Spot.
static_assert(!route_matches(Command{"probe_row",
                                     {{"spot", ArgType::Record, OPT, "Place"}},
                                     {ReplyKind::RecordList, "Spot"},
                                     ANSWERS,
                                     SYNC,
                                     NONE,
                                     "",
                                     route<&spots_op>()}));
// Refused: the reply names "Place", though the element type of the result is Spot.
static_assert(!route_matches(Command{"probe_row",
                                     {{"spot", ArgType::Record, OPT, "Spot"}},
                                     {ReplyKind::RecordList, "Place"},
                                     ANSWERS,
                                     SYNC,
                                     NONE,
                                     "",
                                     route<&spots_op>()}));

// Compares the names and their order with EXPECTED_NAMES. Adding, removing, renaming or reordering
// a row fails here until the list is updated.
TEST(CommandTable, NamesAreTheFrontEndsCommands) {
  std::vector<std::string_view> names;
  for (const Command& row : command_table()) names.push_back(row.name);
  EXPECT_EQ(names, EXPECTED_NAMES);
}

// Checks each row's kind and app-handle flag against the two sets, then pins four totals: 128 sync
// rows, 62 that take the session, 53 without arguments and 182 arguments in all. Any row edit that
// shifts one of these numbers must update it here.
TEST(CommandTable, KindsAndWhatEachRowIsGiven) {
  std::size_t sync = 0;
  std::size_t session = 0;
  std::size_t no_args = 0;
  std::size_t args = 0;
  for (const Command& row : command_table()) {
    // A row must be async exactly when its name is in ASYNC_NAMES. The row name is streamed so
    // that a failure says which row.
    EXPECT_EQ(row.kind == Kind::Async, ASYNC_NAMES.contains(row.name)) << row.name;
    EXPECT_EQ(row.takes_app(), APP_HANDLE_NAMES.contains(row.name)) << row.name;
    sync += row.kind == Kind::Sync;
    session += row.takes_session();
    no_args += row.args.size() == 0;
    // Adds the row's argument count rather than one, so this sums the arguments across all rows.
    args += row.args.size();
    for (const ArgSpec& arg : row.args.view()) {
      // camelCase keys: no underscore, starting with a lower-case letter.
      EXPECT_TRUE(arg.key.find('_') == std::string_view::npos && arg.key[0] >= 'a' && arg.key[0] <= 'z')
          << row.name << " " << arg.key;
    }
  }
  EXPECT_EQ(sync, 128u);
  EXPECT_EQ(session, 62u);
  EXPECT_EQ(no_args, 53u);
  EXPECT_EQ(args, 182u);
}

// Pins that the key "cameraBIndex" is read as I32 by set_program's second argument and as U32 by
// start_iso_session's eighth. A key therefore does not fix its type across rows. The indexes are
// positional and shift if a row's arguments are reordered.
TEST(CommandTable, ArgumentsWhoseTypesDifferBetweenRows) {
  // The same key, read with a different type by two commands.
  const Command* program = find_command("set_program");
  const Command* iso = find_command("start_iso_session");
  const Command* edge = find_command("set_preview_long_edge");
  // ASSERT stops the test before any null pointer is dereferenced, should a name not be found.
  ASSERT_TRUE(program && iso && edge);
  EXPECT_EQ(program->args[1].key, "cameraBIndex");
  EXPECT_EQ(program->args[1].type, ArgType::I32);
  EXPECT_EQ(iso->args[7].key, "cameraBIndex");
  EXPECT_EQ(iso->args[7].type, ArgType::U32);
  // set_preview_long_edge mixes argument types within one row: a U32 first and an F64 third.
  EXPECT_EQ(edge->args[2].type, ArgType::F64);
  EXPECT_EQ(edge->args[0].type, ArgType::U32);
}

// Looks up each name through a fresh std::string copy, so a hit must come from comparing bytes
// rather than from sharing the table's storage. The result must be that very row, not merely one
// with an equal name.
TEST(CommandLookup, EveryNameFindsItsOwnRow) {
  for (const Command& row : command_table()) {
    const std::string copy(row.name);  // other bytes than the table's own
    const Command* found = find_command(copy);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found, &row);
  }
}

// For each name, builds near misses: a space before or after, the last byte dropped, "s" appended,
// a trailing NUL byte, the first letter upper-cased and the first underscore removed. For
// "ack_quit" these are "ack_quit ", " ack_quit", "ack_qui", "ack_quits", "ack_quit\0", "Ack_quit"
// and "ackquit".
TEST(CommandLookup, NearMissesAreUnknown) {
  for (const Command& row : command_table()) {
    const std::string name(row.name);
    std::vector<std::string> misses = {name + " ", " " + name, name.substr(0, name.size() - 1), name + "s",
                                       name + std::string(1, '\0')};
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    misses.push_back(upper);
    if (const auto underscore = name.find('_'); underscore != std::string::npos) {
      misses.push_back(std::string(name).erase(underscore, 1));
    }
    for (const std::string& miss : misses) {
      const Command* found = find_command(miss);
      // Dropping the last byte or adding "s" can meet another real name; nothing else can.
      if (found != nullptr) {
        // Comparing the found row's name with the miss itself proves the hit was an exact match on
        // another row. It was not the row the miss was derived from.
        EXPECT_EQ(found->name, miss);
      }
    }
  }
  // Uniform strings from empty up to 65536 bytes, none of them a row name, must all be unknown. On
  // failure only the length is printed, not the text.
  for (const std::string& name :
       {std::string(), std::string(8, 'a'), std::string(9, 'a'), std::string(26, 'x'), std::string(31, 'x'),
        std::string(32, 'z'), std::string(33, 'a'), std::string(1 << 16, 'a')}) {
    EXPECT_EQ(find_command(name), nullptr) << name.size();
  }
}

// Reports rather than asserts. It prints the rows whose routed() is false and records their count
// as the test property "waiting", so the test passes whatever that count is.
TEST(CommandTable, RowsStillWaitingForTheirOperation) {
  std::vector<std::string_view> waiting;
  for (const Command& row : command_table()) {
    if (!row.routed()) waiting.push_back(row.name);
  }
  std::cout << waiting.size() << " of " << command_table().size()
            << " rows still wait for their operation:\n";
  for (std::string_view name : waiting) std::cout << "  " << name << "\n";
  RecordProperty("waiting", static_cast<int>(waiting.size()));
}

}  // namespace
}  // namespace kestrova::shell
