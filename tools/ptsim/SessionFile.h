// Loading a session from a small JSON file (--session FILE).
//
// {"tracks": [{"name": "Kick", "scribble": "Kick", "color": "#336699", "stereo": false,
//              "hidden": false, "inactive": false, "fader": 0.75, "mute": false, "solo": false,
//              "record": false, "select": false, "input_monitor": false, "comment": "",
//              "pan": 0.0, "pan_right": 0.0, "automation": "read"}]}
// Only "name" is required. Unknown keys are errors, so a typo does not pass silently.
#pragma once

#include <string>
#include <string_view>

#include "Outcome.h"
#include "Session.h"

namespace krv::ptsim {

// "#RRGGBB", or empty for no colour.
bool isValidColor(const std::string& color);

Outcome<Session> parseSessionJson(std::string_view text, int stepsPerRingPosition);
Outcome<Session> loadSessionFile(const std::string& path, int stepsPerRingPosition);

}  // namespace krv::ptsim
