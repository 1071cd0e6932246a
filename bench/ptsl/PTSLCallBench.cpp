// One track-list request for a 130-track session (about 20 kB of answer), sent through our
// PTSLWire::call and through the official gRPC C++ client's unary call, against the same official
// gRPC server in the same run; plus a whole PTSLClient::trackList with its JSON decoding beside it.
// Prints p50/p99 per road and the ratio of our median to the official client's (target <= 0.5).
#include <grpcpp/grpcpp.h>

#include <algorithm>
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

Figures figuresOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

double timeOne(const std::function<bool()>& run) {
    const auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "request failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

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

    for (int i = 0; i < 50; ++i) timeOne(ours), timeOne(official), timeOne(wholeTrackList);  // warm up

    // Steady: blocks of calls per client, alternating blocks, so each connection stays warm and
    // drift of the machine touches both alike. Alternating: one call each in turn, the way a rare
    // request meets a server that has just served someone else.
    std::vector<double> oursMicros, officialMicros, oursAlternating, officialAlternating, trackListMicros,
        decodeMicros;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i) oursMicros.push_back(timeOne(ours));
        for (int i = 0; i < perRound; ++i) officialMicros.push_back(timeOne(official));
        for (int i = 0; i < perRound / 2; ++i) trackListMicros.push_back(timeOne(wholeTrackList));
        for (int i = 0; i < perRound / 2; ++i) decodeMicros.push_back(timeOne(decodeOnly));
        for (int i = 0; i < perRound / 2; ++i) {
            oursAlternating.push_back(timeOne(ours));
            officialAlternating.push_back(timeOne(official));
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
    row("PTSLClient::trackList (with JSON)", t);
    row("  of which decoding (no I/O)", d);
    std::printf("ratio ours/official, steady:      p50 %.2f  p99 %.2f  (target p50 <= 0.50: %s)\n", o.p50 / g.p50,
                o.p99 / g.p99, o.p50 / g.p50 <= 0.5 ? "met" : "NOT met");
    std::printf("ratio ours/official, alternating: p50 %.2f  p99 %.2f\n", oa.p50 / ga.p50, oa.p99 / ga.p99);
    return 0;
}
