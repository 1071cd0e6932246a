// The log's rate limit per kind: what passes, what is summed up and when, at fixed times.
#include <gtest/gtest.h>

#include "model/LogLimiter.h"

namespace krv {
namespace {

// An arbitrary start well above zero, so that an event set before it still has a positive time.
constexpr TimeStamp t0 = 1'000'000.0;

struct Event {
    Seconds at;          // after t0
    const char* kind;    // null: flush
    LogSource source = LogSource::midi;
};

// Feeds the events to a fresh limiter in the order given, without sorting, and collects what it
// lets out. Lines are numbered across kinds and sources, so a fader line after ten pings is "fader
// #11"; flushes take no number.
std::vector<std::string> replay(const std::vector<Event>& events) {
    LogLimiter limiter;
    std::vector<std::string> out;
    int n = 0;
    for (const auto& e : events) {
        auto lines = e.kind ? limiter.admit(e.source, e.kind, std::string(e.kind) + " #" + std::to_string(++n), t0 + e.at)
                            : limiter.flush(t0 + e.at);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// At the default step of 1 ms even 100 lines span only 0.099 s and stay within one window.
std::vector<Event> burst(const char* kind, int count, Seconds from, Seconds step = 0.001,
                         LogSource source = LogSource::midi) {
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) events.push_back({from + i * step, kind, source});
    return events;
}

// Keeps the parts in argument order, which the case with the clock set back relies on.
template <class... Parts>
std::vector<Event> join(Parts... parts) {
    std::vector<Event> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

std::vector<std::string> pings(int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i <= to; ++i) lines.push_back("ping #" + std::to_string(i));
    return lines;
}

TEST(LogLimiter, AFewLinesPerKindAndWindowPassAndTheRestIsSummedUpOnce) {
    const int limit = LogLimiter::linesPerWindow;
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<std::string> out;
    };
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With a limit of 10, eleven pings pass ten; the flush at 5 s is too early to write anything
    // and the one at 10 s writes "… 1 more (last: ping #11)". In the burst of 100, the ping at 12
    // s first brings out the summary for the 90 held back, then passes itself as the first of a
    // new window.
    const Case cases[] = {
        {"within the limit", burst("ping", limit, 0), pings(1, limit)},
        {"one over, summed up at the flush after the window",
         join(burst("ping", limit + 1, 0), std::vector<Event>{{5.0, nullptr}, {10.0, nullptr}}),
         plus(pings(1, limit), {"… 1 more (last: ping #" + std::to_string(limit + 1) + ")"})},
        {"summed up by the next line of the kind after the window",
         join(burst("ping", 100, 0), std::vector<Event>{{12.0, "ping"}}),
         plus(pings(1, limit), {"… 90 more (last: ping #100)", "ping #101"})},
        {"kinds are counted apart", join(burst("ping", limit, 0), burst("fader", 1, 0.5)),
         plus(pings(1, limit), {"fader #" + std::to_string(limit + 1)})},
        {"so are sources", join(burst("x", limit, 0), burst("x", 1, 0.5, 0.001, LogSource::phone)),
         [&] {
             // Eleven lines of the same kind all pass, because the eleventh comes from another
             // source and has its own count.
             std::vector<std::string> v;
             for (int i = 1; i <= limit + 1; ++i) v.push_back("x #" + std::to_string(i));
             return v;
         }()},
        {"a flush with nothing held back writes nothing", join(burst("ping", 3, 0), std::vector<Event>{{20.0, nullptr}}),
         pings(1, 3)},
        {"clock set back closes the window", join(burst("ping", limit + 2, 0), std::vector<Event>{{-5.0, "ping"}}),
         plus(pings(1, limit), {"… 2 more (last: ping #" + std::to_string(limit + 2) + ")",
                                "ping #" + std::to_string(limit + 3)})},
    };
    for (const auto& c : cases) EXPECT_EQ(replay(c.events), c.out) << c.what;
}

// A storm of new kinds: the table stays bounded and an evicted kind's count is written, not lost.
TEST(LogLimiter, EvictedKindsWriteTheirSummaryFirst) {
    LogLimiter limiter;
    long passed = 0;
    long summarized = 0;
    auto take = [&](const std::vector<std::string>& lines) {
        for (const auto& l : lines) {
            if (l.rfind("… ", 0) == 0) {
                // The number follows the prefix directly, and stol stops at the space after it.
                // The prefix length is taken in bytes, as "…" is more than one.
                summarized += std::stol(l.substr(std::string("… ").size()));
            } else {
                ++passed;
            }
        }
    };
    long admitted = 0;
    // 500 kinds of 15 lines each arrive within half a second, so no window runs out meanwhile and
    // a summary written before the flush can only come from an eviction.
    for (int kind = 0; kind < 500; ++kind) {
        for (int i = 0; i < 15; ++i, ++admitted) {
            take(limiter.admit(LogSource::midi, "k" + std::to_string(kind), "line", t0 + kind * 0.001));
        }
    }
    // Brings out the counts of the kinds still in the table, without which the sum below would
    // fall short.
    take(limiter.flush(t0 + 100.0));
    // At ten lines per window, 5000 pass and 2500 are summed up, together the 7500 admitted.
    EXPECT_EQ(passed + summarized, admitted);
    EXPECT_EQ(passed, 500L * LogLimiter::linesPerWindow);
}

// Leaving out the rest of the line keeps changing numbers such as "#20" from making every ping a
// kind of its own. A bank prefix uses up one of the two words, so "[9-16] ♥" is counted apart from
// "♥ ping".
TEST(LogLimiter, TheKindOfAnEngineLineIsItsFirstTwoWords) {
    EXPECT_EQ(LogLimiter::kindOf("♥ ping #20 received → replied"), "♥ ping");
    EXPECT_EQ(LogLimiter::kindOf("[9-16] ♥ ping #20 received"), "[9-16] ♥");
    EXPECT_EQ(LogLimiter::kindOf("← PT fader 3 = 0.5"), "← PT");
    EXPECT_EQ(LogLimiter::kindOf("single"), "single");
    EXPECT_EQ(LogLimiter::kindOf(""), "");
}

}  // namespace
}  // namespace krv
