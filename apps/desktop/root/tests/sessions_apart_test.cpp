// Two sessions in one process keep their own deep links, updates and take media server: what one is given or
// has made, the other does not see.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ipc/reply.hpp"
#include "kestro/sys/temp.hpp"
#include "media_server/media_server.hpp"
#include "session/session.hpp"
#include "session_support.hpp"
#include "system/deep_link.hpp"
#include "system/update_commands.hpp"
#include "system/updater.hpp"

namespace kestrova::root {
namespace {

using namespace std::chrono_literals;

// The answer of one "plugin:updater|…" call on `session`.
std::string updater_answer(AppSession& session, std::string_view name, std::string args) {
  // The promise sits behind a shared_ptr that the reply lambda captures by value, so it stays
  // alive even when the answer arrives after this function has given up and returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ipc::Reply reply = [promise](Answer a) { promise->set_value(std::move(a)); };
  // The updater call must be accepted here; its answer arrives later, through `reply`.
  EXPECT_TRUE(system::updater_call(session, name, std::move(args), reply));
  // A wait that runs out gives a fixed text instead of hanging, so the test's comparisons fail
  // plainly.
  if (future.wait_for(60s) != std::future_status::ready) return "no answer in time";
  return future.get().body;
}

// Each case builds two fresh sessions on one folder and acts on the first only. It then reads the
// same view from both sessions; the two readings must differ. When the second's reading is known
// beforehand, it must equal that value.
TEST(SessionsApart, WhatOneSessionHoldsTheOtherDoesNotSee) {
  auto dir = kestro::sys::TempDir::create();
  ASSERT_TRUE(dir);
  const std::filesystem::path take = dir->path() / "take.mp4";
  // A small file on disk, for the take media server case to ask about.
  std::ofstream(take) << "frames";

  struct Case {
    const char* name;
    // Done on the first session only.
    std::function<void(AppSession&)> give_first;
    // What a session shows of it.
    std::function<std::string(AppSession&)> seen;
    // What the second shows, when it is known beforehand.
    std::optional<std::string> second_sees;
  };
  const Case cases[] = {
      {"a deep-link handler: the other session's links wait for a handler of its own",
       [](AppSession& s) { system::set_deep_link_handler(s, [](const kestro::json::Value&) {}); },
       [](AppSession& s) {
         // Both sessions get the same link. Only the first has a handler, so the second keeps the
         // link waiting and reads "1".
         system::deliver_deep_links(s, {"reelharbor://auth?state=a&token=b"});
         return std::to_string(s.links.inbox.lock_ignoring_poison()->waiting.size());
       },
       "1"},
      {"an update the updater found",
       [](AppSession& s) {
         auto found = s.updates.found.lock_ignoring_poison();
         // Only the first session gets a pending update. The second, asked to install id 1,
         // answers that the update is not known.
         found->pending[found->next_id++] = std::make_shared<session::PendingUpdate>();
       },
       [](AppSession& s) { return updater_answer(s, "plugin:updater|install", R"({"id": 1})"); },
       R"("that update is not known; check for updates again")"},
      {"where the update check looks",
       [](AppSession& s) {
         kestro::engine::update::CheckSettings settings;
         // Only the first session's first feed moves; the second keeps the default first feed.
         settings.feeds = {"https://127.0.0.1:1/a.json", "", ""};
         system::set_update_check_settings(s, settings);
       },
       [](AppSession& s) { return system::update_check_settings(s).feeds[0]; },
       kestro::engine::update::CheckSettings{}.feeds[0]},
      {"the take media server and its token", [](AppSession&) {},
       [&](AppSession& s) {
         // A failed address reads as "" for both sessions, so the inequality check fails too.
         // Otherwise, the text before "&path=" (the whole text when it is absent) carries each
         // server's address and token.
         const auto address = media_server::take_media_url(s, take.string());
         EXPECT_TRUE(address) << address.error();
         return address.value_or("").substr(0, address.value_or("").find("&path="));
       },
       std::nullopt},
  };
  // Fresh sessions for every case, so what one case gave cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = testing::fresh_session(dir->path());
    const auto second = testing::fresh_session(dir->path());
    c.give_first(*first);
    const std::string first_sees = c.seen(*first);
    const std::string second_sees = c.seen(*second);
    EXPECT_NE(first_sees, second_sees);
    if (c.second_sees) {
      EXPECT_EQ(second_sees, *c.second_sees);
    }
  }
}

}  // namespace
}  // namespace kestrova::root
