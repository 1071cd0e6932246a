// A private DNS-SD network for tests: two network namespaces joined by a veth pair, a private
// D-Bus system bus and an Avahi daemon in the first one, a query socket in the second one.
// Every multicast packet stays on that veth pair.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"

namespace krv::test {

class NetnsLab {
public:
    // The host name the lab's Avahi daemon uses.
    static constexpr const char* avahiHostName = "krv-lab";

    enum class Outcome { ready, unavailable, broken };
    // Whether the Avahi daemon runs when create returns, or only after startAvahi.
    enum class Avahi { atStart, later };
    // `unavailable`: this machine cannot host the lab (not root, no `ip netns`, no daemons);
    // `broken`: it should have worked. `why` says which step.
    static std::unique_ptr<NetnsLab> create(Outcome& outcome, std::string& why, Avahi avahi = Avahi::atStart);
    // Stops the daemons by PID and deletes both namespaces (which removes the veth pair).
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Namespace of the daemons and of the publisher under test.
    const std::string& publisherNamespace() const { return nsA_; }
    // "DBUS_SYSTEM_BUS_ADDRESS=..." for processes that talk to the lab's daemon.
    std::string busEnvironment() const { return "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_ + "/system_bus_socket"; }
    // Stops the lab's Avahi daemon by PID (the bus stays); startAvahi starts a new one, with the same
    // configuration, and returns once it reports its start complete.
    void stopAvahi();
    bool startAvahi(std::string& why);
    // A UDP socket in the second namespace whose multicast leaves through its veth end; owned by the lab.
    int querySocket() const { return queryFd_; }

private:
    NetnsLab() = default;
    bool setUp(Outcome& outcome, std::string& why, Avahi avahi);

    std::string ip_;
    std::string nsA_;
    std::string nsB_;
    bool madeA_ = false;
    bool madeB_ = false;
    std::string dir_;
    std::string avahiDaemon_;
    std::string avahiConfig_;
    std::unique_ptr<ChildProcess> dbus_;
    std::unique_ptr<ChildProcess> avahi_;
    int queryFd_ = -1;
};

// Finds a program in PATH, /usr/sbin and /sbin; empty when absent.
std::string findProgram(const std::string& name);

// Runs a program to its end (at most 10 s); true when it exited with status 0.
bool runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Writes a D-Bus system-bus configuration that listens on `dir`/system_bus_socket and lets
// everyone own and call everything (only the test's own processes can reach it).
bool writePrivateBusConfig(const std::string& dir, std::string& path);

}  // namespace krv::test
