#include "http_test_server.hpp"

#include "kestro/net/crypto.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kestro/json/record.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

// Runs openssl with a 30 second limit. The error names the subcommand (args.front(), so args must
// not be empty), the exit status and openssl's error output.
std::expected<void, std::string> run_openssl(const std::vector<std::string>& args) {
  kestro::sys::ProcessSpec spec;
  spec.program = "openssl";
  spec.args = args;
  auto out = kestro::sys::run(spec, 30s);
  if (!out) return std::unexpected("openssl could not start: " + out.error().message());
  if (!out->status.success()) {
    return std::unexpected(
        fmt::format("openssl {} failed ({}): {}", args.front(), out->status.describe(), out->err));
  }
  return {};
}

}  // namespace

// The three file paths are built from dir_, which is declared first in the class and so is
// initialised before them.
TestCa::TestCa(kestro::sys::TempDir dir)
    : dir_(std::move(dir)),
      ca_file_(dir_.path() / "ca.pem"),
      cert_file_(dir_.path() / "server.pem"),
      key_file_(dir_.path() / "server.key") {}

std::expected<TestCa, std::string> TestCa::create() {
  auto dir = kestro::sys::TempDir::create({}, "kestro-ca-");
  if (!dir) return std::unexpected("no temporary folder: " + dir.error().message());
  TestCa ca(std::move(*dir));
  const auto d = ca.dir();
  const std::string ca_key = (d / "ca.key").string();
  const std::string csr = (d / "server.csr").string();
  const std::string ext = (d / "server.ext").string();
  if (auto w = kestro::sys::write_file_atomic(
          ext,
          "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
          "extendedKeyUsage=serverAuth\n");
      !w) {
    return std::unexpected("could not write the extension file");
  }
  // The order is required: first a self-signed P-256 CA certificate, then the server key and its
  // signing request, then the CA signs that request with the extension file. -nodes leaves both
  // keys unencrypted, and both certificates last 2 days.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
       "-subj", "/CN=Kestrova Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca_key, "-out", ca.ca_file_.string()},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
       "-keyout", ca.key_file_.string(), "-out", csr},
      {"x509", "-req", "-in", csr, "-CA", ca.ca_file_.string(), "-CAkey", ca_key, "-CAcreateserial", "-days",
       "2", "-extfile", ext, "-out", ca.cert_file_.string()},
  };
  // Stops at the first step that fails and returns its message.
  for (const auto& step : steps) {
    if (auto ran = run_openssl(step); !ran) return std::unexpected(ran.error());
  }
  return ca;
}

HttpTestServer::HttpTestServer(kestro::sys::TempDir dir, kestro::sys::Child child, int port, bool tls)
    : dir_(std::move(dir)), child_(std::move(child)), port_(port), tls_(tls) {}

std::expected<HttpTestServer, std::string> HttpTestServer::start(const Options& options) {
  auto dir = kestro::sys::TempDir::create({}, "kestro-http-");
  if (!dir) return std::unexpected("no temporary folder: " + dir.error().message());
  const auto routes = dir->path() / "routes.json";
  const auto log = dir->path() / "requests.log";
  // routes.json starts with options.routes and requests.log starts empty.
  if (!kestro::sys::write_file_atomic(routes, options.routes) || !kestro::sys::write_file_atomic(log, "")) {
    return std::unexpected(std::string("could not write the server's files"));
  }

  // Shared between start() and the output callback. The callback captures the shared_ptr, so the
  // slot stays valid for as long as the callback is kept, even after start() returns.
  struct PortSlot {
    std::mutex mutex;
    std::condition_variable cv;
    int port = 0;
  };
  auto slot = std::make_shared<PortSlot>();

  kestro::sys::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {KESTRO_HTTP_TEST_SERVER_SCRIPT, "--routes", routes.string(), "--log", log.string()};
  // With a CA the script is given its server certificate and key, and tls_ later makes url() use
  // https.
  if (options.tls != nullptr) {
    spec.args.insert(spec.args.end(), {"--cert", options.tls->cert_file().string(), "--key",
                                       options.tls->key_file().string()});
  }
  spec.stop_grace = 2000ms;
  spec.on_out = kestro::sys::OutputHandler::lines([slot](std::string_view line) {
    // Only a line such as "PORT 8443" is used: the text after the 5-character prefix is parsed as
    // the port. Other output is ignored.
    if (!line.starts_with("PORT ")) return;
    std::lock_guard lock(slot->mutex);
    slot->port = std::stoi(std::string(line.substr(5)));
    slot->cv.notify_all();
  });
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::unexpected("python3 could not start: " + child.error().message());

  int port = 0;
  {
    std::unique_lock lock(slot->mutex);
    // Waits up to 15 seconds. The predicate also covers a notify that arrived before the wait
    // began.
    slot->cv.wait_for(lock, 15s, [&] { return slot->port != 0; });
    port = slot->port;
  }
  // A port still at 0 means no PORT line arrived in time.
  if (port == 0) return std::unexpected(std::string("the test server did not start within 15 s"));
  return HttpTestServer(std::move(*dir), std::move(*child), port, options.tls != nullptr);
}

std::string HttpTestServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

void HttpTestServer::set_routes(std::string_view json) {
  (void)kestro::sys::write_file_atomic(dir_.path() / "routes.json", json);
}

// Reads the whole log again on each call. Each line holds one request as a JSON object, in the
// order the script wrote them.
std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::vector<ReceivedRequest> out;
  auto text = kestro::sys::read_file(dir_.path() / "requests.log");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // A final line with no newline takes the rest of the text; otherwise the cut moves past the
    // newline.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    auto value = kestro::json::parse(line);
    // Lines that do not parse as JSON are skipped and not reported.
    if (!value) continue;
    ReceivedRequest r;
    r.method = std::string((*value)["method"].as_str().value_or(""));
    r.path = std::string((*value)["path"].as_str().value_or(""));
    r.headers = (*value)["headers"];
    r.body = std::string((*value)["body"].as_str().value_or(""));
    // When an entry carries body_b64, its decoded bytes replace body. A value that fails to decode
    // leaves the plain body as it was.
    if (auto raw = (*value)["body_b64"].as_str()) {
      if (auto bytes = kestro::net::base64_decode(*raw)) r.body = std::move(*bytes);
    }
    // Left empty when the entry has no boolean "oauth".
    r.oauth = (*value)["oauth"].as_bool();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kestro::testing
