// Virtual MIDI ports on libjack: one client named "Korvane" holding every surface's input and output port.
#include "hui/JackMidiBackend.h"

#include <fcntl.h>
#include <pthread.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hui/JackCycleOrder.h"
#include "hui/LibraryMessages.h"
#include "hui/MIDIMessageRing.h"

namespace krv {

namespace {

LibraryMessages jackMessages;

void keepJackMessage(const char* message) {
    if (message != nullptr) jackMessages.keep(message);
}

void dropJackInfo(const char* /*message*/) {}

// The receiver never starts a JACK server: every open passes JackNoStartServer. The environment is
// left alone (no JACK_NO_START_SERVER): setenv while another thread reads the environment, as
// libjack does in every jack_client_open, can crash that thread.
void prepareJack() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&keepJackMessage);
        jack_set_info_function(&dropJackInfo);
    });
}

constexpr const char* clientName = "Korvane";

// Room for the sends of many periods, should the server stall for a moment.
constexpr std::size_t outputRingBytes = 1 << 16;

// Set on the threads that run our process callbacks: a backend released there must neither wait
// for that very callback nor make server requests from inside one.
thread_local bool onProcessThread = false;

// Clients that are being closed on a thread of their own because their server went away.
std::atomic<int> closesPending{0};

// libjack binds each client's notification socket to a path made of the client name alone,
// machine-wide, whatever the server, and unlinks it on close. Two receivers opening "Korvane" on
// different servers at the same moment, or a new client opening while the process still closes
// the old one, would take each other's socket. Opening and closing hold this lock across
// processes; a holder that hangs delays the others by `waitAtMost` only.
class ClientNameLock {
public:
    ClientNameLock() {
        const std::string path = "/tmp/.korvane-jack-" + std::to_string(::getuid()) + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        const auto giveUpAt = std::chrono::steady_clock::now() + waitAtMost;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= giveUpAt) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~ClientNameLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    ClientNameLock(const ClientNameLock&) = delete;
    ClientNameLock& operator=(const ClientNameLock&) = delete;

private:
    static constexpr std::chrono::seconds waitAtMost{1};
    int fd_ = -1;
};

std::string serverNameInUse();

// libjack (jackd2) starts and ends process-wide helpers in every jack_client_open that fails, and
// under load one of its threads can run on after they are freed: retried every few seconds while
// no server runs, that crashes the receiver sooner or later. So a server that is plainly not
// there is found out without libjack: nothing accepts on its request socket (jackd2 on Linux keeps
// it at /dev/shm/jack_<server>_<uid>_0). Servers that share across users use another path; for
// them libjack is asked directly.
bool serverPlainlyAbsent(std::string& error) {
    if (std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr) return false;
    const std::string named = serverNameInUse();
    const std::string path =
        "/dev/shm/jack_" + (named.empty() ? std::string("default") : named) + "_" + std::to_string(::getuid()) + "_0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                         (errno == ENOENT || errno == ECONNREFUSED);
    const int reason = errno;
    ::close(fd);
    if (refused) error = "nothing accepts on " + path + " (" + std::strerror(reason) + ")";
    return refused;
}

enum class PortDirection { input, output };

// The one JACK client of the process. Slots are taken and released by the backends' threads under
// `slotsMutex_`; the process callback sees a slot only through its published port.
class JackSurfaceClient {
public:
    static constexpr std::size_t slotCount = 8;

    explicit JackSurfaceClient(jack_client_t* client)
        : client_(client), semaphorePath_(semaphorePathOf(jack_get_client_name(client))) {}
    JackSurfaceClient(const JackSurfaceClient&) = delete;
    JackSurfaceClient& operator=(const JackSurfaceClient&) = delete;

    // Opens and activates the client, or returns null with the reason in `error`; `serverMissing`
    // tells a server that is not there from one that refused.
    static std::unique_ptr<JackSurfaceClient> open(std::string& error, bool& serverMissing) {
        if (serverPlainlyAbsent(error)) {
            serverMissing = true;
            return nullptr;
        }
        jack_status_t status{};
        jack_client_t* client = nullptr;
        {
            ClientNameLock lock;
            client = jack_client_open(clientName, JackNoStartServer, &status);
        }
        if (client == nullptr) {
            serverMissing = (status & JackServerFailed) != 0;
            error = "jack_client_open failed (status " + std::to_string(static_cast<int>(status)) + ")";
            return nullptr;
        }
        auto opened = std::make_unique<JackSurfaceClient>(client);
        jack_set_process_callback(client, &JackSurfaceClient::process, opened.get());
        jack_set_thread_init_callback(client, &JackSurfaceClient::nameProcessThread, nullptr);
        jack_on_info_shutdown(client, &JackSurfaceClient::onShutdown, opened.get());
        opened->cycleOrder_ = std::make_unique<JackCycleOrder>(client);
        if (jack_activate(client) != 0) {
            error = "jack_activate failed";
            return nullptr;  // the destructor closes the client
        }
        return opened;
    }

    ~JackSurfaceClient() {
        ClientNameLock lock;
        if (!serverGone_.load()) jack_deactivate(client_);
        if (cycleOrder_) cycleOrder_->stop();
        jack_client_close(client_);
    }

    // Registers a port and publishes it to the process callback; the slot index, or -1 with `error`.
    int addPort(const std::string& shortName, PortDirection direction, MIDIBackend::PacketHandler handler,
                std::string& error) {
        std::lock_guard lock(slotsMutex_);
        Slot* free = nullptr;
        for (Slot& slot : slots_) {
            if (!slot.taken) {
                free = &slot;
                break;
            }
        }
        if (free == nullptr) {
            error = "no free JACK port slot";
            return -1;
        }
        const unsigned long flags = direction == PortDirection::input ? JackPortIsInput : JackPortIsOutput;
        jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (port == nullptr) {
            error = "jack_port_register failed for \"" + shortName + "\"";
            return -1;
        }
        free->taken = true;
        free->direction = direction;
        free->registered = port;
        free->handler = std::move(handler);
        if (direction == PortDirection::output) free->pending = std::make_unique<MIDIMessageRing>(outputRingBytes);
        free->port.store(port);
        return static_cast<int>(free - slots_.data());
    }

    // Withdraws the port from the process callback, waits until a callback that may still hold it
    // has returned, and unregisters it. Never from the process thread.
    void removePort(int index) {
        std::lock_guard lock(slotsMutex_);
        Slot& slot = slots_.at(static_cast<std::size_t>(index));
        if (!slot.taken) return;
        // Disconnected first, so what the callback writes into the port meanwhile reaches no one.
        if (!serverGone_.load()) jack_port_disconnect(client_, slot.registered);
        slot.port.store(nullptr);
        while (inProcess_.load()) std::this_thread::yield();
        if (!serverGone_.load()) jack_port_unregister(client_, slot.registered);
        slot.registered = nullptr;
        slot.taken = false;
    }

    // The queue the process callback drains into an output port (output slots only).
    MIDIMessageRing& pending(int index) { return *slots_.at(static_cast<std::size_t>(index)).pending; }

    bool serverGone() const { return serverGone_.load(); }

    // Process callbacks that have returned; a reader that runs before this client in each cycle has
    // read what the previous one wrote once the next one returns.
    std::uint64_t cyclesDone() const { return cyclesDone_.load(); }

private:
    struct Slot {
        // Read by the process callback; null while the slot is free or being set up or torn down.
        std::atomic<jack_port_t*> port{nullptr};
        // Written before `port` is published, read by the callback after it sees the port.
        PortDirection direction = PortDirection::input;
        // The rest belongs to the backends' threads, under slotsMutex_.
        bool taken = false;
        jack_port_t* registered = nullptr;
        MIDIBackend::PacketHandler handler;
        std::unique_ptr<MIDIMessageRing> pending;
    };

    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<JackSurfaceClient*>(arg);
        onProcessThread = true;
        // Sequentially consistent with removePort's store and load, so a callback either sees a
        // withdrawn port as null or is waited for.
        self.inProcess_.store(true);
        for (Slot& slot : self.slots_) {
            jack_port_t* port = slot.port.load();
            if (port == nullptr) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            if (slot.direction == PortDirection::input) {
                deliverEvents(slot, buffer);
            } else {
                writePending(*slot.pending, buffer);
            }
        }
        self.inProcess_.store(false);
        self.cyclesDone_.fetch_add(1);
        return 0;
    }

    // Named once as libjack starts it, so per-thread CPU figures tell it from the main loop.
    static void nameProcessThread(void* /*arg*/) { pthread_setname_np(pthread_self(), "krv-jack"); }

    static void deliverEvents(const Slot& slot, void* buffer) {
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            if (slot.handler) slot.handler(std::span<const std::uint8_t>(event.buffer, event.size));
        }
    }

    // Moves queued messages into this period's buffer, in order; what does not fit waits for the
    // next period, and a message larger than an empty buffer can ever hold is dropped.
    static void writePending(MIDIMessageRing& ring, void* buffer) {
        jack_midi_clear_buffer(buffer);
        const std::size_t roomWhenEmpty = jack_midi_max_event_size(buffer);
        bool wroteAny = false;
        while (const std::size_t size = ring.frontSize()) {
            if (size > roomWhenEmpty) {
                ring.drop();
                continue;
            }
            jack_midi_data_t* target = jack_midi_event_reserve(buffer, 0, size);
            if (target == nullptr) {
                if (!wroteAny) ring.drop();
                break;
            }
            ring.popInto(std::span<std::uint8_t>(target, size));
            wroteAny = true;
        }
    }

    static void onShutdown(jack_status_t /*code*/, const char* reason, void* arg) {
        auto& self = *static_cast<JackSurfaceClient*>(arg);
        keepJackMessage(reason);
        self.serverGone_.store(true);
        // The server makes a wake-up file per client and removes it when the client closes; a
        // server that went away leaves ours behind, and nobody else would remove it.
        ::unlink(self.semaphorePath_.c_str());
    }

    // Where libjack (jackd2 on Linux) keeps the server's wake-up futex for the client of this name.
    static std::string semaphorePathOf(const char* name) {
        return "/dev/shm/jack_sem." + std::to_string(::getuid()) + "_" + serverName() + "_" + name;
    }

    static std::string serverName() {
        const char* named = std::getenv("JACK_DEFAULT_SERVER");
        return named != nullptr && *named != '\0' ? std::string(named) : std::string("default");
    }

    jack_client_t* const client_;
    const std::string semaphorePath_;
    std::unique_ptr<JackCycleOrder> cycleOrder_;  // destroyed after the close, as it asks
    std::array<Slot, slotCount> slots_;
    std::mutex slotsMutex_;
    std::atomic<bool> inProcess_{false};
    std::atomic<bool> serverGone_{false};
    std::atomic<std::uint64_t> cyclesDone_{0};
};

bool waitForClosesPending() {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (closesPending.load() > 0) {
        if (std::chrono::steady_clock::now() >= giveUpAt) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The client every backend of the process shares while any of them lives.
struct JackMidiConnection {
    std::unique_ptr<JackSurfaceClient> client;

    // A client whose server went away may hang in jack_client_close on a lock libjack never frees:
    // it is closed on a thread of its own, so no caller waits for it.
    ~JackMidiConnection() {
        if (!client || !client->serverGone()) return;
        closesPending.fetch_add(1);
        std::thread([closing = std::move(client)]() mutable {
            closing.reset();
            closesPending.fetch_sub(1);
        }).detach();
    }

    // The live connection, or a new one; null with `error` when the server is not there.
    static std::shared_ptr<JackMidiConnection> acquire(std::string& error, bool& serverMissing) {
        static std::mutex mutex;
        static std::weak_ptr<JackMidiConnection> shared;
        std::lock_guard lock(mutex);
        if (auto existing = shared.lock(); existing && !existing->client->serverGone()) return existing;
        // libjack crashes closing a client of a vanished server once a later open has failed
        // meanwhile: no open while such a close is still running.
        if (!waitForClosesPending()) {
            serverMissing = true;
            error = "the JACK client of the server that went away is still closing";
            return nullptr;
        }
        auto connection = std::make_shared<JackMidiConnection>();
        connection->client = JackSurfaceClient::open(error, serverMissing);
        if (!connection->client) return nullptr;
        shared = connection;
        return connection;
    }
};

std::string serverNameInUse() {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    return named != nullptr && *named != '\0' ? std::string(named) : std::string();
}

class JackMidiBackend final : public MIDIBackend {
public:
    JackMidiBackend() { prepareJack(); }

    ~JackMidiBackend() override {
        if (!connection_) return;
        if (!onProcessThread) {
            tearDown();
            return;
        }
        // Released by its own receive callback, which is still running: the ports are withdrawn
        // and the client closed (if this was the last backend) on another thread, since JACK
        // forbids server requests from the process thread and the withdrawal waits for it.
        std::thread([connection = std::move(connection_), input = input_, output = output_] {
            withdrawPorts(*connection, input, output);
        }).detach();
    }

    int createClient(const std::string& /*name*/) override {
        std::string error;
        bool serverMissing = false;
        connection_ = JackMidiConnection::acquire(error, serverMissing);
        if (!connection_) {
            noteError(error);
            if (serverMissing) {
                std::lock_guard lock(errorMutex_);
                unavailable_ = MIDIUnavailable{MIDIBackendKind::jack, serverNameInUse()};
            }
            return midiStatusServerUnavailable;
        }
        return midiStatusOK;
    }

    int createSource(const std::string& name) override {
        if (!connection_) return midiStatusNoClient;
        std::string error;
        output_ = connection_->client->addPort(name + " out", PortDirection::output, nullptr, error);
        if (output_ < 0) {
            noteError(error);
            return midiStatusPortCreateFailed;
        }
        return midiStatusOK;
    }

    int createDestination(const std::string& name, PacketHandler handler) override {
        if (!connection_) return midiStatusNoClient;
        std::string error;
        input_ = connection_->client->addPort(name + " in", PortDirection::input, std::move(handler), error);
        if (input_ < 0) {
            noteError(error);
            return midiStatusPortCreateFailed;
        }
        return midiStatusOK;
    }

    void send(std::span<const std::uint8_t> bytes) override {
        if (!connection_ || output_ < 0 || bytes.empty()) return;
        // The ring has one producer; sends come from many threads.
        std::lock_guard lock(sendMutex_);
        if (!connection_->client->pending(output_).push(bytes)) {
            noteError("JACK output queue full: a " + std::to_string(bytes.size()) + "-byte message was dropped");
        }
    }

    // The process callback empties the queue once a period; a server that has gone never will.
    // Emptied means written into this cycle's buffer. A DAW connected both ways may run before us in
    // every cycle (JACK2 breaks the loop at the connection made last) and read that buffer only in
    // the next cycle, so the wait also covers the callback after the one that wrote the last bytes.
    void drainOutput(std::chrono::milliseconds limit) override {
        if (!connection_ || output_ < 0) return;
        JackSurfaceClient& client = *connection_->client;
        const auto end = std::chrono::steady_clock::now() + limit;
        const auto waitUntil = [&](auto&& done) {
            while (!done() && !client.serverGone() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        waitUntil([&] { return client.pending(output_).drained(); });
        // The callback that wrote them may still be running: it returns as `seen + 1` at the latest.
        const std::uint64_t seen = client.cyclesDone();
        waitUntil([&] { return client.cyclesDone() >= seen + 2; });
    }

    std::string lastError() const override {
        std::lock_guard lock(errorMutex_);
        return lastError_;
    }

    std::optional<MIDIUnavailable> unavailable() const override {
        std::lock_guard lock(errorMutex_);
        return unavailable_;
    }

    bool systemLost() const override { return connection_ && connection_->client->serverGone(); }

private:
    static void withdrawPorts(JackMidiConnection& connection, int input, int output) {
        if (input >= 0) connection.client->removePort(input);
        if (output >= 0) connection.client->removePort(output);
    }

    void tearDown() {
        withdrawPorts(*connection_, input_, output_);
        connection_.reset();
    }

    void noteError(std::string text) {
        text = jackMessages.appendTo(std::move(text));
        std::lock_guard lock(errorMutex_);
        lastError_ = std::move(text);
    }

    std::shared_ptr<JackMidiConnection> connection_;
    int input_ = -1;
    int output_ = -1;
    std::mutex sendMutex_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
    std::optional<MIDIUnavailable> unavailable_;
};

}  // namespace

std::unique_ptr<MIDIBackend> makeJackMidiBackend() { return std::make_unique<JackMidiBackend>(); }

int jackClientsStillClosing() { return closesPending.load(); }

}  // namespace krv

// libjack is not built for ThreadSanitizer: the port buffers that the server hands between
// processes, and its own threads, synchronise in ways the checker cannot see. Silence reports with
// a libjack frame in race-checked builds of every program that uses this backend; races between
// our own threads, with no libjack frame, still show.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KRV_THREAD_SANITIZER 1
#endif
#ifdef KRV_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\n"; }
#endif
