// One track-list request for a 130-track session (about 20 kB of answer), sent through our
// PTSLWire::call and through the official gRPC C++ client's unary call, against the same official
// gRPC server in the same run; plus a whole PTSLClient::trackList with its JSON decoding beside it.
// Prints p50/p99 per road and the ratio of our median to the official client's (target <= 0.5),
// and the CPU the whole process (server included) spends per call on each road: our client reads
// a fast server's answer in a short busy loop instead of sleeping, and pays for it there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakePTSLServer.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/PTSLMessages.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Builds the answer's JSON once for the whole run. Track numbers are zero-padded to three digits,
// so with 130 tracks each name has the same length, from "Track 001 Vocal" to "Track 130 Vocal".
// Every seventh track from the first is muted, so both boolean values occur in the list.
std::string sessionAnswer(int tracks) {
    json list = json::array();
    for (int i = 0; i < tracks; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Track %03d Vocal", i + 1);
        list.push_back({{"name", name},
                        {"index", i + 1},
                        {"color", "#ff336699"},
                        {"track_attributes",
                         {{"is_selected", "None"},
                          {"is_input_monitoring_on", "TAState_None"},
                          {"is_muted", i % 7 == 0},
                          {"is_soloed", false}}}});
    }
    return json{{"track_list", list}, {"pagination_response", {{"total", tracks}, {"offset", 0}}}}.dump();
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

// Takes the samples by value because it sorts them: the caller's vector keeps its call order,
// which the pair ratios in main rely on. The index is rounded down without interpolation: with
// 2000 samples p50 is element 999 (0.50 * 1999 = 999.5) and p99 is element 1979. At least one
// sample is needed, since size() - 1 wraps around on an empty vector.
Figures figuresOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

// The median of a[i] / b[i].
double medianPairRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    ratios.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// User and system CPU of the whole process so far, in microseconds: the server's threads, the
// official client's and ours alike.
double processCPUMicros() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

double timeOne(const std::function<bool()>& run) {
    const auto start = Clock::now();
    // A failed request ends the whole run, because a call that gives up early would otherwise
    // enter the figures as a fast one.
    if (!run()) {
        std::fprintf(stderr, "request failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Appends one HTTP/2 frame: a 24-bit big-endian length, type, flags, the 32-bit stream number,
// then the payload. The length counts the payload only, not the nine header bytes: 300 bytes give
// 0, 1, 44. Appending lets several frames share one buffer and so one send.
void frameInto(krv::Bytes& to, std::uint8_t type, std::uint8_t flags, std::uint32_t stream, krv::ByteView payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    to.insert(to.end(), {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(n), type, flags});
    krv::append(to, krv::PTSLWire::be32(stream));
    krv::append(to, payload);
}

// How a floor client waits for its answer: asleep in recv, or spinning on a non-blocking recv (what
// our wire does for a fast server), which leaves the server's own time and little else.
enum class FloorRead { sleep, spin };

// The floor any client of this server pays: the request's frames in one send, the answer read until
// its trailers end the stream, nothing checked or decoded, only the acknowledgements and window
// updates the server needs. Our wire beside it shows its own cost.
class FloorClient {
public:
    FloorClient(std::uint16_t port, krv::Bytes headerBlock, krv::ByteView message, FloorRead read)
        : headerBlock_(std::move(headerBlock)), receiveFlags_(read == FloorRead::spin ? MSG_DONTWAIT : 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        data_ = {0, 0, 0, 0, 0};
        const auto length = krv::PTSLWire::be32(static_cast<std::uint32_t>(message.size()));
        std::copy(length.begin(), length.end(), data_.begin() + 1);
        krv::append(data_, message);
        krv::Bytes start(krv::asBytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n").begin(),
                         krv::asBytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n").end());
        frameInto(start, 4, 0, 0, krv::Bytes{0, 2, 0, 0, 0, 0, 0, 4, 0, 0x80, 0, 0});
        frameInto(start, 8, 0, 0, krv::PTSLWire::be32(8U << 20));
        sendAll(start);
    }
    ~FloorClient() { ::close(fd_); }

    bool call() {
        krv::Bytes out;
        if (consumed_ >= (4U << 20)) {
            frameInto(out, 8, 0, 0, krv::PTSLWire::be32(consumed_));
            consumed_ = 0;
        }
        frameInto(out, 1, 0x4, sid_, headerBlock_);
        frameInto(out, 0, 0x1, sid_, data_);
        sendAll(out);
        for (;;) {
            while (in_.size() - at_ >= 9) {
                const std::size_t length = static_cast<std::size_t>(in_[at_]) << 16 | in_[at_ + 1] << 8 | in_[at_ + 2];
                if (in_.size() - at_ < 9 + length) break;
                const std::uint8_t type = in_[at_ + 3];
                const std::uint8_t flags = in_[at_ + 4];
                const std::uint32_t stream = (static_cast<std::uint32_t>(in_[at_ + 5]) << 24 | in_[at_ + 6] << 16 |
                                              in_[at_ + 7] << 8 | in_[at_ + 8]) & 0x7FFFFFFF;
                const krv::ByteView payload(in_.data() + at_ + 9, length);
                at_ += 9 + length;
                krv::Bytes reply;
                if (type == 4 && (flags & 1) == 0) frameInto(reply, 4, 1, 0, {});
                if (type == 6 && (flags & 1) == 0) frameInto(reply, 6, 1, 0, payload);
                if (!reply.empty()) sendAll(reply);
                if (type == 0) consumed_ += static_cast<std::uint32_t>(length);
                if ((type == 0 || type == 1) && stream == sid_ && (flags & 1) != 0) {
                    sid_ += 2;
                    return true;
                }
            }
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
            std::uint8_t chunk[65536];
            ssize_t got = 0;
            do got = ::recv(fd_, chunk, sizeof chunk, receiveFlags_);
            while (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            if (got <= 0) return false;
            in_.insert(in_.end(), chunk, chunk + got);
        }
    }

private:
    void sendAll(krv::ByteView bytes) {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed connection into an error return instead of a SIGPIPE.
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) std::exit(1);
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
    }

    int fd_ = -1;
    krv::Bytes headerBlock_;
    const int receiveFlags_;
    krv::Bytes data_;
    krv::Bytes in_;
    std::size_t at_ = 0;
    std::uint32_t sid_ = 1;
    std::uint32_t consumed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr int perRound = 100;
    const std::string answerBody = sessionAnswer(130);

    krv::test::FakePTSLServer server([&](const ptsl::Request& request) {
        if (request.header().command() == 70) return krv::test::answer(3, R"({"session_id": "bench"})");
        return krv::test::answer(3, answerBody);
    });
    const std::string target = "127.0.0.1:" + std::to_string(server.port());

    // The same request bytes for both clients.
    const krv::Bytes request = krv::encodeRequest(3, "bench", krv::requestJSON(json::parse(
        R"({"page_limit": 1000, "track_filter_list": [{"filter": "All", "is_inverted": false}],
            "is_filter_list_additive": false, "pagination_request": {"limit": 1000, "offset": 0}})")));
    ptsl::Request officialRequest;
    officialRequest.ParseFromArray(request.data(), static_cast<int>(request.size()));

    krv::PTSLWire wire({"127.0.0.1", static_cast<std::uint16_t>(server.port()), 3.0});
    auto stub = ptsl::PTSL::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    krv::PTSLClient client("larkspan", "Korvane",
                           krv::PTSLEndpoint{"127.0.0.1", static_cast<std::uint16_t>(server.port()), 3.0});

    const std::uint16_t port = static_cast<std::uint16_t>(server.port());
    FloorClient floorClient(port, wire.headerBlock(krv::ptslMethodPath), request, FloorRead::sleep);
    FloorClient spinningFloorClient(port, wire.headerBlock(krv::ptslMethodPath), request, FloorRead::spin);
    auto floorCall = [&] { return floorClient.call(); };
    auto spinningFloorCall = [&] { return spinningFloorClient.call(); };

    std::size_t answerSize = 0;
    auto ours = [&] {
        auto got = wire.call(krv::ptslMethodPath, request);
        if (got.ok()) answerSize = got.value().size();
        return got.ok();
    };
    auto official = [&] {
        grpc::ClientContext context;
        ptsl::Response response;
        return stub->SendGrpcRequest(&context, officialRequest, &response).ok();
    };
    auto wholeTrackList = [&] {
        auto got = client.trackList();
        return got.ok() && got.value().size() == 130;
    };

    // The client's own share of a whole track list: the answer's text, its JSON and the tracks.
    const std::string answerMessage = [&] {
        ptsl::Response r = krv::test::answer(3, answerBody);
        return r.SerializeAsString();
    }();
    auto decodeOnly = [&] {
        auto response = krv::decodeResponse(krv::asBytes(answerMessage));
        if (!response.ok()) return false;
        auto body = krv::parseResponseBody(response.value().body);
        return body.ok() && krv::decodeTrackList(body.value()).size() == 130;
    };

    for (int i = 0; i < 50; ++i) {  // warm up
        timeOne(ours), timeOne(official), timeOne(wholeTrackList), timeOne(floorCall), timeOne(spinningFloorCall);
    }

    // Steady: blocks of calls per client, alternating blocks, so each connection stays warm and
    // drift of the machine touches both alike. Alternating: one call each in turn, the way a rare
    // request meets a server that has just served someone else. The call before each of the two
    // compared ones spins for its answer (the spinning floor before ours, ours before the official
    // one), so neither starts on a CPU that has just been idle: after the sleeping floor, a call
    // takes a few microseconds more, which made the comparison lean against whichever came next.
    std::vector<double> oursMicros, officialMicros, oursAlternating, officialAlternating, trackListMicros,
        decodeMicros, floorAlternating, spinningFloorAlternating;
    double oursCPU = 0, officialCPU = 0;  // the whole process's, over the steady blocks
    for (int round = 0; round < rounds; ++round) {
        double cpuBefore = processCPUMicros();
        for (int i = 0; i < perRound; ++i) oursMicros.push_back(timeOne(ours));
        double cpuAfter = processCPUMicros();
        oursCPU += cpuAfter - cpuBefore;
        cpuBefore = cpuAfter;
        for (int i = 0; i < perRound; ++i) officialMicros.push_back(timeOne(official));
        officialCPU += processCPUMicros() - cpuBefore;
        for (int i = 0; i < perRound / 2; ++i) trackListMicros.push_back(timeOne(wholeTrackList));
        for (int i = 0; i < perRound / 2; ++i) decodeMicros.push_back(timeOne(decodeOnly));
        for (int i = 0; i < perRound / 2; ++i) {
            oursAlternating.push_back(timeOne(ours));
            officialAlternating.push_back(timeOne(official));
            floorAlternating.push_back(timeOne(floorCall));
            spinningFloorAlternating.push_back(timeOne(spinningFloorCall));
        }
    }

    const Figures o = figuresOf(oursMicros);
    const Figures g = figuresOf(officialMicros);
    const Figures oa = figuresOf(oursAlternating);
    const Figures ga = figuresOf(officialAlternating);
    const Figures t = figuresOf(trackListMicros);
    const Figures d = figuresOf(decodeMicros);
    std::printf("track-list answer: %zu bytes of message (JSON %zu bytes), %zu steady calls per client\n", answerSize,
                answerBody.size(), oursMicros.size());
    auto row = [](const char* name, const Figures& f) {
        std::printf("%-40s p50 %8.1f us   p99 %8.1f us\n", name, f.p50, f.p99);
    };
    row("steady: PTSLWire::call", o);
    row("steady: official gRPC C++ unary call", g);
    row("alternating: PTSLWire::call", oa);
    row("alternating: official gRPC C++ unary call", ga);
    row("alternating: floor (raw frames, no checks)", figuresOf(floorAlternating));
    row("alternating: floor spinning on recv", figuresOf(spinningFloorAlternating));
    row("PTSLClient::trackList (with JSON)", t);
    row("  of which decoding (no I/O)", d);
    const auto steadyCalls = static_cast<double>(oursMicros.size());
    std::printf("process CPU per steady call, server included: ours %.1f us, official %.1f us\n",
                oursCPU / steadyCalls, officialCPU / steadyCalls);
    std::printf("ratio ours/official, steady:      p50 %.2f  p99 %.2f  (target p50 <= 0.50: %s)\n", o.p50 / g.p50,
                o.p99 / g.p99, o.p50 / g.p50 <= 0.5 ? "met" : "NOT met");
    std::printf("ratio ours/official, alternating: p50 %.2f  p99 %.2f\n", oa.p50 / ga.p50, oa.p99 / ga.p99);
    // Each call beside the official call made next to it: the machine's drift (other load, clock
    // changes) touches both sides of a pair alike, so the median of the pairs' ratios is the
    // steadiest figure when the machine is busy. On this pattern the server wakes for a connection
    // that was idle: the spinning floor, a client with no work of its own, shows what that leaves
    // (a little more: it follows the sleeping floor and pays that CPU's wake-up).
    const double oursPerPair = medianPairRatio(oursAlternating, officialAlternating);
    const double spinningFloorPerPair = medianPairRatio(spinningFloorAlternating, officialAlternating);
    std::printf("ratio ours/official, per call pair: median %.2f (target <= 0.50: %s); the spinning floor's %.2f\n",
                oursPerPair, oursPerPair <= 0.5 ? "met" : "NOT met", spinningFloorPerPair);
    const Figures fa = figuresOf(floorAlternating);
    const Figures sa = figuresOf(spinningFloorAlternating);
    // The floor sleeps in recv until the answer comes; ours reads a fast server's answer in a busy
    // loop of at most 200 us, so it may beat the floor by about one wake-up.
    std::printf("ratio floor/official, alternating: p50 %.2f   ours/floor: p50 %.2f (the floor sleeps in recv)\n",
                fa.p50 / ga.p50, oa.p50 / fa.p50);
    std::printf("ratio spinning floor/official, alternating: p50 %.2f   ours/spinning floor: p50 %.2f\n",
                sa.p50 / ga.p50, oa.p50 / sa.p50);
    return 0;
}
