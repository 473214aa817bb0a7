// The ScreenCast negotiation against the real portal stack (headless sway, PipeWire, WirePlumber,
// xdg-desktop-portal with its wlr backend) on a private bus, started and stopped by each test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "kestro/capture/portal.hpp"
#include "kestro/sys/env.hpp"
#include "portal_stack.hpp"

namespace {

using namespace kestro::capture;
using kestro::testing::PortalStack;

class RealPortal : public ::testing::Test {
 protected:
  void start(PortalStack::Options options = {}) {
    auto stack = PortalStack::start(options);
    ASSERT_TRUE(stack.has_value()) << stack.error();
    stack_ = std::move(*stack);
    for (const auto& [name, value] : stack_->client_env()) env_.set(name, value);
    env_.unset("DISPLAY").unset("KESTROVA_PORTAL_NODE");
  }
  void TearDown() override { stack_.reset(); }

  std::unique_ptr<PortalStack> stack_;
  kestro::sys::ScopedEnv env_;
};

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST_F(RealPortal, GrantsTheOutputsNodeAndRemote) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto grant = open_xdg_portal_screencast(true, {}, std::nullopt);
  ASSERT_TRUE(grant.has_value()) << grant.error().to_string() << "\n" << stack_->log_tail("portal-wlr");
  EXPECT_FALSE(grant->node.empty());
  EXPECT_TRUE(
      std::all_of(grant->node.begin(), grant->node.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_NE(grant->connection, nullptr);
  EXPECT_TRUE(is_socket(grant->pipewire_fd));
}

TEST_F(RealPortal, FiftyNegotiationsInARowLoseNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 50; ++i) {
    auto grant = open_xdg_portal_screencast(i % 2 == 0, {}, std::nullopt);
    ASSERT_TRUE(grant.has_value()) << "negotiation " << i << ": " << grant.error().to_string();
    EXPECT_TRUE(is_socket(grant->pipewire_fd)) << i;
  }
}

TEST_F(RealPortal, BackendWithoutThePreloadRefusesStart) {
  PortalStack::Options options;
  options.preload = false;
  ASSERT_NO_FATAL_FAILURE(start(options));
  auto grant = open_xdg_portal_screencast(true, {}, std::nullopt);
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(
      grant.error().to_string(),
      "capture failed: ScreenCast Start response had no streams. SelectSources and Start did not grant a "
      "PipeWire node.");
}

}  // namespace
