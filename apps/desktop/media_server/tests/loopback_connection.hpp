#pragma once
// A loopback connection to the take media server, for its tests and its flood benchmark
// (bench/media_server), which hold many at once. No test framework here, so that the benchmark can use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrova::media_server::media_server_testing {

// A connection to 127.0.0.1:port, opened without waiting for the server to take it; -1 when it could not be
// opened.
inline int open_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace kestrova::media_server::media_server_testing
