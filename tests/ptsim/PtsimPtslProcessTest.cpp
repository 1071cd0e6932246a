// The simulator process's PTSL server and its control channel share one session: what the control
// channel changes, PTSL reports, and the control channel's failure commands reach PTSL clients.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "TestProcesses.h"
#include "ptsl.grpc.pb.h"

namespace krv::ptsim::test {
namespace {

class PtslClient {
public:
    explicit PtslClient(int port)
        : stub_(ptsl::PTSL::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()))) {}

    // Status of the answer, or −1 when the call itself failed.
    int call(int command, const std::string& body, std::string* responseBody = nullptr) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        context.set_wait_for_ready(true);
        ptsl::Request request;
        request.mutable_header()->set_command(command);
        request.mutable_header()->set_version(5);
        request.mutable_header()->set_session_id(session);
        request.set_request_body_json(body);
        ptsl::Response response;
        if (!stub_->SendGrpcRequest(&context, request, &response).ok()) return -1;
        if (responseBody != nullptr) *responseBody = response.response_body_json();
        return response.header().status();
    }

    std::string session;

private:
    std::unique_ptr<ptsl::PTSL::Stub> stub_;
};

int ptslPort(PtsimProcess& sim) {
    for (const auto& line : sim.logLines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("ev", "") == "ptsl-listening") return j.value("port", -1);
    }
    return -1;
}

TEST(PtsimPtslProcess, ControlChannelAndPtslShareTheSession) {
    // No JACK server of this name exists: the simulator keeps looking for one, PTSL works regardless.
    ::setenv("JACK_DEFAULT_SERVER", ("ptsim-none-" + std::to_string(::getpid())).c_str(), 1);
    const std::string dir = uniqueDir("ptsim-ptsl");
    PtsimProcess sim;
    ASSERT_TRUE(sim.start(PTSIM_BINARY, {"--tracks", "3", "--ptsl-port", "0"}, dir));
    ASSERT_TRUE(sim.waitLog("\"ev\":\"ptsl-listening\"", 10s));
    PtslClient ptsl(ptslPort(sim));

    std::string body;
    ASSERT_EQ(ptsl.call(70, R"({"company_name":"larkspan","application_name":"Korvane"})", &body), 3);
    ptsl.session = nlohmann::json::parse(body).value("session_id", "");

    ASSERT_EQ(sim.control("mute 1 on"), "ok");
    ASSERT_EQ(sim.control("rename 2 Bass DI"), "ok");
    ASSERT_EQ(ptsl.call(3, "{}", &body), 3);
    auto list = nlohmann::json::parse(body)["track_list"];
    EXPECT_EQ(list[1]["track_attributes"]["is_muted"], true);
    EXPECT_EQ(list[2]["name"], "Bass DI");

    ASSERT_EQ(ptsl.call(86, R"({"track_names":["Track 1"],"enabled":true})"), 3);
    EXPECT_NE(sim.control("track 0").find("\"solo\":true"), std::string::npos);

    // One injected failure of the track list only; registration and the next list pass.
    ASSERT_EQ(sim.control("ptsl-fail status4 1 3"), "ok");
    EXPECT_EQ(ptsl.call(70, "{}"), 3);
    EXPECT_EQ(ptsl.call(3, "{}"), 4);
    EXPECT_EQ(ptsl.call(3, "{}"), 3);
    EXPECT_EQ(sim.control("ptsl-fail sometimes").rfind("error ", 0), 0u);

    ASSERT_EQ(sim.control("ptsl-expire"), "ok");
    EXPECT_EQ(ptsl.call(3, "{}"), 4) << "an expired session is refused";

    EXPECT_TRUE(sim.waitLog("\"ev\":\"ptsl-request\",\"command\":86", 1s));
    EXPECT_EQ(sim.terminate(), 0);
    removeIfPassed(dir);
}

}  // namespace
}  // namespace krv::ptsim::test
