// The pairing token, the request-target helpers and the budget for wrong tokens, at fixed times.
#include <gtest/gtest.h>

#include <set>

#include "web/PairingToken.h"
#include "web/TokenAttempts.h"

namespace krv {
namespace {

// 128 bits make 32 hex digits. With that many random bits a repeat among 64 tokens is practically
// impossible, so a duplicate in the set points to a broken generator.
TEST(PairingToken, IsFreshHexOf128Bits) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto token = newPairingToken();
        ASSERT_TRUE(token.has_value());
        EXPECT_TRUE(isWellFormedToken(*token)) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 64U);
}

TEST(PairingToken, WellFormedAndMatching) {
    const std::string t = "00112233445566778899aabbccddeeff";
    struct Case {
        std::string given;
        bool wellFormed;
        bool matches;
    };
    // The two well-formed mismatches differ from the expected token in only the last or the first
    // digit, so a comparison that skips either end fails. The rest probe the format: upper case,
    // 31 and 33 characters, empty, and a 'g' outside the hex digits.
    const Case cases[] = {
        {t, true, true},
        {"00112233445566778899aabbccddeefe", true, false},
        {"10112233445566778899aabbccddeeff", true, false},
        {"00112233445566778899AABBCCDDEEFF", false, false},
        {t.substr(0, 31), false, false},
        {t + "0", false, false},
        {"", false, false},
        {"00112233445566778899aabbccddeefg", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(isWellFormedToken(c.given), c.wellFormed);
        EXPECT_EQ(tokenMatches(c.given, t), c.matches);
    }
    EXPECT_FALSE(tokenMatches("", ""));  // an empty expected token opens nothing
}

TEST(PairingToken, QueryValueAndPath) {
    struct Case {
        std::string target;
        std::string path;
        std::string t;
    };
    // The name must match a whole key: "tt=abc" is not t, and in "a=t=abc" the value of a is
    // "t=abc". A missing key, a bare "t" and "t=" all read as empty. The fragment belongs to
    // neither the path nor the value.
    const Case cases[] = {
        {"/ws?t=abc", "/ws", "abc"},
        {"/ws?x=1&t=abc&y=2", "/ws", "abc"},
        {"/ws?t=", "/ws", ""},
        {"/ws?tt=abc", "/ws", ""},
        {"/ws?t", "/ws", ""},
        {"/ws", "/ws", ""},
        {"/?t=abc#frag", "/", "abc"},
        {"/ws?a=t=abc", "/ws", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(targetPath(c.target), c.path);
        EXPECT_EQ(queryValue(c.target, "t"), c.t);
    }
}

TEST(TokenAttempts, BudgetThenSlowThenDropPerSource) {
    using Answer = TokenAttempts::Answer;
    TokenAttempts attempts;
    const TimeStamp t0 = 1000.0;
    for (int i = 0; i < TokenAttempts::budget; ++i) EXPECT_EQ(attempts.wrongToken("a", t0), Answer::refuseNow);
    // The budget is used up but not exceeded yet; the next wrong token is the one that turns this
    // true, and the one after it turns it false again. That gives a caller a single moment to
    // report the slowdown.
    EXPECT_FALSE(attempts.firstPastBudget("a"));
    EXPECT_EQ(attempts.wrongToken("a", t0), Answer::refuseLater);
    EXPECT_TRUE(attempts.firstPastBudget("a"));
    // Starts at 1 because the refuseLater above already took one waiting place. After the loop all
    // waitingLimit places are taken, so the next attempt is dropped.
    for (int i = 1; i < TokenAttempts::waitingLimit; ++i) EXPECT_EQ(attempts.wrongToken("a", t0), Answer::refuseLater);
    EXPECT_FALSE(attempts.firstPastBudget("a"));
    EXPECT_EQ(attempts.wrongToken("a", t0), Answer::drop);
    // Another source has its own budget.
    EXPECT_EQ(attempts.wrongToken("b", t0), Answer::refuseNow);
    // A refusal sent frees a waiting place.
    attempts.refusalSent("a");
    // One second on is meant to fall inside the same window, so the budget is still spent and only
    // the freed place allows this answer.
    EXPECT_EQ(attempts.wrongToken("a", t0 + 1), Answer::refuseLater);
    // The window passes: the budget is whole again.
    EXPECT_EQ(attempts.wrongToken("a", t0 + TokenAttempts::window), Answer::refuseNow);
}

TEST(TokenAttempts, AFloodOfSourcesIsBounded) {
    TokenAttempts attempts;
    // Each source appears once, at its own time, so there is a clear oldest to forget; three times
    // the limit forces many evictions.
    for (std::size_t i = 0; i < 3 * TokenAttempts::sourceLimit; ++i) {
        attempts.wrongToken("source " + std::to_string(i), static_cast<double>(i));
    }
    EXPECT_EQ(attempts.sources(), TokenAttempts::sourceLimit);
    // The newest is remembered, the oldest forgotten.
    using Answer = TokenAttempts::Answer;
    const std::string newest = "source " + std::to_string(3 * TokenAttempts::sourceLimit - 1);
    const double last = static_cast<double>(3 * TokenAttempts::sourceLimit - 1);
    // Starts at 1 because the flood already counted one wrong token for this source. These calls
    // use up the rest of the budget at the same time stamp, so refuseLater below shows that the
    // first one was remembered; a forgotten source would still get refuseNow.
    for (int i = 1; i < TokenAttempts::budget; ++i) attempts.wrongToken(newest, last);
    EXPECT_EQ(attempts.wrongToken(newest, last), Answer::refuseLater);
}

}  // namespace
}  // namespace krv
