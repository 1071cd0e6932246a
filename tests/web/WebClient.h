// Test clients of the browser remote on loopback: plain HTTP requests, a WebSocket phone (Boost.Beast),
// and raw requests that are written now and read later, for many at once.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace krv::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

struct HttpAnswer {
    int status = 0;
    std::string contentType;
    std::string body;
    std::string referrerPolicy;
};

inline HttpAnswer httpRequest(std::uint16_t port, const std::string& target, http::verb verb = http::verb::get) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(5));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
            response.body(), std::string(response["Referrer-Policy"])};
}

// A WebSocket phone: binary messages both ways, every wait with a deadline.
class WsPhone {
public:
    // Connects and upgrades; `status` is 101 on success, else 0 (PendingRequest reads refusals).
    WsPhone(std::uint16_t port, const std::string& target) : ws_(io_) {
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        websocket::response_type response;
        beast::error_code ec;
        ws_.handshake(response, "127.0.0.1", target, ec);
        if (!ec) {
            status = 101;
            ws_.binary(true);
            beast::get_lowest_layer(ws_).expires_never();
        }
    }
    bool open() const { return status == 101; }
    void send(const Bytes& bytes) { ws_.write(net::buffer(bytes)); }
    void sendText(const std::string& text) {
        ws_.text(true);
        ws_.write(net::buffer(text));
        ws_.binary(true);
    }
    // The next message, or none at the deadline or when the socket closed (then `closeCode` says why).
    // Past the deadline the socket is given up (a WebSocket read cannot be cancelled and resumed).
    std::optional<Bytes> receive(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        beast::flat_buffer buffer;
        std::optional<Bytes> result;
        bool done = false;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            done = true;
            if (ec) {
                error = ec;
                closeCode = ws_.reason().code;
                return;
            }
            auto data = buffer.data();
            result = Bytes(net::buffers_begin(data), net::buffers_end(data));
        });
        io_.restart();
        io_.run_for(deadline);
        if (!done) {
            beast::get_lowest_layer(ws_).socket().close();
            io_.restart();
            io_.run();
        }
        return result;
    }
    tcp::socket& raw() { return beast::get_lowest_layer(ws_).socket(); }

    int status = 0;
    beast::error_code error;
    std::uint16_t closeCode = 0;

private:
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// A request written at once and answered whenever: many of them wait side by side.
class PendingRequest {
public:
    PendingRequest(std::uint16_t port, const std::string& target) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        std::string text = "GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    ~PendingRequest() {
        if (fd_ >= 0) ::close(fd_);
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // True when the server answered or closed by the deadline.
    bool settled(std::chrono::milliseconds deadline) {
        if (answered_) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
        char buffer[512];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        answered_ = true;
        if (got > 12) status_ = std::stoi(std::string(buffer + 9, 3));
        return true;
    }
    // The HTTP status once settled; 0 when the server closed without an answer.
    int status() const { return status_; }

private:
    int fd_ = -1;
    bool answered_ = false;
    int status_ = 0;
};

}  // namespace krv::test
