// PTSL answers of the simulated Pro Tools: registration, the track list's fields and attributes,
// and mute/solo/input monitor by track names, including the failures a client must handle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PtslCommands.h"

namespace krv::ptsim {
namespace {

using nlohmann::json;

// Calls the command handler directly, with no server between, on a generated four-track session,
// and checks the reply status, the JSON and the session's own tracks. Tests first register to get
// a session id and pass it with each later command. The fixture is built anew for each test, so
// registrations and track changes do not carry over.
class PtslCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Indexes here are zero-based: this hides "Track 2", and the next two lines mute "Track 3"
        // and turn its input monitor on. Later expectations rely on these starting values.
        session.tracks()[1].hidden = true;
        session.tracks()[2].mute = true;
        session.tracks()[2].inputMonitor = true;
    }

    PtslReply run(int command, const std::string& body, const std::string& sid) {
        // Cleared before every command, so that afterwards the vector holds only the tracks this
        // one command reported.
        changed.clear();
        return commands.handle(command, sid, body, session, changed);
    }
    std::string registerSession() {
        auto reply = run(70, R"({"company_name":"larkspan","application_name":"Korvane"})", "");
        EXPECT_EQ(reply.status, kPtslCompleted);
        return json::parse(reply.body).value("session_id", "");
    }

    Session session = Session::generated(4);
    PtslCommands commands;
    std::vector<int> changed;
};

TEST_F(PtslCommandsTest, TrackListNeedsARegisteredSessionAndCarriesTheAttributes) {
    EXPECT_EQ(run(3, "{}", "").status, kPtslFailed);
    std::string sid = registerSession();
    ASSERT_FALSE(sid.empty());

    auto reply = run(3, R"({"page_limit":1000,"track_filter_list":[{"filter":"All","is_inverted":false}]})", sid);
    ASSERT_EQ(reply.status, kPtslCompleted) << reply.error;
    json list = json::parse(reply.body).at("track_list");
    ASSERT_EQ(list.size(), 4u);
    // The reported index counts from 1, although the track's place in the list is 0.
    EXPECT_EQ(list[0]["index"], 1);
    EXPECT_EQ(list[0]["name"], "Track 1");
    EXPECT_EQ(list[0]["color"], "#C83232");
    // Hidden and input monitoring are reported as the strings "SetExplicitly" or "None", whereas
    // mute and solo are plain booleans.
    EXPECT_EQ(list[1]["track_attributes"]["is_hidden"], "SetExplicitly");
    EXPECT_EQ(list[0]["track_attributes"]["is_hidden"], "None");
    EXPECT_EQ(list[2]["track_attributes"]["is_muted"], true);
    EXPECT_EQ(list[2]["track_attributes"]["is_input_monitoring_on"], "SetExplicitly");
    EXPECT_EQ(list[3]["track_attributes"]["is_soloed"], false);

    commands.expireSessions();
    EXPECT_EQ(run(3, "{}", sid).status, kPtslFailed) << "an expired session is refused";
}

TEST_F(PtslCommandsTest, CamelCaseKeysWhenAskedFor) {
    // The key style is fixed at construction, so this test needs its own handler and registers
    // with that one. It still works on the fixture's session, which is why the third track is
    // muted.
    PtslCommands camel(PtslKeyStyle::camel);
    auto reg = camel.handle(70, "", "{}", session, changed);
    std::string sid = json::parse(reg.body).value("sessionId", "");
    ASSERT_FALSE(sid.empty());
    json body = json::parse(camel.handle(3, sid, "{}", session, changed).body);
    EXPECT_EQ(body.at("trackList")[2]["trackAttributes"]["isMuted"], true);
}

TEST_F(PtslCommandsTest, MuteSoloAndMonitorByNameChangeTheSession) {
    std::string sid = registerSession();
    auto reply = run(85, R"({"track_names":["Track 1","Track 4"],"enabled":true})", sid);
    EXPECT_EQ(reply.status, kPtslCompleted) << reply.error;
    EXPECT_TRUE(session.tracks()[0].mute);
    EXPECT_TRUE(session.tracks()[3].mute);
    // Changed tracks are reported as zero-based indexes: "Track 1" and "Track 4" give 0 and 3.
    EXPECT_EQ(changed, (std::vector<int>{0, 3}));

    EXPECT_EQ(run(86, R"({"track_names":["Track 2"],"enabled":true})", sid).status, kPtslCompleted);
    EXPECT_TRUE(session.tracks()[1].solo);
    // SetUp turned this track's monitor on, so switching it off shows a real change.
    EXPECT_EQ(run(90, R"({"track_names":["Track 3"],"enabled":false})", sid).status, kPtslCompleted);
    EXPECT_FALSE(session.tracks()[2].inputMonitor);
}

TEST_F(PtslCommandsTest, BadRequestsFailWithStatusFourAndChangeNothing) {
    std::string sid = registerSession();
    const std::pair<int, const char*> cases[] = {
        {85, R"({"track_names":["Track 1","Nope"],"enabled":true})"},  // one unknown name fails all
        {85, R"({"track_names":[],"enabled":true})"},
        {86, R"({"track_names":["Track 1"]})"},
        {86, R"({"track_names":["Track 1"],"enabled":"yes"})"},
        {90, R"(["Track 1"])"},
        {90, "{not json"},
        {3, "[]"},
        {71, "{}"},  // a command the simulator does not know
    };
    for (const auto& [command, body] : cases) {
        auto reply = run(command, body, sid);
        EXPECT_EQ(reply.status, kPtslFailed) << command << " " << body;
        // Parsing without exceptions returns a discarded value for malformed text, so this fails
        // with a message rather than a throw.
        EXPECT_FALSE(json::parse(reply.error, nullptr, false).is_discarded()) << "error text is JSON: " << reply.error;
        EXPECT_TRUE(changed.empty());
    }
    // "Track 1" is a valid name in the first row and in both solo rows, so a handler that applied
    // changes before checking the whole request would show up here.
    EXPECT_FALSE(session.tracks()[0].mute);
    EXPECT_FALSE(session.tracks()[0].solo);
}

}  // namespace
}  // namespace krv::ptsim
