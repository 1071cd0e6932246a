/*
 * Runs the model against a PTSL server inside the test process and checks when a track list it
 * reports replaces the names, colors and per-track states the model holds. FakeSession is the
 * state behind that server: commands change it, and a later track list shows the change. A test
 * usually fills the session and the model's trackMap together with mapOf, calls refreshSettles,
 * then pumps the loop until the result shows, because the end of a refresh and the adoption of its
 * list are waited for separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/ModelFixture.h"
#include "model/phone/PhoneFrame.h"
#include "ptsl/FakePTSLServer.h"
#include "ptsl/PTSLClient.h"

namespace krv::test {
namespace {

using nlohmann::json;

// A Pro Tools session as PTSL reports it, with the mute/solo/input-monitor commands acting on it.
struct FakeSession {
    // Guards tracks and the pending input monitor. A test that edits tracks directly must take it
    // too, since the server may be calling handle meanwhile.
    std::mutex lock;
    json tracks = json::array();
    int inputMonitorPollsBeforeChange = 0;  // track lists answered before a set input monitor shows

    void add(const std::string& name, bool hidden = false, const std::string& colour = "#336699") {
        std::lock_guard guard(lock);
        tracks.push_back({{"name", name},
                          {"color", colour},
                          {"track_attributes",
                           {{"is_hidden", hidden ? "SetExplicitly" : "None"},
                            {"is_muted", false},
                            {"is_soloed", false},
                            {"is_input_monitoring_on", "None"}}}});
    }

    // Plays Pro Tools for the server: requests are told apart by command number, and one it does
    // not know gets an error answer, not silence.
    ptsl::Response handle(const ptsl::Request& request) {
        std::lock_guard guard(lock);
        // An empty body is not valid JSON and would make parse throw, so it becomes an empty
        // object.
        const json body = request.request_body_json().empty() ? json::object()
                                                               : json::parse(request.request_body_json());
        switch (request.header().command()) {
            case 70: return answer(0, R"({"session_id":"s-1"})");
            case 3:
                // The counter drops only while a change is pending. Set to 2, it lets two lists go
                // out unchanged (2, then 1) and the third, finding 0, applies the change before
                // answering. It is then -1, so a further change would show in the very next list
                // unless the test sets it again.
                if (pendingInputMonitor && inputMonitorPollsBeforeChange-- <= 0) applyPendingInputMonitor();
                return answer(0, json{{"track_list", tracks}}.dump());
            case 85:
            case 86:
                // Tracks are matched by full name. A name that fits no track is ignored and the
                // answer is still a success.
                for (auto& track : tracks) {
                    for (const auto& name : body["track_names"]) {
                        if (track["name"] == name) {
                            track["track_attributes"][request.header().command() == 85 ? "is_muted" : "is_soloed"] =
                                body["enabled"];
                        }
                    }
                }
                return answer(0, "{}");
            case 90:
                // Only remembered here: the answer says success before the track list shows
                // anything, which is why the model has to poll for the result.
                pendingInputMonitor = body;
                return answer(0, "{}");
            default: return answer(4, "", "unknown command");
        }
    }

private:
    void applyPendingInputMonitor() {
        for (auto& track : tracks) {
            if (track["name"] == (*pendingInputMonitor)["track_names"][0]) {
                track["track_attributes"]["is_input_monitoring_on"] =
                    (*pendingInputMonitor)["enabled"].get<bool>() ? "SetExplicitly" : "None";
            }
        }
        // Without this the next list would apply the same change again and keep counting down.
        pendingInputMonitor.reset();
    }
    std::optional<json> pendingInputMonitor;
};

class Adoption : public ModelFixture {
protected:
    FakeSession session;
    // Declared after session so that it is destroyed first: its handler reaches into session
    // through this.
    std::unique_ptr<FakePTSLServer> server;

    // Port 0 leaves the choice to the server, so ptslPort takes the number the server reports, not
    // the argument.
    void startServer(int port = 0) {
        server = std::make_unique<FakePTSLServer>([this](const ptsl::Request& r) { return session.handle(r); }, port);
        ASSERT_TRUE(server->running());
        ptslPort = static_cast<std::uint16_t>(server->port());
    }
    // Fills both sides in the same order, so index i is "T1"-style in the map and "Track 1"-style
    // in the session. Only the map is cleared first; a second call in one test would leave the
    // earlier tracks in the session.
    void mapOf(int n) {
        model->trackMap.clear();
        for (int i = 0; i < n; ++i) {
            session.add("Track " + std::to_string(i + 1));
            model->trackMap.push_back("T" + std::to_string(i + 1));
        }
    }
    int requestsOf(int command) const {
        int count = 0;
        for (const auto& r : server->requests()) count += r.command == command ? 1 : 0;
        return count;
    }
    // Waits for the running flag to clear, reading it under the model's own mutex. True says the
    // refresh has ended, whether it succeeded or not; the callers check separately what came of
    // it.
    bool refreshSettles() {
        model->refreshFullNames();
        return pumpUntil([&] {
            std::lock_guard lock(model->namesRefreshInFlight);
            return !model->namesRefreshRunning;
        });
    }
};

TEST_F(Adoption, TheVisibleListFitsWhenPTSLAlsoReportsAHiddenTrack) {
    startServer();
    start();
    mapOf(41);
    // The session now reports 42 tracks and the map has 41, so the list fits only if the hidden
    // one is left out of the count.
    session.add("Hidden", true);
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull.size() == 41; }));
    EXPECT_EQ(model->trackMapFull[40], "Track 41");
    EXPECT_EQ(model->trackMapColors[0], 0x336699u);
    EXPECT_EQ(countLog("✓ Got 41 track names (full names via PTSL)"), 1);
    EXPECT_EQ(countLog("✓ Connected to Pro Tools' official API (track names and colors)"), 1);
    EXPECT_EQ(model->sessFaders.size(), 41u);
    EXPECT_EQ(model->sessAutoModes.size(), 41u);
}

TEST_F(Adoption, ACountMismatchChangesNothingAndSaysSo) {
    startServer();
    start();
    mapOf(41);
    // This track is visible, so it counts: 42 against 41. Names cannot be assigned by position
    // then, and trackMapFull has to stay empty.
    session.add("Extra");
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return countLog("Full names: count mismatch (PTSL 42/42 / HUI 41) → keeping 4-char names") == 1; }));
    EXPECT_TRUE(model->trackMapFull.empty());
}

TEST_F(Adoption, AnEmptyMapAdoptsNothingAndLogsNothing) {
    start();
    const auto before = model->logLines.size();
    // Calls adopt directly, with one track and no map to fit it to. The loop runs before the
    // comparison because log lines can reach logLines through it.
    model->adopt({{PTSLTrack{}}}, "PTSL");
    loop.runReady();
    EXPECT_EQ(model->logLines.size(), before);
}

TEST_F(Adoption, PTSLDownWarnsOnceAndTheSuccessLineFollowsWhenItReturns) {
    // Learn a free port, then leave nothing listening there.
    startServer();
    const int port = server->port();
    // The port number was saved above because the same one is needed again when the server returns
    // further down.
    server.reset();
    start();
    mapOf(3);
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(refreshSettles());
    loop.runReady();
    const std::string warning =
        "Track colors: unavailable (Cannot reach Pro Tools' PTSL (not running or disabled)) → names are read from the "
        "screen, no colors shown";
    EXPECT_EQ(countLog(warning), 1);
    startServer(port);
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return countLog("✓ Connected to Pro Tools' official API (track names and colors)") == 1; }));
    EXPECT_EQ(countLog(warning), 1);
}

// The calls come back to back with no pumping between them, so they have to share one request
// instead of queueing ten.
TEST_F(Adoption, ABurstOfRefreshesMakesOneTrackListRequest) {
    startServer();
    start();
    mapOf(3);
    for (int i = 0; i < 10; ++i) model->refreshFullNames();
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull.size() == 3; }));
    EXPECT_EQ(requestsOf(3), 1);
}

TEST_F(Adoption, GroupSoloSendsOnlyKnownNamedMembersThenRefreshes) {
    startServer();
    start();
    mapOf(10);
    ASSERT_TRUE(refreshSettles());
    // The full names must be in place first: the solo command below is sent with "Track 2", not
    // with "T2".
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull.size() == 10; }));
    // Indices into a map of ten: -1 and 99 lie outside 0 to 9 and are dropped, leaving 1, 2, 3 and
    // 4, which are "Track 2" to "Track 5".
    model->groupSetMuteSolo({1, 2, -1, 3, 99, 4}, true, true);
    ASSERT_TRUE(pumpUntil([&] { return countLog("✓ Group: solo ON for 4 tracks") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return model->sessSolos.size() == 10 && model->sessSolos[4]; }));
    EXPECT_EQ(model->sessSolos, (std::vector<bool>{false, true, true, true, true, false, false, false, false, false}));
    const auto requests = server->requests();
    auto solo = std::find_if(requests.begin(), requests.end(), [](const ReceivedRequest& r) { return r.command == 86; });
    ASSERT_NE(solo, requests.end());
    EXPECT_EQ(json::parse(solo->body),
              (json{{"track_names", {"Track 2", "Track 3", "Track 4", "Track 5"}}, {"enabled", true}}));
}

TEST_F(Adoption, AnInputMonitorToggleIsConfirmedByPollingTheTrackList) {
    startServer();
    start();
    mapOf(12);
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapInputMon.size() == 12; }));
    session.inputMonitorPollsBeforeChange = 2;
    // The toggle takes a position within the bank: offset 8 plus 2 is index 10, the entry checked
    // below.
    model->bankOffset = 8;
    model->toggleInputMonitor(2);
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapInputMon[10]; }));
    // Two answers before the change, one that shows it: three polls, no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One list came from the refresh at the start, three from the polling.
    EXPECT_EQ(requestsOf(3), 1 + 3);

    // With no known bank offset the position cannot be turned into a track, so no second command
    // may go out; the sleep gives a wrong one time to arrive.
    model->bankOffset = -1;
    model->toggleInputMonitor(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requestsOf(90), 1);
}

// At rest Pro Tools answers the same bytes every 1.2 s: they are not adopted again, so the phone
// hears nothing from the refresh; a real change in the session still comes through.
TEST_F(Adoption, AnUnchangedTrackListIsNotAdoptedAgainButAChangeIs) {
    startServer();
    start();
    mapOf(4);
    model->bankOffset = 0;
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull.size() == 4; }));
    auto phone = ownerPhone();
    const auto fullNames = static_cast<std::uint8_t>(FeedbackType::fullName);

    ASSERT_TRUE(refreshSettles());
    EXPECT_TRUE(ofType(pumpUntilQuiet(*phone), fullNames).empty()) << "the same list was adopted again";

    {
        // The server is live here, so the edit needs the lock that handle takes.
        std::lock_guard guard(session.lock);
        session.tracks[2]["track_attributes"]["is_muted"] = true;
    }
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->sessMutes.size() == 4 && model->sessMutes[2]; }));
    EXPECT_FALSE(ofType(pumpUntilQuiet(*phone), fullNames).empty()) << "the changed list was not adopted";
    // Two lists were adopted, yet the success line stands once: a changed state is taken over
    // without announcing the names again.
    EXPECT_EQ(countLog("✓ Got 4 track names (full names via PTSL)"), 1);
}

// The bytes alone do not decide: an answer that did not fit the map (or fitted an older one) is
// adopted again once the map has changed, even when Pro Tools still sends the same bytes.
TEST_F(Adoption, TheSameBytesAreAdoptedOnceTheMapChanges) {
    startServer();
    start();
    mapOf(3);
    session.add("Track 4");
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(refreshSettles());
    const std::string mismatch = "Full names: count mismatch (PTSL 4/4 / HUI 3) → keeping 4-char names";
    ASSERT_TRUE(pumpUntil([&] { return countLog(mismatch) == 2; })) << "a mismatch is reported every time";

    model->trackMap.push_back("T4");
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull.size() == 4; }));
    EXPECT_EQ(model->trackMapFull[3], "Track 4");

    // The window fallback wrote over the PTSL data: the next PTSL answer, same bytes, restores it.
    std::vector<PTSLTrack> fromWindow(4);
    for (std::size_t i = 0; i < fromWindow.size(); ++i) fromWindow[i].name = std::string(1, static_cast<char>('A' + i));
    // Takes effect before it returns, as the next line checks without pumping. These tracks carry
    // only the names "A" to "D", so the color check at the end shows that more than the names came
    // back.
    model->adopt({fromWindow}, "AX");
    ASSERT_EQ(model->trackMapFull[0], "A");
    ASSERT_TRUE(refreshSettles());
    ASSERT_TRUE(pumpUntil([&] { return model->trackMapFull[0] == "Track 1"; }));
    EXPECT_EQ(model->trackMapColors[0], 0x336699u);
}

}  // namespace
}  // namespace krv::test
