/*
 * Holds the track list of a simulated session and turns full names into the four-character
 * scribbles a strip shows. deriveScribble() squeezes a name and hands the rest to
 * normalizeScribble(), which fixes the length, so both return exactly four printable characters. A
 * session gets its tracks from generated() or from callers through tracks(); its step count sets
 * the pan and send limits that other code scales by.
 */
#include "Session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace krv::ptsim {
namespace {

bool isVowel(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'a': case 'e': case 'i': case 'o': case 'u': return true;
        default: return false;
    }
}

bool printable(unsigned char c) { return c >= 32 && c <= 126; }

// Squeezes one kind of character out from the back until the text fits, keeping the first one.
void dropFromBack(std::string& s, bool (*drop)(char)) {
    // Index 0 is never tested, and the size check ends the loop once four characters are left:
    // "Audio" loses only its last vowel and becomes "Audi".
    for (std::size_t i = s.size(); i-- > 1 && s.size() > kScribbleLength;) {
        if (drop(s[i])) s.erase(i, 1);
    }
}

}  // namespace

std::string normalizeScribble(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() == kScribbleLength) break;
        out.push_back(printable(c) ? static_cast<char>(c) : ' ');
    }
    out.resize(kScribbleLength, ' ');
    return out;
}

std::string deriveScribble(std::string_view fullName) {
    // Bytes outside printable ASCII (UTF-8 sequences) cannot be shown; leave them out.
    std::string s;
    for (unsigned char c : fullName) {
        if (printable(c)) s.push_back(static_cast<char>(c));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    // Spaces go first, vowels only if that was not enough: "Lead Vocal" becomes "LeadVocal", then
    // "LdVcl", and the final cut gives "LdVc".
    if (s.size() > kScribbleLength) dropFromBack(s, [](char c) { return c == ' '; });
    if (s.size() > kScribbleLength) dropFromBack(s, isVowel);
    return normalizeScribble(s);
}

// At least one step, so panSteps() is never zero when Simulator::trackState() divides by it.
Session::Session(int stepsPerRingPosition) : steps_(std::max(1, stepsPerRingPosition)) {}

Session Session::generated(int count, int stepsPerRingPosition) {
    static constexpr std::array<const char*, 8> kPalette{"#C83232", "#3264C8", "#32A050", "#C8A032",
                                                         "#8C3CB4", "#3CB4B4", "#B45A28", "#707070"};
    Session session(stepsPerRingPosition);
    for (int i = 0; i < count; ++i) {
        Track t;
        t.name = "Track " + std::to_string(i + 1);
        // Generated scribbles are unique (up to 999 tracks) so the receiver can place every bank.
        std::array<char, 8> buf{};
        std::snprintf(buf.data(), buf.size(), "T%03d", (i + 1) % 1000);
        t.scribble = buf.data();
        t.color = kPalette[static_cast<std::size_t>(i) % kPalette.size()];
        t.stereo = (i % 4 == 3);
        // Spreads the faders and wraps them within 0..kFaderMax: track 1 gets 4000, track 7 gets
        // 17866 % 16384 = 1482.
        t.fader = (i * 2311 + 4000) % (kFaderMax + 1);
        session.tracks_.push_back(std::move(t));
    }
    return session;
}

std::vector<int> Session::shownTracks() const {
    std::vector<int> shown;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (!tracks_[i].hidden) shown.push_back(static_cast<int>(i));
    }
    return shown;
}

std::optional<int> Session::findByName(std::string_view name) const {
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (tracks_[i].name == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

void Session::rename(int index, std::string fullName) {
    Track& t = tracks_.at(static_cast<std::size_t>(index));
    // The name is moved first, so the scribble has to be derived from t.name; fullName no longer
    // holds the text.
    t.name = std::move(fullName);
    t.scribble = deriveScribble(t.name);
}

}  // namespace krv::ptsim
