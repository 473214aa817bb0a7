#pragma once
// A test suite that records for real: the X server and the sound server start once for the suite and stop
// after its last test. `Suite` is the fixture itself, so each fixture has servers of its own.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_servers.hpp"

namespace kestro::testing {

template <class Suite>
class RecordingSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto servers = RecordingServers::start();
    if (!servers) {
      setup_error_ = servers.error();
      return;
    }
    servers_ = new RecordingServers(std::move(*servers));
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  static inline RecordingServers* servers_ = nullptr;
  static inline std::string setup_error_;
};

}  // namespace kestro::testing
