#pragma once
// The live preview, still, external preview control and preview tools commands, run through the dispatcher's
// own path (argument reading, the command thread, the reply's JSON) by the command table's rows.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch_support.hpp"
#include "ipc/command.hpp"

namespace kestrova::shell::preview_testing {

// The commands of this area.
inline const std::vector<std::string_view>& preview_commands() {
  static const std::vector<std::string_view> names = {
      "preview_gst_check",        "preview_tools_check",   "preview_frame",
      "restart_preview_now",      "cancel_preview",        "take_over_preview",
      "set_preview_presentation", "set_preview_bubble",    "set_preview_long_edge",
      "save_preview_still",       "copy_still_image",      "reveal_still",
      "set_preview_match",        "sync_external_preview", "saved_preview_source",
  };
  return names;
}

// The table's row of `name`, when it is routed.
inline const Command* routed_row(std::string_view name) {
  const Command* row = find_command(name);
  return row != nullptr && row->routed() ? row : nullptr;
}

// Calls a command of this area against `session` through the dispatcher's path and waits for its answer.
inline Answer call_preview(AppSession& session, std::string_view name, std::string args_json = "") {
  const Command* row = routed_row(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  dispatch_testing::Captured captured;
  dispatch_row(session, *row, JsonArgs{std::move(args_json)}, captured.reply());
  auto got = captured.wait(std::chrono::seconds(30));
  if (!got) {
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  return got->answer;
}

}  // namespace kestrova::shell::preview_testing
