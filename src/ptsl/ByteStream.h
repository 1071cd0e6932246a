// The seam under the HTTP/2 client: one byte-stream connection with time-outs. The TCP socket is one
// implementation; tests and the fuzzer feed the client from scripted streams instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ptsl/Bytes.h"
#include "runtime/Clock.h"

namespace krv {

// The outcome of one system call, with the platform's error number already sorted into what the
// client distinguishes; errorNumber keeps the raw value for the message.
enum class IoStatus {
    done,         // count bytes moved; a receive of 0 bytes means the peer closed
    noSocket,     // the socket could not be created
    refused,      // nothing listens there
    unreachable,  // no route to the host or its network
    wouldBlock,   // the send or receive time-out expired
    interrupted,  // a signal interrupted the call; try again
    failed,       // anything else
};

struct IoResult {
    IoStatus status = IoStatus::done;
    std::size_t count = 0;
    int errorNumber = 0;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Connects to host:port and applies the send and receive time-outs (whole seconds).
    virtual IoResult connect(const std::string& host, std::uint16_t port, Seconds timeout) = 0;
    // One send call; it may move fewer bytes than given.
    virtual IoResult send(ByteView bytes) = 0;
    // One receive call of at most into.size() bytes.
    virtual IoResult receive(std::span<std::uint8_t> into) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// A plain IPv4 TCP client socket with no-delay, time-outs and no SIGPIPE on writes to a closed peer.
std::unique_ptr<ByteStream> makeTCPByteStream();

}  // namespace krv
