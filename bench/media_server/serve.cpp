// Serves one take through the take media server for the benchmark script.
//   kestrova-media-serve FILE
// Makes FILE's folder the library, prints FILE's address on a line of its own and serves until SIGINT
// or SIGTERM; then prints the process's peak resident memory as "peak_rss_kib N".

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "media_server/media_server.hpp"
#include "session/session.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: kestrova-media-serve FILE\n");
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::error_code ec;
  const auto file = std::filesystem::absolute(argv[1], ec);
  if (ec) {
    fmt::print(stderr, "{}: {}\n", argv[1], ec.message());
    return 1;
  }
  const auto session = std::make_shared<kestrova::session::AppSession>(kestrova::session::SessionState{},
                                                                       file.parent_path(), std::nullopt);
  const auto address = kestrova::media_server::take_media_url(*session, file.string());
  if (!address) {
    fmt::print(stderr, "{}\n", address.error());
    return 1;
  }
  fmt::print("{}\n", *address);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("peak_rss_kib {}\n", usage.ru_maxrss);
  std::fflush(stdout);
  return 0;
}
