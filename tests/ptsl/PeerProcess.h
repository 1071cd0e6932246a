// HTTP/2 and gRPC servers written elsewhere (python h2, grpcio, nghttpd), run as child processes on
// a loopback port for the conformance tests; each says on its standard output what the client did.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ChildProcess.h"
#include "support/ProcessPeers.h"

namespace krv::test {

class PeerProcess {
public:
    // A peer script of tests/ptsl/peers with its scenario, on `port` (0: a free one).
    static std::unique_ptr<PeerProcess> script(const std::string& name, const std::string& scenario, std::string& why,
                                               std::uint16_t port = 0);
    // nghttpd without TLS serving `docroot`, with extra options.
    static std::unique_ptr<PeerProcess> nghttpd(const std::string& docroot, const std::vector<std::string>& options,
                                                std::string& why);
    ~PeerProcess();

    std::uint16_t port() const { return port_; }
    // Reads the peer's report lines until `text` appears or the deadline passes.
    bool saw(const std::string& text, std::chrono::milliseconds deadline);
    // Every report line that arrived within `settle`.
    std::vector<std::string> lines(std::chrono::milliseconds settle);

private:
    PeerProcess() = default;
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
    std::vector<std::string> seen_;
};

// Whether something accepts connections on 127.0.0.1:port within the deadline.
bool waitListening(std::uint16_t port, std::chrono::milliseconds deadline);

}  // namespace krv::test
