/*
 * Chooses the MIDI backend from the KRV_MIDI environment variable and builds it. An empty value
 * counts as unset.
 */
#include "MidiLink.h"

#include <cstdlib>

#include "JackTransport.h"
#ifdef KRV_PTSIM_ALSA
#include "AlsaTransport.h"
#endif

namespace krv::ptsim {

std::unique_ptr<MidiLink> makeMidiLink(const std::string& clientName, MidiLink::Report report, std::string& error) {
    const char* forced = std::getenv("KRV_MIDI");
    const std::string choice = forced != nullptr ? forced : "";
    if (!choice.empty() && choice != "jack" && choice != "alsa") {
        error = "KRV_MIDI must be jack or alsa, not \"" + choice + "\"";
        return nullptr;
    }
    if (choice != "jack") {
#ifdef KRV_PTSIM_ALSA
        // The report is copied here, because the JACK fallback below still needs it.
        if (auto alsa = AlsaTransport::open(clientName, report)) return alsa;
#endif
        if (choice == "alsa") {
            error = "KRV_MIDI=alsa, but the ALSA sequencer cannot be opened (or was not built in)";
            return nullptr;
        }
    }
    // Succeeds even without a running server, since the client is opened later by maintain().
    return std::make_unique<JackTransport>(clientName, std::move(report));
}

}  // namespace krv::ptsim
