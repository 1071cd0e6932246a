// The simulated Pro Tools session: the tracks with everything a mixer shows of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AutoMode.h"

namespace krv::ptsim {

inline constexpr int kFaderMax = 16383;  // 14-bit fader positions, as on the HUI wire
inline constexpr int kScribbleLength = 4;

struct Track {
    std::string name;      // full name
    std::string scribble;  // exactly four printable ASCII characters, as the strip shows it
    std::string color;     // "#RRGGBB" as Pro Tools reports it; empty when the track has none
    bool hidden = false;
    bool inactive = false;
    bool stereo = false;
    int fader = 0;  // 0..kFaderMax
    bool mute = false;
    bool solo = false;
    bool record = false;
    bool select = false;
    bool inputMonitor = false;
    std::string comment;
    int panLeft = 0;   // V-pot steps from centre; the only pan of a mono track
    int panRight = 0;  // right half of a stereo pan
    int sendA = 0;     // V-pot steps from -inf; 0..Session::sendSteps()
    Automation automation;
};

// The four characters Pro Tools would show for a full name: short names padded, longer ones
// squeezed (spaces, then vowels after the first letter, dropped) and cut to four.
std::string deriveScribble(std::string_view fullName);

// A scribble as the HUI display can carry it: printable ASCII, padded or cut to four.
std::string normalizeScribble(std::string_view text);

class Session {
public:
    // How many V-pot steps move the ring by one of its eleven positions.
    explicit Session(int stepsPerRingPosition = 9);

    static Session generated(int count, int stepsPerRingPosition = 9);

    std::vector<Track>& tracks() { return tracks_; }
    const std::vector<Track>& tracks() const { return tracks_; }
    std::size_t size() const { return tracks_.size(); }

    // Session indices of the tracks the mixer (and so the HUI) shows: all that are not hidden.
    std::vector<int> shownTracks() const;

    // First track with this full name, if any.
    std::optional<int> findByName(std::string_view name) const;

    int stepsPerRingPosition() const { return steps_; }
    int panSteps() const { return 5 * steps_; }   // |pan| limit: five ring positions either side
    int sendSteps() const { return 10 * steps_; } // send level: ring positions 1..11

    // A rename makes Pro Tools derive the scribble from the new name.
    void rename(int index, std::string fullName);

private:
    int steps_;
    std::vector<Track> tracks_;
};

}  // namespace krv::ptsim
