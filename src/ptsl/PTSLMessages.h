// The PTSL request and response messages, built and read by hand over the protobuf wire format,
// and the JSON bodies they carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ptsl/Bytes.h"
#include "ptsl/PTSLError.h"
#include "runtime/Result.h"

namespace krv {

// The version every request states.
inline constexpr int ptslRequestVersion = 5;
// The status of a response header that means the command failed.
inline constexpr std::uint64_t ptslStatusFailed = 4;

// Request { header { command, version, session_id if any }, body JSON if any }.
Bytes encodeRequest(int command, std::string_view sessionID, std::string_view json);

struct PTSLResponse {
    std::uint64_t status = 0;
    std::string body;   // JSON response body, invalid UTF-8 replaced
    std::string error;  // JSON error text, invalid UTF-8 replaced
};

Result<PTSLResponse, PTSLError> decodeResponse(ByteView message);

// Compact JSON; "{}" when the value holds text that is not valid UTF-8.
std::string requestJSON(const nlohmann::json& body);

// An empty text gives an empty object; anything but an object, or text that is not JSON, is an error.
Result<nlohmann::json, PTSLError> parseResponseBody(std::string_view text);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string repairedUTF8(ByteView bytes);

}  // namespace krv
