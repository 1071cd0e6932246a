/*
 * Picks the advertised name by trying two optional sources in turn, with a fixed text so the
 * result is never empty.
 */
#include "net/DNSSDPublisher.h"

namespace krv {

std::string chooseDisplayName(const std::optional<std::string>& daemonHostName,
                              const std::optional<std::string>& systemHostName) {
    if (daemonHostName && !daemonHostName->empty()) return *daemonHostName;
    if (systemHostName && !systemHostName->empty()) return *systemHostName;
    return "Korvane Mac";
}

}  // namespace krv
