// The browser's fader path beside the phone's: the same fader datagram from a WebSocket client (as
// the page sends it) and from a UDP phone, each until the model hands the HUI controller messages to
// the MIDI backend, in alternating blocks of one run against one receiver. Both senders present the
// same hello token, so each block's sender becomes the owner by the token rule before it starts.
// The sender sleeps between datagrams in both (a phone moves a fader every few milliseconds), and
// the latency comes from the backend's own stamp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "BenchModel.h"
#include "net/LoopbackPhone.h"
#include "web/WebServer.h"

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::int64_t stampNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Arrivals {
    std::atomic<std::int64_t> at{0};
    std::atomic<std::uint64_t> count{0};
    void note() {
        at.store(stampNow());
        count.fetch_add(1);
    }
};

const std::string token = "00112233445566778899aabbccddeeff";
const std::vector<std::uint8_t> hello{0x01, 0x00, 9, 8, 7, 6, 5, 4, 3, 2};

// A browser's socket, as the page opens it.
class WsSender {
public:
    explicit WsSender(std::uint16_t port) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/ws?t=" + token);
        ws_.binary(true);
        // Replies (the hello reply, full state) are read and dropped on a thread of their own, as a
        // browser reads them while the user moves a fader.
        reader_ = std::thread([this] {
            beast::flat_buffer buffer;
            beast::error_code ec;
            while (!ec) {
                ws_.read(buffer, ec);
                buffer.consume(buffer.size());
            }
        });
    }
    ~WsSender() {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        reader_.join();
    }
    void send(std::span<const std::uint8_t> bytes) { ws_.write(net::buffer(bytes.data(), bytes.size())); }

private:
    net::io_context io_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    std::thread reader_;
};

template <class Sender>
double oneTrip(Sender& sender, Arrivals& arrivals, std::span<const std::uint8_t> datagram,
               std::chrono::microseconds pace) {
    const std::uint64_t before = arrivals.count.load();
    const std::int64_t sentAt = stampNow();
    sender.send(datagram);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        std::this_thread::sleep_for(pace);
        if (arrivals.count.load() != before) return static_cast<double>(arrivals.at.load() - sentAt) / 1000.0;
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    constexpr std::size_t block = 500;
    constexpr std::chrono::microseconds pace{250};

    Arrivals atBackend;
    krv::bench::BenchModel bench([&](std::span<const std::uint8_t> bytes) {
        if (bytes.size() == 3 && bytes[0] == 0xB0 && (bytes[1] & 0xF0) == 0x20) atBackend.note();
    });
    krv::WebServerOptions options;
    options.addresses = {"127.0.0.1"};
    options.port = 0;
    options.token = token;
    std::shared_ptr<krv::UDPServer> udp = bench.model().udp;
    krv::WebServer web(options, udp, std::make_shared<krv::SystemClock>(), [](const std::string&) {});
    if (!web.start().ok()) {
        std::fprintf(stderr, "web server did not start\n");
        return 1;
    }
    krv::test::LoopbackPhone phone(bench.phonePort());
    WsSender browser(web.bound()[0].port);

    std::vector<double> webPath;
    std::vector<double> udpPath;
    std::size_t lost = 0;
    std::size_t sent = 0;
    for (std::size_t round = 0; sent < count; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Ownership to this block's sender by the shared token; its full state settles first.
            if (side == 0) browser.send(hello); else phone.send(hello);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (std::size_t i = 0; i < block; ++i) {
                const auto value = static_cast<std::uint16_t>((round * block + i) % 16384);
                const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                              static_cast<std::uint8_t>(value & 0xFF)};
                const double micros =
                    side == 0 ? oneTrip(browser, atBackend, fader, pace) : oneTrip(phone, atBackend, fader, pace);
                if (round == 0) continue;
                if (micros < 0) {
                    ++lost;
                    continue;
                }
                (side == 0 ? webPath : udpPath).push_back(micros);
            }
        }
        if (round > 0) sent += block;
    }

    const double w50 = percentile(webPath, 0.50), w99 = percentile(webPath, 0.99);
    const double u50 = percentile(udpPath, 0.50), u99 = percentile(udpPath, 0.99);
    std::printf("browser-fader path (WebSocket message -> HUI bytes at the MIDI backend), %zu + %zu datagrams in "
                "alternating blocks of %zu, one per %lld us or slower, %zu lost\n",
                webPath.size(), udpPath.size(), block, static_cast<long long>(pace.count()), lost);
    std::printf("  browser   p50 %7.1f us   p99 %7.1f us\n", w50, w99);
    std::printf("  UDP phone p50 %7.1f us   p99 %7.1f us   (the same datagram over UDP to the same receiver, "
                "interleaved)\n",
                u50, u99);
    std::printf("  browser - UDP phone: p50 %+7.1f us, p99 %+7.1f us; target p99 at most 2000 us above: %s\n",
                w50 - u50, w99 - u99, w99 - u99 <= 2000.0 ? "met" : "NOT met");
    // The browser path contains the UDP one's intake and more: below it means the comparison is wrong.
    if (w50 < u50) std::printf("  WARNING: browser p50 below the UDP phone's, whose intake it contains: check\n");
    return 0;
}
