// KRV_PORT parsing on arbitrary text: it must agree with a plain reading of the rule (an optional
// leading "+", then only decimal digits, worth at most 65535).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/Environment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = krv::parsePortValue(text);

    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool valid = !digits.empty();
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) {
            valid = false;
            break;
        }
    }
    if (parsed.has_value() != valid) std::abort();
    if (parsed && *parsed != value) std::abort();
    return 0;
}
