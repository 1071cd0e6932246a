#include "hui/MIDIHost.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/WeakTask.h"

namespace krv {

namespace {

Status check(int status, const char* call) {
    if (status == 0) return {};
    return Error{"MIDIHost", status, std::string(call) + " failed: " + std::to_string(status)};
}

}  // namespace

MIDIHost::MIDIHost(std::string hostName, std::int32_t sourceUID, std::int32_t destinationUID,
                   std::unique_ptr<MIDIBackend> backend, TaskRunner& background)
    : name(std::move(hostName)),
      srcUID(sourceUID),
      dstUID(destinationUID),
      backend_(std::move(backend)),
      background_(background) {}

Status MIDIHost::start() {
    if (auto s = check(backend_->createClient(name), "MIDIClientCreateWithBlock"); !s.ok()) return s;
    client_ = true;
    if (auto s = check(backend_->createSource(name), "MIDISourceCreate"); !s.ok()) return s;
    source_ = true;
    std::weak_ptr<MIDIHost> weakSelf = weak_from_this();
    auto handler = [weakSelf](std::span<const std::uint8_t> bytes) {
        if (auto self = weakSelf.lock()) self->deliver(bytes);
    };
    if (auto s = check(backend_->createDestination(name, handler), "MIDIDestinationCreateWithBlock"); !s.ok()) {
        return s;
    }
    destination_ = true;
    backend_->setSourceUniqueID(srcUID);
    backend_->setDestinationUniqueID(dstUID);
    return {};
}

void MIDIHost::send(std::span<const std::uint8_t> bytes) {
    if (!source_.load() || bytes.empty()) return;
    std::lock_guard lock(backendLock_);
    if (backend_) backend_->send(bytes);
}

std::string MIDIHost::backendError() const {
    std::lock_guard lock(backendLock_);
    return backend_ ? backend_->lastError() : std::string();
}

void MIDIHost::stop() {
    std::unique_ptr<MIDIBackend> closing;
    {
        std::lock_guard lock(backendLock_);
        source_ = false;
        closing = std::move(backend_);
    }
    // Closing waits for a running receive callback; that callback may send, so the lock is free by now.
    closing.reset();
}

void MIDIHost::announcePresence(int times) {
    const int count = std::max(times, 1);
    for (int i = 0; i < count; ++i) {
        background_.postDelayed(presenceSpacing * i, weakTask(weak_from_this(), [](MIDIHost& host) {
                                    static constexpr std::array<std::uint8_t, 1> systemReset{0xFF};
                                    host.send(systemReset);
                                }));
    }
}

void MIDIHost::deliver(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !onIncoming) return;
    const std::size_t kept = std::min(bytes.size(), maxIncomingBytes);
    onIncoming(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept)));
}

}  // namespace krv
