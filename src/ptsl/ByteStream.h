// The seam under the HTTP/2 client: one byte-stream connection whose every wait is bounded by the
// time the caller has left, and can be cancelled from another thread. The TCP socket is one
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

// The outcome of one call, with the platform's error number already sorted into what the client
// distinguishes; errorNumber keeps the raw value for the message.
enum class IoStatus {
    done,         // count bytes moved; a receive of 0 bytes means the peer closed
    noSocket,     // the socket could not be created
    refused,      // nothing listens there
    unreachable,  // no route to the host or its network
    wouldBlock,   // the time given ran out before the call could go on
    interrupted,  // a signal interrupted the call; try again
    cancelled,    // cancel() was called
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
    // Connects to host:port, waiting at most timeLeft.
    virtual IoResult connect(const std::string& host, std::uint16_t port, Seconds timeLeft) = 0;
    // One send of at least one byte once the peer can take some, waiting at most timeLeft.
    virtual IoResult send(ByteView bytes, Seconds timeLeft) = 0;
    // One receive of at most into.size() bytes, waiting at most timeLeft for the first.
    virtual IoResult receive(std::span<std::uint8_t> into, Seconds timeLeft) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Any thread: the wait in progress and every later one end at once with `cancelled`.
    virtual void cancel() = 0;
};

// A non-blocking IPv4 TCP client socket with no-delay and no SIGPIPE on writes to a closed peer.
std::unique_ptr<ByteStream> makeTCPByteStream();

}  // namespace krv
