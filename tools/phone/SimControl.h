// The phone protocol has no transport command: in the demo the console reaches the simulated
// Pro Tools' transport through the simulator's control socket instead, as a person at the DAW would.
#pragma once

#include <string>

namespace krv::phone {

// The control line that toggles the transport from what the receiver last reported.
std::string transportToggleCommand(bool playing);

// Sends one line to the simulator's control socket and returns its one-line answer ("ok ..." or
// "error ..."), or a text starting "error" when the socket cannot be reached or stays silent for
// `timeoutSeconds`.
std::string simControl(const std::string& socketPath, const std::string& line, double timeoutSeconds = 1.0);

}  // namespace krv::phone
