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

// Publishes asynchronously on the daemon library's own thread; every result arrives through the
// callbacks below on that thread, never from inside publish(). Hop to your own thread there.
class DNSSDPublisher {
public:
    explicit DNSSDPublisher(ServiceDescription service);
    // Withdraws the service and stops the library's thread; no callback runs after it returns.
    // Must not be called from one of the callbacks.
    ~DNSSDPublisher();
    DNSSDPublisher(const DNSSDPublisher&) = delete;
    DNSSDPublisher& operator=(const DNSSDPublisher&) = delete;

    // Set before publish().
    // The service is announced under `name` (again after the daemon re-registers it).
    std::function<void(const std::string& name)> onPublished;
    // Another service holds the name; the service is being published as `newName` instead.
    std::function<void(const std::string& oldName, const std::string& newName)> onRenamed;
    // Publishing failed for good (no daemon, a collision that renaming did not resolve, ...),
    // with the daemon library's own error text. Reported at most once; nothing is retried.
    std::function<void(const std::string& error)> onFailed;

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
