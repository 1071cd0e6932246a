#include "hui/MIDIHost.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/WeakTask.h"

namespace krv {

namespace {

constexpr std::array<std::uint8_t, 1> systemReset{0xFF};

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
    if (!backend_) return check(midiStatusNoClient, "MIDIClientCreateWithBlock");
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

std::optional<MIDIUnavailable> MIDIHost::unavailable() const {
    std::lock_guard lock(backendLock_);
    return backend_ ? backend_->unavailable() : std::nullopt;
}

bool MIDIHost::systemLost() const {
    std::lock_guard lock(backendLock_);
    return backend_ && backend_->systemLost();
}

void MIDIHost::renew(std::unique_ptr<MIDIBackend> fresh) {
    stop();
    client_ = false;
    destination_ = false;
    std::lock_guard lock(backendLock_);
    backend_ = std::move(fresh);
}

void MIDIHost::stop() {
    std::unique_ptr<MIDIBackend> closing;
    bool hadSource = false;
    {
        std::lock_guard lock(backendLock_);
        hadSource = source_.exchange(false);
        destination_ = false;
        closing = std::move(backend_);
        // The last message: the surface goes offline, as the hardware says it when switched off,
        // so the host need not wait for missing ping replies to notice.
        if (hadSource && closing) closing->send(systemReset);
    }
    // Outside the lock: nobody else can send through `closing` any more.
    if (hadSource && closing) closing->drainOutput(offlineDrainLimit);
    // Closing waits for a running receive callback; that callback may send, so the lock is free by now.
    closing.reset();
}

void MIDIHost::announcePresence(int times) {
    const int count = std::max(times, 1);
    for (int i = 0; i < count; ++i) {
        background_.postDelayed(presenceSpacing * i,
                                weakTask(weak_from_this(), [](MIDIHost& host) { host.send(systemReset); }));
    }
}

// A longer message goes on in further calls rather than being cut: the engine reads a stream, and a
// long system-exclusive message must reach it up to its 0xF7 to be recognised and dropped whole.
void MIDIHost::deliver(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !onIncoming) return;
    for (std::size_t at = 0; at < bytes.size(); at += maxIncomingBytes) {
        const auto piece = bytes.subspan(at, std::min(maxIncomingBytes, bytes.size() - at));
        onIncoming(std::vector<std::uint8_t>(piece.begin(), piece.end()));
    }
}

}  // namespace krv
