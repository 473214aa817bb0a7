// Links handed between launches over a private D-Bus session bus: a second launch with a sign-in link gives
// it to the running process, which exchanges the token (against a loopback service) and tells the front end
// once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "desktop_support.hpp"
#include "http_test_server.hpp"
#include "kestro/sys/process.hpp"
#include "system/deep_link.hpp"
#include "system/desktop_auth.hpp"
#include "system/desktop_login.hpp"

namespace kestrova::system {
namespace {

using namespace std::chrono_literals;
using testing::CaughtEvent;
using testing::EventCatcher;

// `dbus-daemon --session` of its own, stopped with the object.
class PrivateBus {
 public:
  static std::expected<PrivateBus, std::string> start() {
    struct Slot {
      std::mutex mutex;
      std::condition_variable cv;
      std::string address;
    };
    auto slot = std::make_shared<Slot>();
    kestro::sys::ProcessSpec spec;
    spec.program = "dbus-daemon";
    spec.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    spec.on_out = kestro::sys::OutputHandler::lines([slot](std::string_view line) {
      std::lock_guard lock(slot->mutex);
      if (slot->address.empty()) slot->address = std::string(line);
      slot->cv.notify_all();
    });
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return std::unexpected("dbus-daemon could not start: " + child.error().message());
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, 10s, [&] { return !slot->address.empty(); })) {
      return std::unexpected(std::string("dbus-daemon printed no address"));
    }
    return PrivateBus(std::move(*child), slot->address);
  }
  const std::string& address() const { return address_; }

 private:
  PrivateBus(kestro::sys::Child child, std::string address)
      : child_(std::move(child)), address_(std::move(address)) {}
  kestro::sys::Child child_;
  std::string address_;
};

// Writes down each delivery of a session's deep-link handler, as the JSON text of its links. Outlives the
// session it handles for.
class DeliveryLog {
 public:
  void handle(AppSession& session) {
    set_deep_link_handler(session, [this](const kestro::json::Value& links) {
      std::lock_guard lock(mutex_);
      delivered_.push_back(kestro::json::to_string(links));
      cv_.notify_all();
    });
  }
  // The deliveries once there are `count`, or those there are after 5 seconds.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 5s, [&] { return delivered_.size() >= count; });
    return delivered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> delivered_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }

  // A second launch of the program with `args`: its exit code (0 handed off, 3 became the running process).
  int launch(const std::vector<std::string>& args) {
    kestro::sys::ProcessSpec spec;
    spec.program = KESTROVA_LINK_LAUNCH;
    spec.args = args;
    spec.env_set = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    auto out = kestro::sys::run(spec, 30s);
    EXPECT_TRUE(out) << out.error().message();
    if (!out || out->timed_out) return -1;
    return out->status.code;
  }

  std::optional<PrivateBus> bus_;
  kestro::sys::ScopedEnv env_;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsSignInLinkToTheRunningProcess) {
  testing::TempHome home;
  testing::FakeXdgOpen xdg;
  EventCatcher events;
  auto service_api = kestro::testing::HttpTestServer::start(
      {.routes = R"({"/api/auth/desktop-exchange": {"body": "{\"token\": \"session-1\"}"}})"});
  ASSERT_TRUE(service_api) << service_api.error();

  auto service = LinkService::start(bus_->address());
  ASSERT_TRUE(service) << service.error().text;
  const auto session = testing::fresh_session();
  (*service)->deliver_to(*session);
  register_desktop_auth(*session);
  ASSERT_TRUE(begin_desktop_auth(*session, service_api->url("/")));
  const auto opened = xdg.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string state = opened[0].substr(opened[0].find("state=") + 6);
  const std::string link = fmt::format("reelharbor://auth?state={}&token=desk-42", state);

  EXPECT_EQ(launch({"--some-flag", link}), 0);
  EXPECT_EQ(events.wait_for(1), (std::vector<CaughtEvent>{{"desktop-auth", R"("desk-42")"}}));
  // The running process exchanged the token with the service it signed in to.
  const auto seen = service_api->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"token":"desk-42"})");
  EXPECT_EQ(cached_share_session(service_api->url(""), "desk-42"), "session-1");

  // The same link again is handed over too, but its state has been used: no second event.
  EXPECT_EQ(launch({link}), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(SingleInstance, TheFirstLaunchServesAndASecondServiceIsRefused) {
  // Nobody serves links yet: the launch becomes the running process (and here, exits).
  EXPECT_EQ(launch({"reelharbor://auth?state=a&token=b"}), 3);

  auto first = LinkService::start(bus_->address());
  ASSERT_TRUE(first) << first.error().text;
  auto second = LinkService::start(bus_->address());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().refusal, LinkService::Refusal::NameTaken);

  // Links of a launch arrive in order, as one delivery, whatever else is on its command line.
  DeliveryLog log;
  const auto session = testing::fresh_session();
  (*first)->deliver_to(*session);
  log.handle(*session);
  EXPECT_EQ(launch({"reelharbor://one", "--flag", "REELHARBOR://two", "https://not-ours"}), 0);
  // A launch without links has nothing to hand over: it goes on as usual.
  EXPECT_EQ(launch({"--flag"}), 3);
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{R"(["reelharbor://one","REELHARBOR://two"])"}));

  // Once the service is gone, the name is free again.
  first->reset();
  auto again = LinkService::start(bus_->address());
  EXPECT_TRUE(again) << again.error().text;
}

TEST_F(SingleInstance, LinksThatComeBeforeTheSessionWaitInTheService) {
  auto service = LinkService::start(bus_->address());
  ASSERT_TRUE(service) << service.error().text;
  EXPECT_EQ(launch({"reelharbor://early"}), 0);

  DeliveryLog log;
  const auto session = testing::fresh_session();
  (*service)->deliver_to(*session);
  log.handle(*session);
  // The late launch waits for the early delivery: links that waited go on the pool, later ones straight on.
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  EXPECT_EQ(launch({"reelharbor://late"}), 0);
  EXPECT_EQ(log.wait_for(2),
            (std::vector<std::string>{R"(["reelharbor://early"])", R"(["reelharbor://late"])"}));
}

TEST(DeepLinks, LinksWaitForTheHandler) {
  DeliveryLog log;
  const auto session = testing::fresh_session();
  deliver_deep_links(*session, {"reelharbor://first"});
  deliver_deep_links(*session, {"reelharbor://second", "reelharbor://third"});
  log.handle(*session);
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{R"(["reelharbor://first"])",
                                                       R"(["reelharbor://second","reelharbor://third"])"}));
}

}  // namespace
}  // namespace kestrova::system
