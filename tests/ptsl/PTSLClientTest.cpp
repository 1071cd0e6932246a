/*
 * Drives the PTSL client against a gRPC server on loopback and, for failed connects and lost
 * connections, against a scripted byte stream. A typical test gives the server a handler, points a
 * ClientOnServer at its port, calls the client and then checks both the result and the requests
 * the server recorded. The client registers by itself before its first command, and later commands
 * carry the session id from that answer. HTTP/2 clients use odd stream numbers, so n calls on one
 * connection leave nextStreamID at 2n + 1, which the tests use to count calls. Handlers run while
 * the test thread waits in a call, so the counters and flags they share with it are atomic.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakePTSLServer.h"
#include "ScriptedByteStream.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/PTSLMessages.h"
#include "ptsl/PTSLWire.h"

namespace krv {
namespace {

using nlohmann::json;
using test::FakePTSLServer;
using test::answer;

// Command numbers as they appear in the request header; the handlers tell a registration from
// other commands by them.
constexpr int registerCommand = 70;
constexpr int trackListCommand = 3;

// The two tracks differ on purpose. Kick has no index and uses snake case with a plain
// "SetExplicitly"; Snare has index 7 and uses camel case with a "TAState_" prefix. The client has
// to read both spellings.
const char* const trackListAnswer = R"({"track_list": [
    {"name": "Kick", "color": "#ff336699", "track_attributes": {"is_muted": true, "is_hidden": "SetExplicitly"}},
    {"index": 7, "name": "Snare", "trackAttributes": {"isInputMonitoringOn": "TAState_SetExplicitly"}}]})";

// Pro Tools as far as these tests need it: sessions "S1", "S2", ... and a fixed track list.
struct FakeProTools {
    // Registrations answered so far. The count lives here and not in the server, so it carries on
    // when a second server uses the same object.
    std::atomic<int> sessions{0};
    std::atomic<int> refusals{0};  // track-list requests still to answer with status 4

    // The handler keeps a pointer to this object, so the object must outlive the server. The tests
    // declare it before the server, which destroys it after.
    FakePTSLServer::Handler handler() {
        return [this](const ptsl::Request& request) {
            switch (request.header().command()) {
            case registerCommand:
                // Incremented before use: the first registration gets "S1", the second "S2". A
                // session id in a later request therefore shows which registration it came from.
                return answer(3, json{{"session_id", "S" + std::to_string(++sessions)}}.dump());
            case trackListCommand:
                if (refusals > 0) {
                    --refusals;
                    // A refusal carries its reason in the error text and leaves the body empty.
                    return answer(4, "", R"({"error": "session expired"})");
                }
                return answer(3, trackListAnswer);
            default:
                // Set commands end up here and succeed with an empty object.
                return answer(3, "{}");
            }
        };
    }
};

// A client with a real wire to a local port. The raw pointer is kept because the client takes
// ownership of the wire, and the tests still want to read its stream counter.
struct ClientOnServer {
    PTSLWire* wire;  // owned by the client
    PTSLClient client;

    explicit ClientOnServer(int port)
        : ClientOnServer(std::make_unique<PTSLWire>(PTSLWire::Endpoint{"127.0.0.1", static_cast<std::uint16_t>(port)})) {}

private:
    // Members are initialised in declaration order, so `wire` copies the pointer before `owned` is
    // moved into the client. With the two members swapped, get() could run on an emptied pointer.
    explicit ClientOnServer(std::unique_ptr<PTSLWire> owned) : wire(owned.get()), client("larkspan", "Korvane", std::move(owned)) {}
};

TEST(PTSLClientServerTest, FirstTrackListRegistersThenListsOnOneConnection) {
    FakeProTools proTools;
    FakePTSLServer server(proTools.handler());
    ClientOnServer c(server.port());

    auto tracks = c.client.trackList();
    ASSERT_TRUE(tracks.ok()) << tracks.error().description();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, registerCommand);
    // No session exists yet, so the registration goes out without an id.
    EXPECT_FALSE(requests[0].hasSessionID);
    EXPECT_EQ(json::parse(requests[0].body), (json{{"company_name", "larkspan"}, {"application_name", "Korvane"}}));
    EXPECT_EQ(requests[1].command, trackListCommand);
    EXPECT_EQ(requests[1].sessionID, "S1");
    EXPECT_EQ(requests[1].version, 5);
    // Both sides are parsed before comparing, so key order and spacing do not matter.
    EXPECT_EQ(json::parse(requests[1].body),
              json::parse(R"({"page_limit": 1000, "track_filter_list": [{"filter": "All", "is_inverted": false}],
                              "is_filter_list_additive": false, "pagination_request": {"limit": 1000, "offset": 0}})"));
    // Streams 1 and 3 of one connection.
    EXPECT_EQ(requests[0].peer, requests[1].peer);
    EXPECT_EQ(c.wire->nextStreamID(), 5u);

    ASSERT_EQ(tracks.value().size(), 2u);
    const PTSLTrack& kick = tracks.value()[0];
    // Kick came without an index, so this 1 is filled in by the client; Snare's 7 below is taken
    // from the answer.
    EXPECT_EQ(kick.index, 1);
    EXPECT_EQ(kick.name, "Kick");
    EXPECT_EQ(kick.colorHex, "#ff336699");
    EXPECT_TRUE(kick.isMuted);
    EXPECT_TRUE(kick.isHidden);
    EXPECT_EQ(tracks.value()[1].index, 7);
    EXPECT_TRUE(tracks.value()[1].isInputMonitoringOn);

    // Registered now: the next list is one request.
    ASSERT_TRUE(c.client.trackList().ok());
    EXPECT_EQ(server.requests().size(), 3u);
}

// With one refusal the second list, sent under the new session, succeeds. With two, that list is
// refused as well and the client gives up without a third attempt. Both cases therefore send the
// same four requests and differ only in the result.
TEST(PTSLClientServerTest, RefusedTrackListReRegistersOnce) {
    struct Case {
        int refusals;
        bool succeeds;
    };
    for (const Case& k : {Case{1, true}, Case{2, false}}) {
        FakeProTools proTools;
        proTools.refusals = k.refusals;
        FakePTSLServer server(proTools.handler());
        ClientOnServer c(server.port());

        auto tracks = c.client.trackList();
        EXPECT_EQ(tracks.ok(), k.succeeds) << k.refusals;
        if (!k.succeeds) {
            // The refusal's error text reaches the caller unchanged.
            EXPECT_EQ(tracks.error(), PTSLError::commandFailed(R"({"error": "session expired"})"));
        }
        std::vector<std::pair<int, std::string>> seen;
        for (const auto& r : server.requests()) seen.emplace_back(r.command, r.sessionID);
        const std::vector<std::pair<int, std::string>> expected = {
            {registerCommand, ""}, {trackListCommand, "S1"}, {registerCommand, ""}, {trackListCommand, "S2"}};
        EXPECT_EQ(seen, expected) << k.refusals;
        // The new session is kept even when the list failed after it.
        EXPECT_EQ(c.client.sessionID(), "S2");
    }
}

TEST(PTSLClientServerTest, ConnectionDroppedBetweenCommandsIsRetriedOnANewOne) {
    FakeProTools proTools;
    auto first = std::make_unique<FakePTSLServer>(proTools.handler());
    const int port = first->port();
    ClientOnServer c(port);
    // Registers as S1 and opens the connection that the next step takes away.
    ASSERT_TRUE(c.client.trackList().ok());
    const std::string firstPeer = first->requests().back().peer;

    // Pro Tools drops the connection (here: the whole server goes and comes back on the same port).
    first->shutdown();
    FakePTSLServer second(proTools.handler(), port);
    // The second server has to get the very port the first one gave up; without it the checks
    // below would say nothing about the client.
    ASSERT_TRUE(second.running());

    auto muted = c.client.setMute({"Kick", "Snare"}, true);
    ASSERT_TRUE(muted.ok()) << muted.error().description();
    const auto requests = second.requests();
    // The attempt on the dead connection never reached this server, so only the retry is recorded.
    // A new registration would have made it two requests.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 85);
    EXPECT_EQ(requests[0].sessionID, "S1");  // no new registration
    EXPECT_NE(requests[0].peer, firstPeer);
    EXPECT_EQ(c.wire->nextStreamID(), 3u);  // the retry was stream 1 of the new connection
}

TEST(PTSLClientServerTest, SetCommandsSendTheirBodies) {
    FakeProTools proTools;
    FakePTSLServer server(proTools.handler());
    ClientOnServer c(server.port());

    // An empty list of names succeeds without sending anything.
    ASSERT_TRUE(c.client.setMute({}, true).ok());
    ASSERT_TRUE(c.client.setSolo({}, false).ok());
    EXPECT_TRUE(server.requests().empty());  // not even a registration

    ASSERT_TRUE(c.client.setMute({"A", "B"}, true).ok());
    ASSERT_TRUE(c.client.setSolo({"C"}, false).ok());
    ASSERT_TRUE(c.client.setInputMonitor("D", true).ok());
    ASSERT_TRUE(c.client.setInputMonitor("", false).ok());  // no empty-name test here

    struct Sent {
        int command;
        json body;
    };
    // The first command with names triggers the registration, so five requests follow from four
    // calls. In these braces nlohmann/json makes an object of a list whose elements are all pairs
    // starting with a string, and an array otherwise: {"A", "B"} is an array of two names.
    const std::vector<Sent> expected = {
        {registerCommand, {{"company_name", "larkspan"}, {"application_name", "Korvane"}}},
        {85, {{"track_names", {"A", "B"}}, {"enabled", true}}},
        {86, {{"track_names", {"C"}}, {"enabled", false}}},
        {90, {{"track_names", {"D"}}, {"enabled", true}}},
        {90, {{"track_names", {""}}, {"enabled", false}}},
    };
    const auto requests = server.requests();
    // Fatal, because the loop indexes `requests` by the expected count.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].command, expected[i].command) << i;
        EXPECT_EQ(json::parse(requests[i].body), expected[i].body) << i;
        if (i > 0) {
            EXPECT_EQ(requests[i].sessionID, "S1") << i;
        }
    }
}

// How one answer to a set command comes out; set commands never retry a refusal.
TEST(PTSLClientServerTest, AnswersToACommand) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string error;
        // Empty when the command should succeed.
        std::optional<PTSLError> expected;
    };
    // Status 4 decides on refusal, and its reason comes from the error text, not the body: "{}" as
    // a body still gives "unknown reason". With other statuses an empty body passes, but JSON that
    // is not an object is an error.
    const std::vector<Case> cases = {
        {"success with a body", 3, R"({"x": 1})", "", std::nullopt},
        {"empty body", 3, "", "", std::nullopt},
        {"any status but 4 is success", 1, "{}", "", std::nullopt},
        {"refused with a reason", 4, "", R"({"command_error_type": "PT_UnknownError"})",
         PTSLError::commandFailed(R"({"command_error_type": "PT_UnknownError"})")},
        {"refused without a reason", 4, "{}", "", PTSLError::commandFailed("unknown reason")},
        {"array body", 3, "[]", "", PTSLError::malformedResponse("response JSON is not a dictionary")},
        {"number body", 3, "5", "", PTSLError::malformedResponse("response JSON is not a dictionary")},
    };
    for (const auto& k : cases) {
        // Counts the commands after registration; exactly one proves that neither a refusal nor a
        // malformed answer is retried.
        std::atomic<int> sets{0};
        FakePTSLServer server([&](const ptsl::Request& request) {
            if (request.header().command() == registerCommand) return answer(3, R"({"session_id": "S"})");
            ++sets;
            return answer(k.status, k.body, k.error);
        });
        ClientOnServer c(server.port());
        auto got = c.client.setInputMonitor("A", true);
        if (k.expected) {
            ASSERT_FALSE(got.ok()) << k.name;
            EXPECT_EQ(got.error(), *k.expected) << k.name;
        } else {
            EXPECT_TRUE(got.ok()) << k.name << ": " << got.error().description();
        }
        EXPECT_EQ(sets, 1) << k.name;
        // Whatever the answer said, the connection stays: register was stream 1, the command stream 3.
        EXPECT_EQ(c.wire->nextStreamID(), 5u) << k.name;
    }
}

// A local server's fast answers are read in a short busy loop; a slow answer must still be slept
// for. A call that waits 300 ms may spend only a sliver of that on this thread's CPU, whether the
// answer before it was fast (the loop runs, then gives up) or slow too (the loop is skipped).
TEST(PTSLClientServerTest, WaitingForASlowAnswerCostsLittleCPU) {
    std::atomic<bool> slow{false};
    FakePTSLServer server([&](const ptsl::Request&) {
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return answer(3, "{}");
    });
    // The wire is used without a client, so each call is a single request with no registration
    // mixed into the timing.
    PTSLWire wire({"127.0.0.1", static_cast<std::uint16_t>(server.port()), 3.0});
    const Bytes request = encodeRequest(trackListCommand, "S", "{}");
    // This clock counts only the calling thread's CPU time, so sleeping costs nothing and the
    // server's threads in the same process are left out.
    auto threadCPUSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wire.call(ptslMethodPath, request).ok());  // fast: the loop is on
    slow = true;
    // The order matters: the first pass follows the three fast calls, the second follows the slow
    // answer of the first pass.
    for (const char* after : {"after a fast answer", "after a slow answer"}) {
        const double before = threadCPUSeconds();
        const auto got = wire.call(ptslMethodPath, request);
        const double spent = threadCPUSeconds() - before;
        ASSERT_TRUE(got.ok()) << after << ": " << got.error().description();
        // A tenth of the 300 ms wait; a thread that spun through the whole wait would spend about
        // 0.3 s.
        EXPECT_LT(spent, 0.03) << after;
    }
}

TEST(PTSLClientServerTest, UnparsableBodyIsAnErrorValue) {
    FakePTSLServer server([](const ptsl::Request& request) {
        if (request.header().command() == registerCommand) return answer(3, R"({"session_id": "S"})");
        // Valid JSON cut off inside the array.
        return answer(3, "{\"track_list\": [");
    });
    ClientOnServer c(server.port());
    auto got = c.client.trackList();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, PTSLError::Kind::malformedResponse);
    // Only the fixed beginning is compared, since the rest of the text describes the particular
    // parse failure.
    EXPECT_TRUE(got.error().text.starts_with("response JSON unreadable: ")) << got.error().text;
    // Only a refusal makes the track list register again; a broken answer does not.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(PTSLClientServerTest, RegistrationAnswers) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> session;  // none: the registration fails
    };
    // When "session_id" is present it decides alone, even if its value is unusable; "sessionId"
    // counts only in its absence.
    const std::vector<Case> cases = {
        {"snake case", R"({"session_id": "abc"})", "abc"},
        {"camel case only", R"({"sessionId": "xyz"})", "xyz"},
        {"empty text", R"({"session_id": ""})", std::nullopt},
        {"snake case present but empty hides camel case", R"({"session_id": "", "sessionId": "xyz"})", std::nullopt},
        {"not a text", R"({"session_id": 12})", std::nullopt},
        {"missing", "{}", std::nullopt},
    };
    for (const auto& k : cases) {
        FakePTSLServer server([&](const ptsl::Request& request) {
            if (request.header().command() == registerCommand) return answer(3, k.body);
            return answer(3, R"({"track_list": []})");
        });
        ClientOnServer c(server.port());
        // Any command that needs a session would do; this one makes the client register first.
        auto got = c.client.trackList();
        if (k.session) {
            EXPECT_TRUE(got.ok()) << k.name;
            EXPECT_EQ(c.client.sessionID(), *k.session) << k.name;
        } else {
            ASSERT_FALSE(got.ok()) << k.name;
            EXPECT_EQ(got.error(), PTSLError::malformedResponse("no session_id returned")) << k.name;
            // The registration is not repeated, and the track list is not sent without a session.
            EXPECT_EQ(server.requests().size(), 1u) << k.name;
        }
    }
}

// --- retry rule, over a scripted stream ----------------------------------------------------------

TEST(PTSLClientRetryTest, CallFailuresAreRetriedOnceExceptNotRunning) {
    struct Case {
        const char* name;
        IoResult connect;
        PTSLError error;
        int connects;
    };
    // A refused connect ends the call at once. In the second row the connect result keeps its
    // default and the call fails as a lost connection, so the client connects once more: two
    // connects in total.
    const std::vector<Case> cases = {
        {"not running: no second attempt", {IoStatus::refused, 0, ECONNREFUSED}, PTSLError::notRunning(), 1},
        {"connection lost: one fresh attempt", {}, PTSLError::transport("connection lost"), 2},
    };
    for (const auto& k : cases) {
        // Shared with the stream, so the connect count can still be read after the stream has
        // moved into the wire and the wire into the client.
        auto state = std::make_shared<test::ScriptedStreamState>();
        state->connectResult = k.connect;
        auto wire = std::make_unique<PTSLWire>(PTSLWire::Endpoint{}, std::make_unique<test::ScriptedByteStream>(state));
        PTSLClient client("larkspan", "Korvane", std::move(wire));
        // The name list must not be empty, or the client would return success without connecting.
        auto got = client.setMute({"A"}, true);
        ASSERT_FALSE(got.ok()) << k.name;
        EXPECT_EQ(got.error(), k.error) << k.name;
        EXPECT_EQ(state->connects, k.connects) << k.name;
    }
}

}  // namespace
}  // namespace krv
