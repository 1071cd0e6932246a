// Feedback datagrams about no strip in particular: transport state, the busy reply, the hello reply.
#pragma once

#include "model/phone/PhoneFrame.h"

namespace krv {

// Type 29: playing, recording.
Datagram buildTransport(bool playing, bool recording);

// Type 125: told to a phone that is not the owner.
Datagram buildBusy();

// Type 127: the answer to every hello.
Datagram buildHelloReply();

}  // namespace krv
