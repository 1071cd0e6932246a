// The simulated Pro Tools' PTSL server: the official gRPC C++ stack serving
// "/ptsl.PTSL/SendGrpcRequest" behind a small TCP relay on 127.0.0.1.
//
// The relay exists for failure injection that gRPC itself will not do on request: closing the
// connection in the middle of a response, or answering with an HTTP/2 GOAWAY instead of the response.
// Status 4 answers and stalls are made in the service itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PtslCommands.h"

namespace grpc {
class Server;
}

namespace krv::ptsim {

enum class PtslFault { none, status4, close, goaway, stall };
const char* ptslFaultName(PtslFault f);
std::optional<PtslFault> parsePtslFault(std::string_view name);

// Which requests fail: `remaining` of them (−1: all until changed), of one command number or any (−1).
struct PtslFaultPlan {
    PtslFault fault = PtslFault::none;
    int remaining = -1;
    int command = -1;
};

class PtslServer {
public:
    using Handler = std::function<PtslReply(int command, const std::string& sessionId, const std::string& body)>;
    using Log = std::function<void(const nlohmann::ordered_json& event)>;

    PtslServer(Handler handler, Log log, double stallSeconds);
    ~PtslServer();
    PtslServer(const PtslServer&) = delete;
    PtslServer& operator=(const PtslServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port, see port()).
    bool start(int port, std::string& error);
    void stop();
    int port() const { return port_; }

    void setFault(PtslFaultPlan plan);
    void releaseStall();
    std::string faultDescription();

    // For the service: decides the fault of one request and carries it out around the handler.
    struct Answer {
        PtslReply reply;
        PtslFault fault = PtslFault::none;
    };
    Answer serve(int command, const std::string& sessionId, const std::string& body, const std::string& peer,
                 const std::function<bool()>& cancelled);

private:
    class Service;
    struct Relay;

    PtslFault takeFault(int command);
    void stall(const std::function<bool()>& cancelled);
    void acceptLoop();
    void relayLoop(int clientFd);
    void markConnection(const std::string& peer, PtslFault fault);

    Handler handler_;
    Log log_;
    double stallSeconds_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    int grpcPort_ = 0;
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    std::mutex mutex_;  // plan_, stallReleased_, relays_, relayThreads_
    std::condition_variable stallWake_;
    PtslFaultPlan plan_;
    long stallGeneration_ = 0;
    std::map<int, std::shared_ptr<Relay>> relays_;  // by the relay's local port towards gRPC
    std::vector<std::thread> relayThreads_;
};

}  // namespace krv::ptsim
