#pragma once
// The routes of the live preview, still, external preview control and preview tools commands, checked against
// the command table's rows and run through the dispatcher's own path (argument reading, the command thread,
// the reply's JSON) by rows that carry them.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../preview_handlers.hpp"
#include "dispatch_support.hpp"
#include "kestrova/shell/command.hpp"

namespace kestrova::shell::preview_testing {

// Each command of this area with the route the table is to carry.
inline const std::vector<std::pair<std::string_view, Route>>& preview_routes() {
  static const std::vector<std::pair<std::string_view, Route>> routes = {
      {"preview_gst_check", route<&cmd_preview_gst_check>()},
      {"preview_tools_check", route<&cmd_preview_tools_check>()},
      {"preview_frame", route<&cmd_preview_frame>()},
      {"restart_preview_now", route<&cmd_restart_preview_now>()},
      {"cancel_preview", route<&cmd_cancel_preview>()},
      {"take_over_preview", route<&cmd_take_over_preview>()},
      {"set_preview_presentation", route<&cmd_set_preview_presentation>()},
      {"set_preview_bubble", route<&cmd_set_preview_bubble>()},
      {"set_preview_long_edge", route<&cmd_set_preview_long_edge>()},
      {"save_preview_still", route<&cmd_save_preview_still>()},
      {"copy_still_image", route<&cmd_copy_still_image>()},
      {"reveal_still", route<&cmd_reveal_still>()},
      {"set_preview_match", route<&cmd_set_preview_match>()},
      {"sync_external_preview", route<&cmd_sync_external_preview>()},
      {"saved_preview_source", route<&cmd_saved_preview_source>()},
  };
  return routes;
}

// The table's row of `name` carrying this area's route (the row as the table has it once routed). Rows live
// for the process: the dispatcher may still hold one after the answer.
inline const Command* routed_row(std::string_view name) {
  static std::mutex mutex;
  static std::deque<Command> rows;
  const Command* table_row = find_command(name);
  if (table_row == nullptr) return nullptr;
  for (const auto& [route_name, route] : preview_routes()) {
    if (route_name != name) continue;
    std::lock_guard lock(mutex);
    return &rows.emplace_back(table_row->name, table_row->args, table_row->reply, table_row->can_fail,
                              table_row->kind, table_row->needs, table_row->operation, route);
  }
  return nullptr;
}

// Calls a command of this area through the dispatcher's path and waits for its answer.
inline Answer call_preview(std::string_view name, std::string args_json = "") {
  const Command* row = routed_row(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  dispatch_testing::Captured captured;
  dispatch_row(*row, JsonArgs{std::move(args_json)}, captured.reply());
  auto got = captured.wait(std::chrono::seconds(30));
  if (!got) {
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  return got->answer;
}

}  // namespace kestrova::shell::preview_testing
