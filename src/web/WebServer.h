// The browser remote's HTTP and WebSocket server: serves the page, and turns each WebSocket that
// shows the pairing token into a phone of the UDP server's registry, carrying the phone datagrams
// unchanged as binary messages. One thread of its own; nothing here knows the model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/Result.h"

namespace krv {

class UDPServer;

struct WebServerOptions {
    // Numeric addresses, each bound on its own (the advertised LAN address and loopback).
    std::vector<std::string> addresses;
    std::uint16_t port = 52780;
    std::string token;
    // Largest WebSocket message taken in: the longest phone datagram the receiver reads is far shorter.
    std::size_t messageLimit = 2048;
    // Open WebSocket phones at once, and HTTP connections at once (a page needs two or three).
    std::size_t socketLimit = 16;
    std::size_t connectionLimit = 128;
    // How long a refusal past the wrong-token budget waits before it is sent.
    Seconds slowRefusalDelay = 1.0;
};

struct BoundAddress {
    std::string address;
    std::uint16_t port = 0;
};

class WebServer {
public:
    // `log` receives the activity-log lines (on the server's thread).
    WebServer(WebServerOptions options, std::shared_ptr<UDPServer> phones, std::shared_ptr<const Clock> clock,
              std::function<void(const std::string&)> log);
    // Stops and joins the server thread; every browser phone leaves the registry.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds every address it can and starts the thread. Fails (domain "WebServer") only when none
    // could be bound; a single address that fails is reported through `log`.
    Status start();
    void stop();

    std::vector<BoundAddress> bound() const;
    // WebSocket phones open now.
    std::size_t openSockets() const;

    // Defined in the source; named here so the connection classes there can reach it.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace krv
