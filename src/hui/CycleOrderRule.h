// Which two-way JACK connections leave a DAW running before the surface in each cycle.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace krv {

// JACK2 runs two clients connected both ways in the order of the connection made first: the one
// that closes the loop becomes a feedback connection, whose events arrive a cycle late. A DAW whose
// output reached the surface's input before the surface's output reached the DAW therefore runs
// first, and every fader move reaches it one period late. The rule follows our ports' connections
// in the order JACK reports them and names the client whose connections with us must be made
// again, outputs first, for the surface to run first.
class CycleOrderRule {
public:
    struct Change {
        std::string ourPort;    // full name of our port
        std::string theirPort;  // full name of the other end
        bool ourPortIsOutput = false;
        bool connected = false;  // made, or broken
    };

    struct Connection {
        std::string source;
        std::string destination;
    };
    // What must be made again, and in which order: their outputs into us are broken first, ours into
    // them broken and made again, then theirs made again.
    struct Reconnection {
        std::string client;
        std::vector<Connection> intoUs;
        std::vector<Connection> fromUs;
    };

    // The reconnection, when this change closed a loop at our output. The connections come from the
    // changes seen so far, not from a fresh look at the graph: JACK's client-side view of the graph
    // switches to the one holding a new connection only at a later cycle.
    std::optional<Reconnection> onChange(const Change& change);

    // "client:port" -> "client".
    static std::string clientOf(const std::string& portName);

private:
    struct Link {
        std::string ourPort;
        std::string theirPort;
    };
    static bool reaches(const std::vector<Link>& links, const std::string& client);
    static void erase(std::vector<Link>& links, const Change& change);

    std::vector<Link> fromThem_;  // their outputs into our inputs
    std::vector<Link> toThem_;    // our outputs into their inputs
};

}  // namespace krv
