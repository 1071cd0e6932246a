/*
 * Runs a real gRPC server on loopback that records each request and returns what the test's
 * handler makes of it. gRPC threads fill the list under a mutex while tests read copies of it. The
 * list belongs to the Service, not to the gRPC server, so it stays readable after shutdown().
 */
#include "FakePTSLServer.h"

#include <grpcpp/grpcpp.h>

#include <chrono>

namespace krv::test {

ptsl::Response answer(int status, std::string body, std::string error) {
    ptsl::Response response;
    response.mutable_header()->set_status(status);
    response.set_response_body_json(std::move(body));
    response.set_response_error_json(std::move(error));
    return response;
}

class FakePTSLServer::Service final : public ptsl::PTSL::Service {
public:
    explicit Service(Handler handler) : handler_(std::move(handler)) {}

    grpc::Status SendGrpcRequest(grpc::ServerContext* context, const ptsl::Request* request,
                                 ptsl::Response* response) override {
        ReceivedRequest seen;
        seen.command = request->header().command();
        seen.version = request->header().version();
        seen.hasSessionID = !request->header().session_id().empty();
        seen.sessionID = request->header().session_id();
        seen.body = request->request_body_json();
        seen.peer = context->peer();
        {
            // The lock covers the list only. The handler runs outside it and may be called from
            // several threads at once, so it must guard its own state.
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        *response = handler_(*request);
        return grpc::Status::OK;
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

FakePTSLServer::FakePTSLServer(Handler handler, int port) : service_(std::make_unique<Service>(std::move(handler))) {
    grpc::ServerBuilder builder;
    // BuildAndStart() stores the port actually bound in port_, which is how a test that passed 0
    // learns it.
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
}

FakePTSLServer::~FakePTSLServer() { shutdown(); }

void FakePTSLServer::shutdown() {
    // Makes the destructor's call do nothing after an explicit shutdown.
    if (!server_) return;
    // Calls still running after 200 ms are cancelled.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    server_->Wait();
    server_.reset();
}

std::vector<ReceivedRequest> FakePTSLServer::requests() const { return service_->requests(); }

}  // namespace krv::test
