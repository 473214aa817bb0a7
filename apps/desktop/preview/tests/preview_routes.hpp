#pragma once
// The live preview, still, external preview control and preview tools commands, run through the dispatcher's
// own path (argument reading, the command thread, the reply's JSON) by the command table's rows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch_support.hpp"
#include "ipc/command.hpp"

namespace kestrova::preview::preview_testing {

// Calls a command of this area against `session` through the dispatcher's path and waits for its answer.
inline Answer call_preview(AppSession& session, std::string_view name, std::string args_json = "",
                           std::chrono::milliseconds within = std::chrono::seconds(30)) {
  const ipc::Command* row = ipc::find_command(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  testing::Captured captured;
  ipc::dispatch_row(session, *row, ipc::JsonArgs{std::move(args_json)}, captured.reply());
  auto got = captured.wait(within);
  if (!got) {
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  return got->answer;
}

}  // namespace kestrova::preview::preview_testing
