#pragma once
// A TCP port for a server that a test starts as a process, which must be told its port
// before it listens. The port is drawn at random below the system's range of ephemeral
// ports: the kernel hands those out to every outgoing connection, so a port of that range
// found free a moment ago may be the local end of another test's client by the time the
// server binds it (and a probe that connects to it may even connect to itself).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

namespace ecr::support {

// Whether a server could bind `port` (on every address) now.
inline bool ServerCouldBind(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port below the ephemeral range that a server could bind a moment ago; 0 when none was
// found.
inline std::uint16_t FreeServerPort() {
  constexpr int kLowest = 10000;
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int highest = std::max(kLowest + 1000, ephemeralLow) - 1;
  std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> pick(kLowest, highest);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(draw));
    if (ServerCouldBind(port)) return port;
  }
  return 0;
}

}  // namespace ecr::support
