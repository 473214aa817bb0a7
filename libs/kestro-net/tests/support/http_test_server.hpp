#pragma once
// Loopback HTTP and HTTPS servers for tests, with a private certificate authority.
//
//   auto ca = kestro::testing::TestCa::create();            // a CA and a certificate for 127.0.0.1
//   auto server = kestro::testing::HttpTestServer::start({.tls = &*ca});
//   server->set_routes(R"({"/latest.json": {"status": 200, "body": "{}"}})");
//   request.url = server->url("/latest.json");  request.ca_file = ca->ca_file();
//   ... server->requests()  // what the server received, in order
//
// The server is tests/support/http_test_server.py, run with python3; see its header for the route table.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::testing {

// A certificate authority made for one test (openssl), and a server certificate it signed for 127.0.0.1 and
// localhost. Everything lives in a private temporary folder.
class TestCa {
 public:
  static std::expected<TestCa, std::string> create();

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  explicit TestCa(kestro::sys::TempDir dir);
  kestro::sys::TempDir dir_;
  std::filesystem::path ca_file_, cert_file_, key_file_;
};

struct ReceivedRequest {
  std::string method;
  std::string path;             // the request target: path and query
  kestro::json::Value headers;  // names in lower case
  std::string body;             // the exact bytes
  std::optional<bool> oauth;    // for a route that names OAuth secrets: whether the signature checked out
};

class HttpTestServer {
 public:
  struct Options {
    const TestCa* tls = nullptr;  // HTTPS with the CA's server certificate; plain HTTP when null
    std::string routes = "{}";    // the route table's JSON text
  };
  static std::expected<HttpTestServer, std::string> start(const Options& options);

  HttpTestServer(HttpTestServer&&) noexcept = default;
  HttpTestServer& operator=(HttpTestServer&&) noexcept = default;
  ~HttpTestServer() = default;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path (or http:// without TLS).
  std::string url(std::string_view path) const;
  // Replaces the route table; the next request reads it.
  void set_routes(std::string_view json);
  // Every request received so far, in order.
  std::vector<ReceivedRequest> requests() const;

 private:
  HttpTestServer(kestro::sys::TempDir dir, kestro::sys::Child child, int port, bool tls);
  kestro::sys::TempDir dir_;  // destroyed after the child
  kestro::sys::Child child_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace kestro::testing
