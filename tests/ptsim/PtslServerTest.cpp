// The PTSL server over the real gRPC stack: the request fields the receiver's layout puts on the
// wire reach the commands, and each injected failure shows up at a client as the fault it names.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "PtslServer.h"
#include "ptsl.grpc.pb.h"

namespace krv::ptsim {
namespace {

using namespace std::chrono_literals;

// Checks the message layout byte by byte, then runs a real server and client in one process over a
// loopback connection. A client call reaches the server, whose callback passes it to the command
// handler, while a second callback collects the server's events. Both callbacks and the tests
// share one mutex, because the callbacks may run on other threads than the test. Faults are set on
// the server before the call they should hit.
TEST(PtslWireLayout, RequestBytesAsTheReceiverWritesThemDecode) {
    // 0A {header} 10 03 18 05 22 {session} 12 {json}: track list, version 5, session "s1", body "{}".
    const std::string bytes{"\x0A\x08\x10\x03\x18\x05\x22\x02s1\x12\x02{}", 14};
    // The header length 08 covers 10 03 18 05 22 02 and the two characters of "s1". With the two
    // bytes before it and the four of the body field, that makes the 14 bytes given above.
    ptsl::Request request;
    ASSERT_TRUE(request.ParseFromString(bytes));
    EXPECT_EQ(request.header().command(), 3);
    EXPECT_EQ(request.header().version(), 5);
    EXPECT_EQ(request.header().session_id(), "s1");
    EXPECT_EQ(request.request_body_json(), "{}");

    ptsl::Response response;
    response.mutable_header()->set_status(4);
    response.set_response_error_json("x");
    // 0A 02 opens a two-byte header holding 18 04, the status 4; 1A 01 then introduces the
    // one-byte error text, seven bytes in all.
    EXPECT_EQ(response.SerializeAsString(), std::string("\x0A\x02\x18\x04\x1A\x01x", 7));
}

class PtslServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PtslServer>(
            [this](int command, const std::string& sid, const std::string& body) {
                std::lock_guard lock(mutex);
                // The list of changed tracks is dropped here; tests look at the session itself.
                std::vector<int> changed;
                return commands.handle(command, sid, body, session, changed);
            },
            [this](const nlohmann::ordered_json& e) {
                std::lock_guard lock(mutex);
                events.push_back(e);
            },
            5.0);
        std::string error;
        // Port 0 lets the system pick a free port, so the client must ask the server for the real
        // one afterwards.
        ASSERT_TRUE(server->start(0, error)) << error;
        channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(server->port()), grpc::InsecureChannelCredentials());
        stub = ptsl::PTSL::NewStub(channel);
    }
    // Stops the server while the mutex, session and events its callbacks use still exist.
    void TearDown() override { server->stop(); }

    // The returned status tells only whether the call itself went through; a refused command still
    // returns OK and carries its failure in the response header. The current session id goes out
    // with each call, empty until registration.
    grpc::Status call(int command, const std::string& body, ptsl::Response& response,
                      std::chrono::milliseconds deadline = 3000ms) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        // After a dropped connection the channel backs off; waiting for it keeps the next call honest.
        context.set_wait_for_ready(true);
        ptsl::Request request;
        request.mutable_header()->set_command(command);
        request.mutable_header()->set_version(5);
        request.mutable_header()->set_session_id(sessionId);
        request.set_request_body_json(body);
        return stub->SendGrpcRequest(&context, request, &response);
    }
    void registerSession() {
        ptsl::Response r;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(call(70, R"({"company_name":"larkspan","application_name":"Korvane"})", r).ok());
        sessionId = nlohmann::json::parse(r.response_body_json()).value("session_id", "");
        ASSERT_FALSE(sessionId.empty());
    }
    bool logged(const std::string& kind, const std::string& fault) {
        std::lock_guard lock(mutex);
        for (const auto& e : events) {
            if (e["ev"] == kind && e.value("fault", "") == fault) return true;
        }
        return false;
    }

    std::mutex mutex;
    Session session = Session::generated(3);
    PtslCommands commands;
    std::vector<nlohmann::ordered_json> events;
    // Declared after the state its callbacks capture, so it is destroyed before that state.
    std::unique_ptr<PtslServer> server;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<ptsl::PTSL::Stub> stub;
    std::string sessionId;
};

TEST_F(PtslServerTest, RegisterThenTrackListAndMuteByName) {
    registerSession();
    ptsl::Response r;
    ASSERT_TRUE(call(3, R"({"page_limit":1000})", r).ok());
    EXPECT_EQ(r.header().status(), kPtslCompleted);
    EXPECT_EQ(nlohmann::json::parse(r.response_body_json()).at("track_list").size(), 3u);
    ASSERT_TRUE(call(85, R"({"track_names":["Track 2"],"enabled":true})", r).ok());
    EXPECT_EQ(r.header().status(), kPtslCompleted);
    // Taken only after the calls have returned. Held during a call, it would block the handler,
    // which needs the same mutex, until the deadline passed.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(session.tracks()[1].mute);
}

TEST_F(PtslServerTest, InjectedStatusFourHitsOnlyTheNamedCommandAndCount) {
    // The fault, how many requests it hits, and the command it is limited to. Tests that pass −1
    // in the last place see it hit command 3 without naming it.
    server->setFault({PtslFault::status4, 1, 3});
    registerSession();  // command 70 is not affected
    ptsl::Response r;
    ASSERT_TRUE(call(3, "{}", r).ok());
    EXPECT_EQ(r.header().status(), kPtslFailed);
    EXPECT_NE(r.response_error_json().find("injected failure"), std::string::npos);
    ASSERT_TRUE(call(3, "{}", r).ok());
    EXPECT_EQ(r.header().status(), kPtslCompleted) << "the count of one is spent";
}

TEST_F(PtslServerTest, ClosedAndGoneAwayConnectionsFailOnceThenANewConnectionServes) {
    registerSession();
    for (PtslFault fault : {PtslFault::close, PtslFault::goaway}) {
        server->setFault({fault, 1, -1});
        ptsl::Response r;
        grpc::Status first = call(3, "{}", r);
        EXPECT_TRUE(logged("ptsl-fault", ptslFaultName(fault))) << ptslFaultName(fault);
        // Only the close fault must fail the first call. After goaway that call may end either
        // way, so just the logged fault is checked.
        if (fault == PtslFault::close) {
            EXPECT_FALSE(first.ok()) << "a response cut after its headers cannot succeed";
        }
        // A call that races the client noticing the closed socket fails as unavailable; a client
        // retries on a new connection, and that one serves.
        ptsl::Response again;
        grpc::Status next = call(3, "{}", again);
        // At most two retries, and only for UNAVAILABLE; another error goes straight to the
        // assertion below. The fault's count of one is already used up by the first call.
        for (int retry = 0; retry < 2 && next.error_code() == grpc::StatusCode::UNAVAILABLE; ++retry) {
            next = call(3, "{}", again);
        }
        ASSERT_TRUE(next.ok()) << ptslFaultName(fault) << ": " << next.error_code() << " " << next.error_message();
        EXPECT_EQ(again.header().status(), kPtslCompleted);
    }
}

TEST_F(PtslServerTest, StalledRequestAnswersOnlyWhenReleased) {
    registerSession();
    // A count of two: one for the call that runs into its 300 ms deadline, one for the call
    // started in the background.
    server->setFault({PtslFault::stall, 2, -1});
    ptsl::Response r;
    EXPECT_EQ(call(3, "{}", r, 300ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

    // The explicit launch policy forces a separate thread. A deferred task would not start until
    // get(), and the wait below would report "deferred" instead of a timeout.
    auto pending = std::async(std::launch::async, [&] {
        ptsl::Response late;
        return call(3, "{}", late, 5000ms).ok() && late.header().status() == kPtslCompleted;
    });
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "the second request stalls too";
    server->releaseStall();
    // Blocks until the background call ends, and is true only if the released answer arrived
    // within its 5 s deadline with the completed status.
    EXPECT_TRUE(pending.get());
}

}  // namespace
}  // namespace krv::ptsim
