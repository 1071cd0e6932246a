// The console's one UDP socket, connected to the receiver so ICMP errors come back as errno values.
#pragma once

#include "PhoneCodec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace krv::phone {

class UdpLink {
 public:
  // Resolves `host` (a name, an IPv4 or IPv6 address, "fe80::1%eth0") and connects a non-blocking socket.
  static std::optional<UdpLink> open(const std::string& host, std::uint16_t port, std::string& error);

  UdpLink(UdpLink&& other) noexcept;
  UdpLink& operator=(UdpLink&& other) noexcept;
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;
  ~UdpLink();

  int fd() const { return fd_; }
  // "address:port" (IPv6 in brackets) of the receiver as resolved.
  const std::string& peer() const { return peer_; }

  // 0 when sent, else the errno value.
  int send(std::span<const std::uint8_t> bytes);

  enum class Receive { datagram, nothing, failed };
  // One datagram into `out` (cut to 2048 bytes); on `failed`, `error` holds the errno value.
  Receive receive(Bytes& out, int& error);

 private:
  UdpLink(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  int fd_ = -1;
  std::string peer_;
};

// True for the errors that mean the receiver cannot be reached (refused, no route).
bool isUnreachableError(int error);

}  // namespace krv::phone
