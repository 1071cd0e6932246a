/*
 * Maps automation states to display texts and names, and applies mode switches to them. One table
 * supplies the texts for both directions, so a name written by autoModeName reads back through
 * parseAutoModeName. The functions take and return values and keep no state.
 */
#include "AutoMode.h"

#include <array>

namespace krv::ptsim {
namespace {

struct ModeTexts {
    AutoMode mode;
    const char* plain;
    const char* trimmed;  // nullptr: no trim variant
    const char* name;
};

// Display texts are padded to four characters. Read must stay first, as textsFor falls back to
// that entry.
constexpr std::array<ModeTexts, 5> kModes{{
    {AutoMode::read, "Read", "TRd ", "read"},
    {AutoMode::touch, "Tch ", "TTch", "touch"},
    {AutoMode::latch, "Ltch", "TLch", "latch"},
    {AutoMode::write, "Wrt ", "TWrt", "write"},
    {AutoMode::off, "Off ", nullptr, "off"},
}};

const ModeTexts& textsFor(AutoMode m) {
    for (const auto& t : kModes) {
        if (t.mode == m) return t;
    }
    return kModes[0];
}

}  // namespace

std::string autoModeDisplay(Automation a) {
    const auto& t = textsFor(a.mode);
    return (a.trim && t.trimmed != nullptr) ? t.trimmed : t.plain;
}

Automation applyAutoModePort(Automation a, int port) {
    switch (static_cast<AutoModePort>(port)) {
        case AutoModePort::trim:
            if (a.mode != AutoMode::off) a.trim = !a.trim;
            return a;
        // Changing the base mode keeps trim: trim-touch followed by latch gives trim-latch.
        case AutoModePort::latch: a.mode = AutoMode::latch; return a;
        case AutoModePort::read: a.mode = AutoMode::read; return a;
        case AutoModePort::write: a.mode = AutoMode::write; return a;
        case AutoModePort::touch: a.mode = AutoMode::touch; return a;
        case AutoModePort::off:
            a.mode = AutoMode::off;
            a.trim = false;
            return a;
    }
    return a;
}

std::string autoModeName(Automation a) {
    std::string base = textsFor(a.mode).name;
    return (a.trim && a.mode != AutoMode::off) ? "trim-" + base : base;
}

std::optional<Automation> parseAutoModeName(std::string_view name) {
    Automation a;
    constexpr std::string_view kTrimPrefix = "trim-";
    if (name.substr(0, kTrimPrefix.size()) == kTrimPrefix) {
        a.trim = true;
        name.remove_prefix(kTrimPrefix.size());
    }
    for (const auto& t : kModes) {
        if (name == t.name) {
            // Refuses "trim-off". A bare "trim-" leaves an empty name, which matches no entry.
            if (a.trim && t.trimmed == nullptr) return std::nullopt;
            a.mode = t.mode;
            return a;
        }
    }
    return std::nullopt;
}

}  // namespace krv::ptsim
