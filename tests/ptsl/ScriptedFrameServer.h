// A loopback HTTP/2 peer that answers each complete request with scripted bytes and records every
// frame the client sends; for the frame rules a real server rarely shows.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "Http2Frames.h"

namespace krv::test {

class ScriptedFrameServer {
public:
    enum class AfterLast { keepOpen, close };

    // responses[i] is written once the client's (i+1)-th request has ended (DATA with END_STREAM).
    explicit ScriptedFrameServer(std::vector<Bytes> responses, AfterLast afterLast = AfterLast::keepOpen);
    ~ScriptedFrameServer();
    ScriptedFrameServer(const ScriptedFrameServer&) = delete;
    ScriptedFrameServer& operator=(const ScriptedFrameServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits (bounded) until the client closed the connection; the frames it sent after the preface.
    std::vector<Frame> finish();
    bool prefaceSeen() const { return prefaceSeen_; }

private:
    void run();
    bool serve(int fd);

    std::vector<Bytes> responses_;
    AfterLast afterLast_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Frame> received_;
    bool prefaceSeen_ = false;
    std::thread thread_;
};

}  // namespace krv::test
