/*
 * Checks the memories that suppress repeated feedback, and the rule that decides which feedback
 * types may be built at a given moment. The last-sent objects store what they are asked about when
 * it differs, so each expectation depends on the calls before it and the lines cannot be
 * reordered.
 */
#include "model/phone/ChangeDetection.h"

#include <gtest/gtest.h>

#include "model/phone/FeedbackRules.h"
#include "model/phone/LinkMessages.h"

namespace krv {
namespace {

TEST(ChangeDetection, PayloadIsSentOnlyWhenItDiffers) {
    LastSentPayload last;
    const Datagram header = {0x01, 0x13};
    const Datagram a = {0x01, 0x13, 1, 0, 0};
    const Datagram b = {0x01, 0x13, 2, 0, 0};
    EXPECT_TRUE(last.changed(header));  // first comparison after start always sends, even a bare header
    EXPECT_FALSE(last.changed(header));
    EXPECT_TRUE(last.changed(a));       // longer
    EXPECT_FALSE(last.changed(a));
    EXPECT_TRUE(last.changed(b));       // same length, other bytes
    // An unconditional send updates the memory, so the next check sees no change.
    last.remember(a);
    // The last payload compared was b, so without the remember call this would report a change.
    EXPECT_FALSE(last.changed(a));
    EXPECT_EQ(last.bytes(), a);
}

TEST(ChangeDetection, TransportComparesBothFlags) {
    LastSentTransport last;
    // The transport memory has no "nothing sent yet" state as the payload memory does: a first
    // call with both flags off counts as no change.
    EXPECT_FALSE(last.changed(false, false));  // both start false
    EXPECT_TRUE(last.changed(true, false));
    EXPECT_FALSE(last.changed(true, false));
    EXPECT_TRUE(last.changed(true, true));
    // Both flags flip here, and one call takes in both.
    EXPECT_TRUE(last.changed(false, true));
    // The flags follow the header as one byte each, in argument order.
    EXPECT_EQ(buildTransport(false, true), (Datagram{0x01, 29, 0, 1}));
    EXPECT_EQ(buildBusy(), (Datagram{0x01, 0x7D}));
    EXPECT_EQ(buildHelloReply(), (Datagram{0x01, 0x7F}));
}

TEST(FeedbackRules, BankWorkHoldsBackPerStripFeedbackOnly) {
    struct Case {
        FeedbackType type;
        BankWork work;
        bool iosConnected;
        bool mayBuild;
    };
    // Each of the three kinds of work is set alone, so that a rule which overlooks one of them
    // shows up in the table.
    const BankWork idle{};
    const BankWork seeking{true, false, false};
    const BankWork calibrating{false, true, false};
    const BankWork grouping{false, false, true};
    // Work on the bank stops the types that carry live strip state, such as fader and pan, but not
    // bank position, full names, colours, pan mode or track rows. Meters need both an idle bank
    // and a connected phone.
    const Case cases[] = {
        {FeedbackType::fader, idle, true, true},
        {FeedbackType::fader, seeking, true, false},
        {FeedbackType::stripName, calibrating, true, false},
        {FeedbackType::switches, grouping, true, false},
        {FeedbackType::pan, seeking, true, false},
        {FeedbackType::selects, seeking, true, false},
        {FeedbackType::autoModes, calibrating, true, false},
        {FeedbackType::bankPosition, seeking, true, true},
        {FeedbackType::fullName, seeking, true, true},
        {FeedbackType::colours, calibrating, true, true},
        {FeedbackType::panMode, grouping, true, true},
        {FeedbackType::trackRow, calibrating, true, true},
        {FeedbackType::meters, idle, false, false},  // no phone, no meter stream
        {FeedbackType::meters, idle, true, true},
        {FeedbackType::meters, grouping, true, false},
    };
    for (const auto& c : cases) {
        // The type is cast to a number because a scoped enum has no stream output; the number
        // identifies the failing row.
        EXPECT_EQ(mayBuild(c.type, c.work, c.iosConnected), c.mayBuild) << static_cast<int>(c.type);
    }
}

}  // namespace
}  // namespace krv
