/*
 * Carries client bytes through a loopback relay to a gRPC server, whose service hands the decoded
 * request to serve(). There the planned fault is taken, the request logged, and the handler run
 * unless a failure is injected. Connection faults cross threads: serve() leaves a mark on the
 * relay that carried the request, and that relay's thread acts on it when the response headers
 * come by. The fault plan, the stall generation, the relay map and the thread list are shared
 * under mutex_. Call start() before clients connect; stop() ends the threads in a fixed order and
 * also runs from the destructor.
 */
#include "PtslServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <grpcpp/grpcpp.h>

#include "ptsl.grpc.pb.h"

// Debian's gRPC and Abseil are not built with the thread sanitizer; their internal synchronisation is
// invisible to it and shows up as races. Only used by sanitizer builds.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libgrpc.so\ncalled_from_lib:libgrpc++.so\ncalled_from_lib:libgpr.so\n"
           "race:libgrpc.so\nrace:libgrpc++.so\nrace:libgpr.so\nrace:libabsl_\nrace:libprotobuf.so\n"
           "deadlock:libabsl_\n";
}

namespace krv::ptsim {
namespace {

// Upper bound on how long the polling loops and a stalled request take to notice a stop or a
// cancelled call.
constexpr int kPollMillis = 100;
constexpr std::size_t kFrameHeader = 9;
constexpr std::uint8_t kFrameHeaders = 0x1;
constexpr std::uint8_t kFrameGoaway = 0x7;

// gRPC names a TCP peer "ipv4:127.0.0.1:54321"; the port identifies the relay connection.
int peerPort(const std::string& peer) {
    // The last colon is the one before the port, as the address part has colons of its own. Text
    // without a readable port gives -1.
    auto colon = peer.rfind(':');
    if (colon == std::string::npos) return -1;
    try {
        return std::stoi(peer.substr(colon + 1));
    } catch (...) {
        return -1;
    }
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A send may take only part of the data, so the loop advances by what was accepted.
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int localPort(int fd) {
    // Asks the kernel for the port actually bound, which is how a request for port 0, or an
    // outgoing connection, learns its number.
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Sends small writes at once, so that forwarded frames are not held back to be merged with
    // later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

const char* ptslFaultName(PtslFault f) {
    switch (f) {
        case PtslFault::none: return "none";
        case PtslFault::status4: return "status4";
        case PtslFault::close: return "close";
        case PtslFault::goaway: return "goaway";
        case PtslFault::stall: return "stall";
    }
    return "none";
}

std::optional<PtslFault> parsePtslFault(std::string_view name) {
    // Names are compared through ptslFaultName(), so the spelling lives in one place. A new fault
    // has to be added to this list as well as to that switch; an unknown name gives nullopt.
    for (auto f : {PtslFault::none, PtslFault::status4, PtslFault::close, PtslFault::goaway, PtslFault::stall}) {
        if (name == ptslFaultName(f)) return f;
    }
    return std::nullopt;
}

// ---- the gRPC service ----

class PtslServer::Service final : public ptsl::PTSL::Service {
public:
    explicit Service(PtslServer& owner) : owner_(owner) {}

    grpc::Status SendGrpcRequest(grpc::ServerContext* context, const ptsl::Request* request,
                                 ptsl::Response* response) override {
        // The peer string lets serve() find the relay that carried this call, and the callback
        // lets a stall end early when the client gives up.
        auto answer = owner_.serve(request->header().command(), request->header().session_id(),
                                   request->request_body_json(), context->peer(),
                                   [context] { return context->IsCancelled(); });
        response->mutable_header()->set_status(answer.reply.status);
        if (!answer.reply.body.empty()) response->set_response_body_json(answer.reply.body);
        if (!answer.reply.error.empty()) response->set_response_error_json(answer.reply.error);
        // The RPC itself succeeds even for a failed command; the failure is told by the status in
        // the response header and the error JSON.
        return grpc::Status::OK;
    }

private:
    PtslServer& owner_;
};

// One client connection through the relay; `pending` is the connection fault for the next response.
struct PtslServer::Relay {
    // Atomic because a gRPC thread writes it in markConnection() while the relay's thread reads
    // it.
    std::atomic<int> pending{static_cast<int>(PtslFault::none)};
};

// Both callbacks are called without mutex_ held, from gRPC threads and, for the log, relay threads
// too, so they must cope with concurrent calls.
PtslServer::PtslServer(Handler handler, Log log, double stallSeconds)
    : handler_(std::move(handler)), log_(std::move(log)), stallSeconds_(stallSeconds) {}

PtslServer::~PtslServer() { stop(); }

bool PtslServer::start(int port, std::string& error) {
    service_ = std::make_unique<Service>(*this);
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose; the number lands in grpcPort_ and relayLoop() connects to it.
    // Clients are meant to use the relay's port instead.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &grpcPort_);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || grpcPort_ == 0) {
        error = "PTSL: the gRPC server did not start";
        return false;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted simulator bind the same port while old connections still linger in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        // The message is built before close(), which could overwrite errno.
        error = "PTSL: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // Read back from the socket because the caller may have asked for port 0.
    port_ = localPort(listenFd_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    nlohmann::ordered_json ev;
    ev["ev"] = "ptsl-listening";
    ev["port"] = port_;
    log_(ev);
    return true;
}

void PtslServer::stop() {
    // The exchange lets the first caller do the work, so an explicit stop() followed by the
    // destructor is harmless. The flag is not cleared again, so a stopped object does not accept a
    // second run.
    if (stopping_.exchange(true)) return;
    releaseStall();
    // The accept thread goes first; once it has ended, nothing can add to relayThreads_.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined outside it, because a finishing
        // relay needs mutex_ to remove its map entry and would otherwise deadlock with this join.
        threads.swap(relayThreads_);
    }
    for (auto& t : threads) t.join();
    // Calls still running get 200 ms before they are cancelled.
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    server_.reset();
}

// ---- faults ----

void PtslServer::setFault(PtslFaultPlan plan) {
    {
        std::lock_guard lock(mutex_);
        plan_ = plan;
    }
    // Choosing another fault frees requests that are already stalled; a new stall plan leaves them
    // waiting.
    if (plan.fault != PtslFault::stall) releaseStall();
}

void PtslServer::releaseStall() {
    {
        std::lock_guard lock(mutex_);
        // Waiters compare generations rather than a flag, so a release frees those now waiting and
        // needs no reset before the next stall.
        ++stallGeneration_;
    }
    stallWake_.notify_all();
}

std::string PtslServer::faultDescription() {
    std::lock_guard lock(mutex_);
    // Gives for example "status4 2 command 85" for two failures of command 85, or "close always"
    // for an unlimited plan on any command.
    std::string d = ptslFaultName(plan_.fault);
    if (plan_.fault != PtslFault::none) {
        d += plan_.remaining < 0 ? " always" : " " + std::to_string(plan_.remaining);
        if (plan_.command >= 0) d += " command " + std::to_string(plan_.command);
    }
    return d;
}

PtslFault PtslServer::takeFault(int command) {
    std::lock_guard lock(mutex_);
    if (plan_.fault == PtslFault::none || (plan_.command >= 0 && plan_.command != command)) return PtslFault::none;
    PtslFault f = plan_.fault;
    // A plan with remaining 2 hits two matching requests; the second brings it to 0 and resets the
    // plan to no fault. A negative count is left alone and keeps hitting.
    if (plan_.remaining > 0 && --plan_.remaining == 0) plan_ = PtslFaultPlan{};
    return f;
}

void PtslServer::stall(const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    const long generation = stallGeneration_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(stallSeconds_);
    // The wait is cut into short slices because a cancelled call does not signal the condition
    // variable. The mutex is free during the wait, so faults can be changed and other requests
    // served meanwhile.
    while (generation == stallGeneration_ && !stopping_ && !cancelled() && std::chrono::steady_clock::now() < deadline) {
        stallWake_.wait_for(lock, std::chrono::milliseconds(kPollMillis));
    }
}

PtslServer::Answer PtslServer::serve(int command, const std::string& sessionId, const std::string& body,
                                     const std::string& peer, const std::function<bool()>& cancelled) {
    Answer answer;
    // Taken once at the start, so the log and the later steps agree even if the plan changes
    // during a stall.
    answer.fault = takeFault(command);
    nlohmann::ordered_json request;
    request["ev"] = "ptsl-request";
    request["command"] = command;
    request["session"] = sessionId;
    request["body"] = body;
    request["fault"] = ptslFaultName(answer.fault);
    log_(request);
    if (answer.fault == PtslFault::stall) stall(cancelled);
    if (answer.fault == PtslFault::status4) {
        // The handler is skipped here, so an injected failure does not carry out the command. For
        // the other faults it does run, a stalled request once its wait is over.
        answer.reply = PtslCommands::failure("PT_InjectedFailure", "injected failure");
    } else {
        answer.reply = handler_(command, sessionId, body);
    }
    // This has to happen before returning: gRPC sends the response headers after the service
    // method ends, so the relay finds the mark already set when they arrive.
    if (answer.fault == PtslFault::close || answer.fault == PtslFault::goaway) markConnection(peer, answer.fault);
    nlohmann::ordered_json response;
    response["ev"] = "ptsl-response";
    response["command"] = command;
    response["status"] = answer.reply.status;
    if (!answer.reply.error.empty()) response["error"] = answer.reply.error;
    log_(response);
    return answer;
}

void PtslServer::markConnection(const std::string& peer, PtslFault fault) {
    std::lock_guard lock(mutex_);
    auto it = relays_.find(peerPort(peer));
    // A peer with no relay entry, such as a connection that has just closed, is ignored.
    if (it != relays_.end()) it->second->pending = static_cast<int>(fault);
}

// ---- the relay ----

void PtslServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The timeout brings the loop back to check stopping_; a blocking accept would keep stop()
        // waiting for another client.
        if (::poll(&p, 1, kPollMillis) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Threads of finished connections stay in the list until stop() joins them.
        relayThreads_.emplace_back([this, fd] { relayLoop(fd); });
    }
}

void PtslServer::relayLoop(int clientFd) {
    int upstream = connectLoopback(grpcPort_);
    if (upstream < 0) {
        ::close(clientFd);
        return;
    }
    auto relay = std::make_shared<Relay>();
    // gRPC sees this socket's local port as the peer port, which makes it the key that
    // markConnection() can look up.
    const int key = localPort(upstream);
    {
        std::lock_guard lock(mutex_);
        relays_[key] = relay;
    }
    std::vector<std::uint8_t> fromServer;  // server → client bytes, forwarded frame by frame
    std::array<std::uint8_t, 16384> buf{};
    bool open = true;
    while (open && !stopping_) {
        std::array<pollfd, 2> p{{{clientFd, POLLIN, 0}, {upstream, POLLIN, 0}}};
        if (::poll(p.data(), p.size(), kPollMillis) <= 0) continue;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(clientFd, buf.data(), buf.size(), 0);
            // Client bytes pass through unparsed, since faults are triggered by the server's
            // frames alone. End of stream or an error on either side closes both.
            if (n <= 0 || !sendAll(upstream, buf.data(), static_cast<std::size_t>(n))) open = false;
        }
        if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(upstream, buf.data(), buf.size(), 0);
            if (n <= 0) {
                open = false;
                break;
            }
            fromServer.insert(fromServer.end(), buf.data(), buf.data() + n);
            while (open && fromServer.size() >= kFrameHeader) {
                // An HTTP/2 frame starts with a 24-bit big-endian payload length, which leaves out
                // the 9-byte header. Length bytes 0, 1, 4 mean 260, so 269 bytes must be buffered
                // before the frame is forwarded.
                std::size_t length = (std::size_t{fromServer[0]} << 16) | (std::size_t{fromServer[1]} << 8) | fromServer[2];
                if (fromServer.size() < kFrameHeader + length) break;
                const std::uint8_t type = fromServer[3];
                // The top bit of the stream id is reserved and masked off.
                const std::uint32_t stream = ((std::uint32_t{fromServer[5]} & 0x7F) << 24) | (std::uint32_t{fromServer[6]} << 16) |
                                             (std::uint32_t{fromServer[7]} << 8) | fromServer[8];
                auto fault = static_cast<PtslFault>(relay->pending.load());
                // The fault waits for a HEADERS frame; settings, pings and other frames before it
                // still go through.
                if (type == kFrameHeaders && stream != 0 && fault != PtslFault::none) {
                    nlohmann::ordered_json ev;
                    ev["ev"] = "ptsl-fault";
                    ev["fault"] = ptslFaultName(fault);
                    ev["stream"] = stream;
                    if (fault == PtslFault::close) {
                        // The response's headers go out; its message and trailers never do.
                        sendAll(clientFd, fromServer.data(), kFrameHeader + length);
                    } else {
                        // The stream counts as never processed, so a client may retry it elsewhere.
                        std::uint32_t last = stream >= 2 ? stream - 2 : 0;
                        // Eight payload bytes on stream 0: the last stream id in big-endian order,
                        // then error code 0.
                        std::array<std::uint8_t, kFrameHeader + 8> goaway{0, 0, 8, kFrameGoaway, 0, 0, 0, 0, 0,
                                                                          static_cast<std::uint8_t>(last >> 24),
                                                                          static_cast<std::uint8_t>(last >> 16),
                                                                          static_cast<std::uint8_t>(last >> 8),
                                                                          static_cast<std::uint8_t>(last), 0, 0, 0, 0};
                        sendAll(clientFd, goaway.data(), goaway.size());
                    }
                    log_(ev);
                    open = false;
                    break;
                }
                if (!sendAll(clientFd, fromServer.data(), kFrameHeader + length)) open = false;
                // Removes just the forwarded frame; a partial one behind it stays for the next
                // read.
                fromServer.erase(fromServer.begin(), fromServer.begin() + static_cast<std::ptrdiff_t>(kFrameHeader + length));
            }
        }
    }
    {
        // The entry goes before the socket is closed, because the port number can then be reused
        // by a new relay.
        std::lock_guard lock(mutex_);
        relays_.erase(key);
    }
    ::shutdown(clientFd, SHUT_RDWR);
    ::close(clientFd);
    ::close(upstream);
}

}  // namespace krv::ptsim
