// Latency of a ranged request on the take media server, alone and beside a flood of connections that
// send no request head (idle) or send one byte of it every 0.2 s (trickling), all on loopback.
//   kestrova-media-flood [REQUESTS] [FLOOD]
// REQUESTS ranged requests (default 400, each a random 64 KiB range of a 64 MiB file) are timed one after
// another from connect to the last byte, first alone, then while FLOOD (default 1000) idle connections are
// held open (each one the server closes after its read limit is opened again), then the same with
// trickling ones. Prints the median and p99 of each run and the ratio of the p99s.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_connection.hpp"
#include "media_server/media_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestrova::media_server::MediaServer;
using kestrova::media_server::media_server_testing::open_connection;

constexpr std::uint64_t kFileSize = 64u << 20;
constexpr std::uint64_t kRange = 64u << 10;

// One ranged request on a new connection; answers the microseconds to the end of the answer, or -1 when
// the answer was not the expected one.
double timed_request(std::uint16_t port, const std::string& target, std::uint64_t start) {
  const auto began = Clock::now();
  const int fd = open_connection(port);
  if (fd < 0) return -1;
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={}-{}\r\n\r\n",
                                          target, start, start + kRange - 1);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::vector<char> buffer(256 << 10);
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const auto took = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
  return got > kRange ? took : -1;
}

// Keeps `count` connections open that send no head (or a byte of one every 0.2 s when `trickle`);
// connections that the server ends are opened again.
class Flood {
 public:
  Flood(std::uint16_t port, int count, bool trickle) : port_(port) {
    fds_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) fds_.push_back(open_connection(port_));
    thread_ = std::thread([this, trickle] { run(trickle); });
  }
  ~Flood() {
    done_.store(true);
    thread_.join();
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::uint64_t reopened() const { return reopened_.load(); }

 private:
  void run(bool trickle) {
    auto next_byte = Clock::now();
    while (!done_.load()) {
      std::vector<pollfd> polls;
      polls.reserve(fds_.size());
      for (const int fd : fds_) polls.push_back({fd, POLLIN, 0});
      ::poll(polls.data(), polls.size(), 20);
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0 && polls[i].revents == 0) continue;
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = open_connection(port_);
        reopened_.fetch_add(1);
      }
      if (trickle && Clock::now() >= next_byte) {
        for (const int fd : fds_) {
          [[maybe_unused]] const auto n = ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        next_byte += 200ms;
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> reopened_{0};
  std::thread thread_;
};

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
  int failed = 0;
};

Figures measure(std::uint16_t port, const std::string& target, int requests, std::mt19937_64& rng) {
  std::uniform_int_distribution<std::uint64_t> start(0, kFileSize - kRange);
  std::vector<double> times;
  Figures figures;
  for (int i = 0; i < requests; ++i) {
    const double t = timed_request(port, target, start(rng));
    if (t < 0) {
      ++figures.failed;
    } else {
      times.push_back(t);
    }
  }
  if (times.empty()) return figures;
  std::sort(times.begin(), times.end());
  figures.median_ms = times[times.size() / 2] / 1000;
  figures.p99_ms = times[std::min(times.size() - 1, times.size() * 99 / 100)] / 1000;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 400;
  const int flood = argc > 2 ? std::atoi(argv[2]) : 1000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t wanted = static_cast<rlim_t>(2 * flood + 512);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) limit.rlim_max = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      fmt::print(stderr, "cannot raise the descriptor limit to {}\n", wanted);
      return 1;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "kestrova-media-flood-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "bench.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 fill(7);
    for (char& c : block) c = static_cast<char>(fill());
    for (std::uint64_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), block.size());
  }

  MediaServer::Options options;
  options.token = std::string(64, 'a');
  options.root = [dir]() -> std::optional<fs::path> { return dir; };
  auto server = MediaServer::start(std::move(options));
  if (!server) {
    fmt::print(stderr, "{}\n", server.error());
    return 1;
  }
  const std::string address = (*server)->address(file.string());
  const std::string target = address.substr(address.find('/', 7));
  const std::uint16_t port = (*server)->port();

  std::mt19937_64 rng(42);
  (void)measure(port, target, 50, rng);  // warm-up
  const Figures alone = measure(port, target, requests, rng);
  Figures idle, trickling;
  std::uint64_t idle_reopened = 0, trickling_reopened = 0;
  {
    Flood f(port, flood, false);
    std::this_thread::sleep_for(500ms);
    idle = measure(port, target, requests, rng);
    idle_reopened = f.reopened();
  }
  {
    Flood f(port, flood, true);
    std::this_thread::sleep_for(500ms);
    trickling = measure(port, target, requests, rng);
    trickling_reopened = f.reopened();
  }
  (*server)->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);

  const auto row = [](std::string_view what, const Figures& f) {
    fmt::print("{:<46} {:>10.3f} {:>10.3f} {:>7}\n", what, f.median_ms, f.p99_ms, f.failed);
  };
  fmt::print("ranged request (64 KiB of a 64 MiB file), {} requests per run, loopback\n", requests);
  fmt::print("{:<46} {:>10} {:>10} {:>7}\n", "run", "median ms", "p99 ms", "failed");
  row("alone", alone);
  row(fmt::format("beside {} idle connections", flood), idle);
  row(fmt::format("beside {} trickling connections", flood), trickling);
  fmt::print("p99 ratio, idle flood / alone: {:.2f}; trickling flood / alone: {:.2f}\n",
             idle.p99_ms / alone.p99_ms, trickling.p99_ms / alone.p99_ms);
  fmt::print("flood connections ended by the server and opened again: idle {}, trickling {}\n", idle_reopened,
             trickling_reopened);
  return alone.failed + idle.failed + trickling.failed == 0 ? 0 : 1;
}
