/*
 * Keeps the reported links in two lists, one per direction, and answers a new output link with the
 * links to remake when its client already feeds us and got nothing from us before.
 */
#include "hui/CycleOrderRule.h"

#include <algorithm>

namespace krv {

std::optional<CycleOrderRule::Reconnection> CycleOrderRule::onChange(const Change& change) {
    std::vector<Link>& links = change.ourPortIsOutput ? toThem_ : fromThem_;
    if (!change.connected) {
        erase(links, change);
        return std::nullopt;
    }
    const std::string client = clientOf(change.theirPort);
    // Only the first of our outputs into that client decides the order; later ones follow it.
    const bool closesLoop = change.ourPortIsOutput && !reaches(toThem_, client) && reaches(fromThem_, client);
    // Erasing first keeps a connection reported twice from being listed twice.
    erase(links, change);
    links.push_back({change.ourPort, change.theirPort});
    // Carrying out the answer raises no second one: our outputs come back while fromThem_ holds
    // nothing from that client, and its own links never close a loop here.
    if (!closesLoop) return std::nullopt;
    Reconnection reconnection{client, {}, {}};
    for (const Link& link : fromThem_) {
        if (clientOf(link.theirPort) == client) reconnection.intoUs.push_back({link.theirPort, link.ourPort});
    }
    for (const Link& link : toThem_) {
        if (clientOf(link.theirPort) == client) reconnection.fromUs.push_back({link.ourPort, link.theirPort});
    }
    return reconnection;
}

std::string CycleOrderRule::clientOf(const std::string& portName) {
    // A name without a colon is returned whole, since find then gives npos.
    return portName.substr(0, portName.find(':'));
}

bool CycleOrderRule::reaches(const std::vector<Link>& links, const std::string& client) {
    return std::any_of(links.begin(), links.end(), [&](const Link& link) { return clientOf(link.theirPort) == client; });
}

void CycleOrderRule::erase(std::vector<Link>& links, const Change& change) {
    std::erase_if(links, [&](const Link& link) {
        return link.ourPort == change.ourPort && link.theirPort == change.theirPort;
    });
}

}  // namespace krv
