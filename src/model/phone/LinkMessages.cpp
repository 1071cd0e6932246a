/*
 * Builds the datagrams that concern no single strip; the busy and hello replies are just the two
 * header bytes.
 */
#include "model/phone/LinkMessages.h"

namespace krv {

Datagram buildTransport(bool playing, bool recording) {
    Datagram d = frameHeader(FeedbackType::transport, 2);
    d.push_back(playing ? 1 : 0);
    d.push_back(recording ? 1 : 0);
    return d;
}

Datagram buildBusy() { return frameHeader(FeedbackType::busy); }

Datagram buildHelloReply() { return frameHeader(FeedbackType::helloReply); }

}  // namespace krv
