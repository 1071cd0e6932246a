// The only file of the console that knows the socket API.
#include "UdpLink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krv::phone {
namespace {

constexpr std::size_t receiveBuffer = 2048;

// Numeric flags keep this from doing a name lookup. IPv6 needs the brackets because its address
// contains colons itself.
std::string addressText(const sockaddr* addr, socklen_t len) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (getnameinfo(addr, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return addr->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv : std::string(host) + ":" + serv;
}

}  // namespace

bool isUnreachableError(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

// Tries each resolved address in turn and keeps the first whose socket connects; `error` then
// holds the last failure if none does. Connecting UDP sends nothing, so success does not show that
// a receiver is listening. Use `error` only when the result is empty, as it is filled in before
// the loop.
std::optional<UdpLink> UdpLink::open(const std::string& host, std::uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    error = "cannot resolve \"" + host + "\": " + gai_strerror(rc);
    return std::nullopt;
  }
  error = "no address for \"" + host + "\"";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      error = "connect to " + addressText(ai->ai_addr, ai->ai_addrlen) + ": " + std::strerror(errno);
      ::close(fd);
      continue;
    }
    // Built before freeaddrinfo, because the address text is read from the list.
    UdpLink link(fd, addressText(ai->ai_addr, ai->ai_addrlen));
    freeaddrinfo(list);
    return link;
  }
  freeaddrinfo(list);
  return std::nullopt;
}

// The source gives up its descriptor, so only one object closes it.
UdpLink::UdpLink(UdpLink&& other) noexcept : fd_(other.fd_), peer_(std::move(other.peer_)) { other.fd_ = -1; }

UdpLink& UdpLink::operator=(UdpLink&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    peer_ = std::move(other.peer_);
    other.fd_ = -1;
  }
  return *this;
}

UdpLink::~UdpLink() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpLink::send(std::span<const std::uint8_t> bytes) {
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return errno;
  return 0;
}

// An empty datagram is a valid result: `datagram` with `out` empty. EINTR counts as `nothing`, so
// the caller simply tries again later.
UdpLink::Receive UdpLink::receive(Bytes& out, int& error) {
  out.resize(receiveBuffer);
  const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
  if (n < 0) {
    error = errno;
    out.clear();
    return (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) ? Receive::nothing : Receive::failed;
  }
  out.resize(static_cast<std::size_t>(n));
  return Receive::datagram;
}

}  // namespace krv::phone
