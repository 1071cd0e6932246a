// How the browser remote answers wrong pairing tokens: the first few from a source are refused at
// once and logged; past that budget each refusal from that source waits before it is sent, and a
// source may keep only a few refusals waiting, so guessing is slow and costs the server little.
// A right token is never looked up here: it does not wait behind anyone's wrong ones.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "runtime/Clock.h"

namespace krv {

class TokenAttempts {
public:
    // Wrong tokens a source may send per window before its refusals are slowed.
    static constexpr int budget = 5;
    static constexpr Seconds window = 10.0;
    // How many slowed refusals a source may have waiting at once (the server sets the wait).
    static constexpr int waitingLimit = 4;
    // Sources remembered at once; a flood of addresses forgets the quietest first.
    static constexpr std::size_t sourceLimit = 1024;

    enum class Answer {
        refuseNow,         // within the budget: refused at once, logged
        refuseLater,       // past the budget: refused after a wait, not logged
        drop,              // past the budget with too many waiting: closed without an answer
    };

    // A wrong token from `source` at `now`.
    Answer wrongToken(const std::string& source, TimeStamp now);
    // A slowed refusal of `source` has been sent.
    void refusalSent(const std::string& source);
    // True for the first wrong token of a source past its budget, so that one line says so.
    bool firstPastBudget(const std::string& source) const;
    std::size_t sources() const { return sources_.size(); }

private:
    struct Source {
        TimeStamp windowStart = distantPast;
        int failures = 0;
        int waiting = 0;
        TimeStamp lastSeen = distantPast;
    };
    void forgetQuietest();

    std::map<std::string, Source> sources_;
};

}  // namespace krv
