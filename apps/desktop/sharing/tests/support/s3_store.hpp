#pragma once
// The local S3 store of the tests: s3rver behind s3_gate.js, which checks every request's signature and payload
// hash. One bucket, one access key and its secret.
//
//   auto store = S3Store::start(dir);   // gate_url() for uploads, read() to take an object back
//
// The store is stopped (and its folder removed) when the object goes.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestro/net/http.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"

namespace kestrova::testing {

class S3Store {
 public:
  static constexpr const char* ACCESS_KEY = "S3RVER";
  static constexpr const char* SECRET = "S3RVER";
  static constexpr const char* BUCKET = "takes";

  static std::expected<std::unique_ptr<S3Store>, std::string> start() {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::unexpected(std::string("no temporary folder"));
    auto store = std::unique_ptr<S3Store>(new S3Store(std::move(*dir)));
    kestro::sys::ProcessSpec spec;
    spec.program = KESTROVA_NODE_PROGRAM;
    spec.args = {KESTROVA_S3_GATE_SCRIPT, (store->dir_.path() / "data").string(), ACCESS_KEY, SECRET, BUCKET};
    spec.env_set = {{"NODE_PATH", KESTROVA_S3_NODE_PATH}};
    S3Store* self = store.get();
    spec.on_out = kestro::sys::OutputHandler::lines([self](std::string_view line) {
      std::lock_guard lock(self->mutex_);
      if (line.starts_with("PORT ")) {
        std::sscanf(std::string(line).c_str(), "PORT %d %d", &self->gate_port_, &self->store_port_);
      } else {
        self->log_.emplace_back(line);
      }
      self->changed_.notify_all();
    });
    auto child = kestro::sys::Child::spawn(spec);
    if (!child) return std::unexpected("node did not start: " + child.error().message());
    store->child_.emplace(std::move(*child));
    std::unique_lock lock(store->mutex_);
    if (!store->changed_.wait_for(lock, std::chrono::seconds(20), [&] { return store->gate_port_ > 0; })) {
      lock.unlock();
      // What node said, read before the child (and its output) goes.
      std::string said = store->child_->take_err();
      store->child_.reset();
      return std::unexpected("the S3 store did not start: " + said);
    }
    return store;
  }

  ~S3Store() { child_.reset(); }

  // The endpoint that checks signatures: "http://127.0.0.1:PORT".
  std::string gate_url() const { return "http://127.0.0.1:" + std::to_string(gate_port_); }
  // The object at `path` ("/bucket/key", encoded as on the wire), straight from the store.
  std::expected<std::string, std::string> read(const std::string& path) const {
    kestro::net::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(store_port_) + path;
    r.allow_http = true;
    r.max_body_bytes = 1ull << 32;
    r.timeout = std::chrono::seconds(60);
    kestro::net::HttpClient client;
    auto answer = client.send(r);
    if (!answer) return std::unexpected(answer.error().to_string());
    return std::move(answer->body);
  }
  // The gate's log lines (one JSON object per request), once `count` of them have come.
  std::vector<std::string> log(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return log_.size() >= count; });
    return log_;
  }

 private:
  explicit S3Store(kestro::sys::TempDir dir) : dir_(std::move(dir)) {}
  kestro::sys::TempDir dir_;
  std::optional<kestro::sys::Child> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int gate_port_ = 0;
  int store_port_ = 0;
  std::vector<std::string> log_;
};

}  // namespace kestrova::testing
