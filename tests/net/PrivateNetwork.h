// A network namespace of the test's own for the calling thread: made with unshare, its loopback
// device up and given extra (non-loopback) addresses, and left again when the object goes.
// Threads and child processes started meanwhile stay in it; nothing in it reaches the machine's
// real interfaces, and it disappears with the last of them.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NetnsLab.h"

namespace krv::test {

class PrivateNetwork {
public:
    // `addresses`: "10.99.0.1/32" …, put on the namespace's loopback device. `localRoutes`:
    // "10.100.0.0/16" …, ranges that count as this host's own (so datagrams forged from them are
    // accepted and answers to them stay inside). `why` says what failed; ready() is false then.
    PrivateNetwork(const std::vector<std::string>& addresses, const std::vector<std::string>& localRoutes = {}) {
        if (::geteuid() != 0) {
            why_ = "needs root for a network namespace";
            return;
        }
        const std::string ip = findProgram("ip");
        if (ip.empty()) {
            why_ = "needs ip";
            return;
        }
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            why_ = "unshare(CLONE_NEWNET) failed";
            return;
        }
        std::vector<std::vector<std::string>> steps{{ip, "link", "set", "lo", "up"}};
        for (const auto& a : addresses) steps.push_back({ip, "addr", "add", a, "dev", "lo"});
        for (const auto& r : localRoutes) steps.push_back({ip, "route", "add", "local", r, "dev", "lo"});
        for (const auto& step : steps) {
            std::string output;
            if (!runProgram(step, &output)) {
                why_ = "ip " + step[1] + " " + step[2] + ": " + output;
                return;
            }
        }
        ready_ = true;
    }
    ~PrivateNetwork() {
        if (original_ >= 0) {
            [[maybe_unused]] int back = ::setns(original_, CLONE_NEWNET);
            ::close(original_);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

private:
    int original_ = -1;
    bool ready_ = false;
    std::string why_;
};

}  // namespace krv::test
