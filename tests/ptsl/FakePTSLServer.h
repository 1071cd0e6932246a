// A PTSL server on the official gRPC C++ library, on a loopback port: it records each request and
// answers it through a handler the test supplies.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ptsl.grpc.pb.h"

namespace grpc {
class Server;
}

namespace krv::test {

struct ReceivedRequest {
    int command = 0;
    int version = 0;
    bool hasSessionID = false;  // the field was on the wire (proto3: a non-empty text)
    std::string sessionID;
    std::string body;
    std::string peer;  // "ipv4:127.0.0.1:PORT": a new client port means a new connection
};

ptsl::Response answer(int status, std::string body, std::string error = {});

class FakePTSLServer {
public:
    using Handler = std::function<ptsl::Response(const ptsl::Request&)>;

    // port 0 picks a free port.
    explicit FakePTSLServer(Handler handler, int port = 0);
    ~FakePTSLServer();

    int port() const { return port_; }
    bool running() const { return server_ != nullptr; }
    // Ends the server and every connection to it.
    void shutdown();
    std::vector<ReceivedRequest> requests() const;

private:
    class Service;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

}  // namespace krv::test
