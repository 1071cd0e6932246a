/*
 * Builds the texts for a MIDI system that is missing, lost or wrongly chosen, each handed to bi()
 * as a Japanese and an English version. The functions keep no state and only return text; logging
 * is left to the caller.
 */
#include "hui/MIDITexts.h"

#include <cmath>

#include "runtime/Language.h"

namespace krv {

std::string midiUnavailableText(const MIDIUnavailable& cause) {
    if (cause.kind == MIDIBackendKind::alsa) {
        return bi("ALSAシーケンサーを開けません: ", "the ALSA sequencer cannot be opened: ") + cause.detail;
    }
    // For JACK, detail goes in as the JACK_DEFAULT_SERVER value; empty is worded as the variable
    // not being set.
    if (cause.detail.empty()) {
        return bi("JACKサーバーが動いていません（JACK_DEFAULT_SERVER 未設定: サーバー \"default\"）",
                  "no JACK server is running (JACK_DEFAULT_SERVER not set: server \"default\")");
    }
    return bi("JACKサーバーが動いていません（JACK_DEFAULT_SERVER=", "no JACK server is running (JACK_DEFAULT_SERVER=") +
           cause.detail + bi("）", ")");
}

std::string midiWaitingLine(Seconds retryInterval) {
    // Rounds to whole seconds, halves away from zero: 2.5 reads as 3.
    const std::string seconds = std::to_string(static_cast<long>(std::lround(retryInterval)));
    return bi("⏳ MIDIを待っています（" + seconds + "秒ごとに再試行）", "⏳ Waiting for MIDI (retrying every " + seconds + " s)");
}

std::string midiLostLine() {
    return bi("⚠️ 仮想MIDIポートが消えました（JACKサーバーが停止）", "⚠️ Virtual MIDI ports lost (the JACK server went away)");
}

std::optional<std::string> midiChoiceWarning(std::optional<std::string_view> krvMidi) {
    // The match is exact, so "JACK" draws the warning.
    if (!krvMidi || krvMidi->empty() || *krvMidi == "jack" || *krvMidi == "alsa") return std::nullopt;
    const std::string value(*krvMidi);
    return bi("⚠️ KRV_MIDI=" + value + " は使えません（使える値: jack, alsa）。自動で選びます",
              "⚠️ KRV_MIDI=" + value + " is not known (accepted values: jack, alsa); choosing automatically");
}

}  // namespace krv
