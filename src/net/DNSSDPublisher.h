// The receiver's DNS-SD advertisement: publish one service, report how it went, withdraw at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace krv {

struct ServiceDescription {
    std::string domain = "local.";
    std::string type = "_korvanenet._udp.";
    // Empty: the host's display name (see chooseDisplayName).
    std::string name;
    std::uint16_t port = 0;
};

// The name a service takes when none is given: the DNS-SD daemon's host name, else the
// system host name, else "Korvane Mac". Empty texts count as missing.
std::string chooseDisplayName(const std::optional<std::string>& daemonHostName,
                              const std::optional<std::string>& systemHostName);

// What happens after a failure.
enum class DNSSDRecovery {
    // The daemon (or the bus) is not there: the publisher keeps trying and publishes again, with a
    // freshly chosen name, as soon as the daemon runs.
    whenDaemonRuns,
    // The service cannot be published on this daemon (names ran out, the daemon refused it).
    none,
};

// Publishes asynchronously on the daemon library's own thread; every result arrives through the
// callbacks below on that thread, never from inside publish(). Hop to your own thread there.
// The publisher survives the daemon: it waits while none runs, and registers the service again
// each time one starts (or restarts).
class DNSSDPublisher {
public:
    explicit DNSSDPublisher(ServiceDescription service);
    // Withdraws the service and stops the library's thread; no callback runs after it returns.
    // Must not be called from one of the callbacks.
    ~DNSSDPublisher();
    DNSSDPublisher(const DNSSDPublisher&) = delete;
    DNSSDPublisher& operator=(const DNSSDPublisher&) = delete;

    // Set before publish().
    // The service is announced under `name`; again after each failure once it is back, and may
    // be repeated when the daemon re-registers it.
    std::function<void(const std::string& name)> onPublished;
    // Another service holds the name; the service is being published as `newName` instead.
    std::function<void(const std::string& oldName, const std::string& newName)> onRenamed;
    // Publishing failed (no daemon, the daemon went away, a collision that renaming did not
    // resolve, ...), with the daemon library's own error text. Reported once per outage: the next
    // report can only follow an onPublished.
    std::function<void(const std::string& error, DNSSDRecovery recovery)> onFailed;

    // Starts publishing. Call once.
    void publish();

    // The name the service is published (or being published) under; empty until it is chosen.
    std::string name() const;

private:
    struct Impl;
    friend struct Impl;
    const ServiceDescription service_;
    mutable std::mutex nameLock_;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace krv
