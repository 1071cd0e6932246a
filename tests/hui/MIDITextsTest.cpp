// The lines about a missing, lost or misnamed MIDI system, in both languages; this binary runs once per language.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hui/MIDITexts.h"
#include "runtime/Language.h"

namespace krv {
namespace {

// Compares the MIDI status texts with literal strings and checks that the warning about KRV_MIDI
// agrees with the actual backend choice. Each row carries the Japanese and the English wording,
// and isJa() selects the one to compare, so a single run proves only one language. A change to a
// text therefore needs both columns updated and both runs made.
struct TextCase {
    std::string label;
    std::string produced;
    std::string ja;
    std::string en;
};

// The second field of the argument depends on the backend: a server name for JACK, an error
// message for ALSA. An empty server name must be reported as unset and as server "default".
TEST(MIDITexts, NameTheRealCauseAndTheWait) {
    const std::vector<TextCase> cases = {
        {"named JACK server", midiUnavailableText({MIDIBackendKind::jack, "studio"}),
         "JACKサーバーが動いていません（JACK_DEFAULT_SERVER=studio）",
         "no JACK server is running (JACK_DEFAULT_SERVER=studio)"},
        {"default JACK server", midiUnavailableText({MIDIBackendKind::jack, ""}),
         "JACKサーバーが動いていません（JACK_DEFAULT_SERVER 未設定: サーバー \"default\"）",
         "no JACK server is running (JACK_DEFAULT_SERVER not set: server \"default\")"},
        {"ALSA sequencer", midiUnavailableText({MIDIBackendKind::alsa, "MidiInAlsa::initialize: error creating ALSA sequencer client object."}),
         "ALSAシーケンサーを開けません: MidiInAlsa::initialize: error creating ALSA sequencer client object.",
         "the ALSA sequencer cannot be opened: MidiInAlsa::initialize: error creating ALSA sequencer client object."},
        {"waiting", midiWaitingLine(2.0), "⏳ MIDIを待っています（2秒ごとに再試行）", "⏳ Waiting for MIDI (retrying every 2 s)"},
        {"lost", midiLostLine(), "⚠️ 仮想MIDIポートが消えました（JACKサーバーが停止）",
         "⚠️ Virtual MIDI ports lost (the JACK server went away)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.produced, isJa() ? c.ja : c.en) << c.label;
}

TEST(MIDITexts, OnlyAnUnknownBackendChoiceIsWarnedAbout) {
    struct ChoiceCase {
        std::optional<std::string> krvMidi;
        std::optional<std::string> ja;
        std::optional<std::string> en;
    };
    // nullopt in the text columns means that no warning may be produced; an empty KRV_MIDI counts
    // as unset here.
    const std::vector<ChoiceCase> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"jack", std::nullopt, std::nullopt},
        {"alsa", std::nullopt, std::nullopt},
        {"bogus", "⚠️ KRV_MIDI=bogus は使えません（使える値: jack, alsa）。自動で選びます",
         "⚠️ KRV_MIDI=bogus is not known (accepted values: jack, alsa); choosing automatically"},
        // The values are case-sensitive, as the backend choice itself is.
        {"JACK", "⚠️ KRV_MIDI=JACK は使えません（使える値: jack, alsa）。自動で選びます",
         "⚠️ KRV_MIDI=JACK is not known (accepted values: jack, alsa); choosing automatically"},
        {"jack ", "⚠️ KRV_MIDI=jack  は使えません（使える値: jack, alsa）。自動で選びます",
         "⚠️ KRV_MIDI=jack  is not known (accepted values: jack, alsa); choosing automatically"},
    };
    for (const auto& c : cases) {
        // The view points into the row's own string, which lives as long as the table, so it stays
        // valid for both calls below.
        const auto value = c.krvMidi ? std::optional<std::string_view>(*c.krvMidi) : std::nullopt;
        EXPECT_EQ(midiChoiceWarning(value), isJa() ? c.ja : c.en) << c.krvMidi.value_or("(unset)");
        // A value warned about is one the backend choice ignores, and the other way round.
        const bool chosen = c.krvMidi == "jack" || c.krvMidi == "alsa";
        // With the sequencer usable, an ignored value ends at alsa: "bogus" and "JACK" give alsa,
        // and only the exact "jack" gives jack. Testing `chosen` first also keeps an empty
        // optional from being dereferenced.
        EXPECT_EQ(chooseMIDIBackendKind(value, true), chosen && *c.krvMidi == "jack" ? MIDIBackendKind::jack
                                                                                      : MIDIBackendKind::alsa);
    }
}

}  // namespace
}  // namespace krv
