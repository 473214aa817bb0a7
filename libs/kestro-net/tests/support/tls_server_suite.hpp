#pragma once
// A test suite served over HTTPS: one test CA made before the suite's first test and dropped after its last,
// and a server of the test's own, started by start_server() in the fixture's SetUp. `Suite` is the fixture
// itself, so each fixture has a CA of its own.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "http_test_server.hpp"

namespace kestro::testing {

template <class Suite>
class TlsServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ca = TestCa::create();
    ASSERT_TRUE(ca) << ca.error();
    ca_ = new TestCa(std::move(*ca));
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  // Starts server_ with the suite's CA; a failure fails the test (the caller returns on HasFatalFailure()).
  void start_server() {
    ASSERT_NE(ca_, nullptr) << "the suite's test CA was not made";
    auto server = HttpTestServer::start({.tls = ca_});
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
  }

  static inline TestCa* ca_ = nullptr;
  std::optional<HttpTestServer> server_;
};

}  // namespace kestro::testing
