// One stable, greppable line per received datagram: "<kind> key=value ...".
#pragma once

#include "PhoneCodec.h"

#include <string>

namespace krv::phone {

// The line body without the time stamp, e.g. "fader strip=3 value=8191".
std::string describeFeedback(const Feedback& message);

// Text in double quotes; '"' and '\' are escaped, control bytes become \xHH, other bytes pass unchanged.
std::string quoted(const std::string& text);
// Lower-case hex digits without separators: "01120380".
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace krv::phone
