// MIDIHost over a recording backend: start steps and their errors, transmit rules, presence
// announcements and the delivery of received packets.
#include "hui/MIDIHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/ManualTaskRunner.h"
#include "support/RecordingMIDIBackend.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks MIDIHost against a backend that records calls instead of making them. Each host gets a
// RecordingMIDIBackend tied to the current record, so a test puts failure statuses into the record
// before start and reads steps, unique IDs and sent bytes from it afterwards, even once the host
// is destroyed. Delayed work waits in a ManualTaskRunner until the test calls runAll. Table tests
// install a fresh record before building each host, so no row sees what another one sent. The two
// plain TEST cases need no host: they check the identity codes and the choice of backend.
class MIDIHostTest : public ::testing::Test {
protected:
    // Hands the backend whatever `record` points to at this moment. A test that swaps the record
    // must do so before this call, or the new record shows nothing of this host.
    std::shared_ptr<MIDIHost> makeHost() {
        return std::make_shared<MIDIHost>(std::string(surfaceAIdentity.name), surfaceAIdentity.srcUID,
                                          surfaceAIdentity.dstUID, std::make_unique<RecordingMIDIBackend>(record),
                                          runner);
    }

    ManualTaskRunner runner;
    std::shared_ptr<MIDIBackendRecord> record = std::make_shared<MIDIBackendRecord>();
};

// The first character lands in the highest byte: "KvRS" is 0x4B, 0x76, 0x52, 0x53 and gives
// 0x4B765253.
TEST(MIDISurfaceIdentity, FourCharacterCodesAreTheBigEndianAsciiBytes) {
    struct Case {
        MIDISurfaceIdentity identity;
        const char* name;
        std::int32_t src;
        std::int32_t dst;
    };
    for (const auto& c : {Case{surfaceAIdentity, "Korvane", 0x4B765253, 0x4B765244},
                          Case{surfaceBIdentity, "Korvane B", 0x4B765342, 0x4B764442}}) {
        EXPECT_EQ(c.identity.name, c.name);
        EXPECT_EQ(c.identity.srcUID, c.src) << c.name;
        EXPECT_EQ(c.identity.dstUID, c.dst) << c.name;
    }
    // Bytes with the top bit set must work too: 0xFFFFFFFE read as a signed 32-bit value is -2, so
    // a code can be negative.
    EXPECT_EQ(fourCharCode("\xFF\xFF\xFF\xFE"), -2);
}

TEST_F(MIDIHostTest, StartCreatesClientSourceDestinationThenSetsTheUniqueIDs) {
    auto host = makeHost();
    ASSERT_TRUE(host->start().ok());
    // Only the three creations appear as steps; setting the unique IDs adds no entry, so they are
    // checked on their own below.
    EXPECT_EQ(record->steps(), (std::vector<std::string>{"client Korvane", "source Korvane", "destination Korvane"}));
    EXPECT_EQ(record->sourceUID(), 0x4B765253);
    EXPECT_EQ(record->destinationUID(), 0x4B765244);
    EXPECT_TRUE(host->hasClient() && host->hasSource() && host->hasDestination());
}

TEST_F(MIDIHostTest, AFailedStepEndsStartWithItsLabelAndStatus) {
    struct Case {
        // Pointer to the status field this row makes nonzero, so one loop body can fail any of the
        // three steps.
        int MIDIBackendRecord::*failing;
        int status;
        const char* description;
        // Counts the failing step as well: when the source fails, the client and source attempts
        // make 2.
        std::size_t stepsRun;
        bool sourceExists;
    };
    const std::vector<Case> cases = {
        {&MIDIBackendRecord::clientStatus, -1, "MIDIClientCreateWithBlock failed: -1", 1, false},
        {&MIDIBackendRecord::sourceStatus, 5, "MIDISourceCreate failed: 5", 2, false},
        {&MIDIBackendRecord::destinationStatus, -10830, "MIDIDestinationCreateWithBlock failed: -10830", 3, true},
    };
    for (const auto& c : cases) {
        // A new record per row keeps the step count and the absent unique ID free of the previous
        // row's results.
        record = std::make_shared<MIDIBackendRecord>();
        (*record).*c.failing = c.status;
        auto host = makeHost();
        const Status result = host->start();
        // Fatal on purpose: the lines below read result.error(), which makes sense only for a
        // failed start.
        ASSERT_FALSE(result.ok()) << c.description;
        EXPECT_EQ(result.error().domain, "MIDIHost");
        EXPECT_EQ(result.error().code, c.status);
        EXPECT_EQ(result.error().description, c.description);
        EXPECT_EQ(record->steps().size(), c.stepsRun) << c.description;
        EXPECT_EQ(host->hasSource(), c.sourceExists) << c.description;
        EXPECT_FALSE(record->sourceUID().has_value()) << "unique IDs are set only after all three steps";
    }
}

TEST_F(MIDIHostTest, SendNeedsASourceAndBytes) {
    struct Case {
        const char* name;
        int MIDIBackendRecord::*failing;  // nullptr: start succeeds
        bool start;
        Bytes bytes;
        std::vector<Bytes> expected;
    };
    // The payload is an ordinary three-byte message; where it is expected, it must come out
    // unchanged and as one entry.
    const Bytes fader{0xB0, 0x00, 0x3F};
    const std::vector<Case> cases = {
        {"started", nullptr, true, fader, {fader}},
        {"empty", nullptr, true, {}, {}},
        {"before start", nullptr, false, fader, {}},
        {"source step failed", &MIDIBackendRecord::sourceStatus, true, fader, {}},
        {"destination step failed, the source stays", &MIDIBackendRecord::destinationStatus, true, fader, {fader}},
    };
    for (const auto& c : cases) {
        record = std::make_shared<MIDIBackendRecord>();
        // The status has to be in the record before start runs, since that is when the backend's
        // steps are tried.
        if (c.failing) (*record).*c.failing = -50;
        auto host = makeHost();
        // The result is dropped because two rows expect start to fail; what counts is how send
        // behaves afterwards.
        if (c.start) (void)host->start();
        host->send(c.bytes);
        EXPECT_EQ(record->sent(), c.expected) << c.name;
    }
}

// The count is raised to at least 1, so 0 and -4 still schedule a single reset at delay 0. Task i
// is due at i times 0.12 s, all measured from the call: three give 0, 0.12 and 0.24.
TEST_F(MIDIHostTest, AnnouncePresenceSendsAtLeastOneResetSpacedBy120ms) {
    struct Case {
        int times;
        std::vector<Seconds> delays;
    };
    const std::vector<Case> cases = {
        {3, {0.0, 0.12, 0.24}},
        {1, {0.0}},
        {0, {0.0}},
        {-4, {0.0}},
    };
    for (const auto& c : cases) {
        // A runner per row, so delays() lists this row's tasks alone. The host is built by hand
        // below because makeHost uses the fixture's runner.
        ManualTaskRunner fresh;
        record = std::make_shared<MIDIBackendRecord>();
        auto host = std::make_shared<MIDIHost>("Korvane", 1, 2, std::make_unique<RecordingMIDIBackend>(record), fresh);
        ASSERT_TRUE(host->start().ok());
        host->announcePresence(c.times);
        ASSERT_EQ(fresh.delays().size(), c.delays.size()) << c.times;
        for (std::size_t i = 0; i < c.delays.size(); ++i) EXPECT_DOUBLE_EQ(fresh.delays()[i], c.delays[i]) << c.times;
        EXPECT_TRUE(record->sent().empty()) << "nothing is sent before the tasks run";
        fresh.runAll();
        // One single-byte message per scheduled task: for 3 the record holds {0xFF} three times,
        // not one message of three bytes.
        EXPECT_EQ(record->sent(), std::vector<Bytes>(c.delays.size(), Bytes{0xFF})) << c.times;
    }
}

TEST_F(MIDIHostTest, PresenceTasksDoNothingOnceTheHostIsGoneOrWithoutSource) {
    auto host = makeHost();
    ASSERT_TRUE(host->start().ok());
    host->announcePresence(3);
    // Drops the test's only reference while three tasks are still queued. A task that owned the
    // host would keep it alive and send its reset after all.
    host.reset();
    // The count shows that the tasks did run, so the empty record below is not just the result of
    // an idle runner.
    EXPECT_EQ(runner.runAll(), 3u);
    EXPECT_TRUE(record->sent().empty());

    // Second half: the host is alive this time but its source step fails, so the tasks find no
    // port to send through.
    record = std::make_shared<MIDIBackendRecord>();
    record->sourceStatus = -1;
    auto sourceless = makeHost();
    (void)sourceless->start();
    sourceless->announcePresence(3);
    runner.runAll();
    EXPECT_TRUE(record->sent().empty());
}

// A message longer than 256 bytes arrives whole, in pieces of at most 256 bytes: its 0xF7 is not lost.
TEST_F(MIDIHostTest, EachReceivedPacketReachesOnIncomingInPiecesOfAtMost256Bytes) {
    auto host = makeHost();
    std::vector<Bytes> incoming;
    host->onIncoming = [&](const Bytes& bytes) { incoming.push_back(bytes); };
    ASSERT_TRUE(host->start().ok());

    // 600 bytes split into 256, 256 and 88. The closing 0xF7 is at index 599, so it shows up only
    // if the third piece is delivered.
    Bytes longSysex(600, 0x20);
    longSysex.front() = 0xF0;
    longSysex.back() = 0xF7;
    // Exactly the limit: this must give one call, with no empty piece after it.
    const Bytes exact(256, 0x01);
    const std::vector<Bytes> packets = {{0x90, 0x00, 0x00}, {}, longSysex, exact, {0xB0, 0x0C, 0x05}};
    // The empty packet must be accepted by deliver as well; it differs only in causing no
    // onIncoming call.
    for (const auto& packet : packets) ASSERT_TRUE(record->deliver(packet));

    // Five packets make six calls: 1, 0, 3, 1 and 1, in order of arrival.
    const std::vector<Bytes> expected = {
        packets[0],
        Bytes(longSysex.begin(), longSysex.begin() + 256),
        Bytes(longSysex.begin() + 256, longSysex.begin() + 512),
        Bytes(longSysex.begin() + 512, longSysex.end()),
        exact,
        packets[4],
    };
    EXPECT_EQ(incoming, expected) << "an empty packet produces no call; a 256-byte one stays whole";
}

// At shutdown the surface says it goes offline, once, as the last thing it sends; a host without
// an output port has nothing to say it with.
TEST_F(MIDIHostTest, StopSendsOneLastSystemResetOnlyWhenThereIsASource) {
    struct Case {
        const char* name;
        int sourceStatus;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"started", 0, {{0xB0, 0x0C, 0x05}, {0xFF}}},
        {"source failed", -1, {}},
    };
    for (const auto& c : cases) {
        record = std::make_shared<MIDIBackendRecord>();
        record->sourceStatus = c.sourceStatus;
        auto host = makeHost();
        (void)host->start();
        host->send(Bytes{0xB0, 0x0C, 0x05});
        host->stop();
        // After the first stop, neither this message nor the second stop may add anything, so the
        // record ends with a single 0xFF.
        host->send(Bytes{0x90, 0x00, 0x7F});
        host->stop();
        EXPECT_EQ(record->sent(), c.expected) << c.name;
    }
}

TEST_F(MIDIHostTest, PacketsArrivingAfterTheHostIsGoneAreDropped) {
    auto host = makeHost();
    int calls = 0;
    host->onIncoming = [&](const Bytes&) { ++calls; };
    ASSERT_TRUE(host->start().ok());
    // The record outlives the host, so a packet can still be delivered. deliver reports true, yet
    // the counter stays at 0.
    host.reset();
    const Bytes ping{0x90, 0x00, 0x00};
    EXPECT_TRUE(record->deliver(ping));
    EXPECT_EQ(calls, 0);
}

TEST(MIDIBackendChoice, KrvMidiForcesABackendElseTheSequencerWhenUsable) {
    struct Case {
        std::optional<std::string_view> krvMidi;
        bool sequencerUsable;
        MIDIBackendKind expected;
    };
    // A known name wins even against sequencerUsable: "alsa" with false stays alsa. Unset, empty
    // and unknown values all fall back to the flag, which picks alsa when true and jack when
    // false.
    const std::vector<Case> cases = {
        {"jack", true, MIDIBackendKind::jack},   {"alsa", false, MIDIBackendKind::alsa},
        {std::nullopt, true, MIDIBackendKind::alsa}, {std::nullopt, false, MIDIBackendKind::jack},
        {"", true, MIDIBackendKind::alsa},       {"coremidi", false, MIDIBackendKind::jack},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseMIDIBackendKind(c.krvMidi, c.sequencerUsable), c.expected)
            << (c.krvMidi ? std::string(*c.krvMidi) : "unset") << " / " << c.sequencerUsable;
    }
}

}  // namespace
}  // namespace krv
