/*
 * Sends one line to the simulator over a Unix stream socket and returns the first line that comes
 * back. Each call opens, uses and closes its own connection, so no state is kept between calls.
 * Failures come back as text starting "error", in the same form as an answer.
 */
#include "SimControl.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace krv::phone {

std::string transportToggleCommand(bool playing) { return playing ? "transport stop" : "transport play"; }

std::string simControl(const std::string& socketPath, const std::string& line, double timeoutSeconds) {
  sockaddr_un addr{};
  // The path must be shorter than sun_path, since the copy below includes its terminating zero.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) return "error bad control socket path";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("error socket: ") + std::strerror(errno);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Built before close, which may overwrite errno.
    reply = "error cannot reach " + socketPath + ": " + std::strerror(errno);
    ::close(fd);
    return reply;
  }
  const std::string out = line + "\n";
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    ::close(fd);
    return "error the control socket closed";
  }
  // One deadline for the whole answer, so a slow trickle of bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  char buf[512];
  while (reply.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::close(fd);
      return "error no answer from the simulator";
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto nl = reply.find('\n');
  // A peer that closes before sending a newline still has its partial text returned.
  if (nl == std::string::npos) return reply.empty() ? "error the control socket closed" : reply;
  return reply.substr(0, nl);
}

}  // namespace krv::phone
