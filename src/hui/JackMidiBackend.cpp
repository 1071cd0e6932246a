// Virtual MIDI ports on libjack: two shared clients (inputs, outputs), one slot per surface port.
#include "hui/JackMidiBackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hui/LibraryMessages.h"
#include "hui/MIDIMessageRing.h"

namespace krv {

namespace {

LibraryMessages jackMessages;

void keepJackMessage(const char* message) {
    if (message != nullptr) jackMessages.keep(message);
}

void dropJackInfo(const char* /*message*/) {}

// The receiver must never start a JACK server: besides JackNoStartServer on every open,
// JACK_NO_START_SERVER makes libjack refuse for any client of the process.
void prepareJack() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(&keepJackMessage);
        jack_set_info_function(&dropJackInfo);
    });
}

// Room for the sends of many periods, should the server stall for a moment.
constexpr std::size_t outputRingBytes = 1 << 16;

// Set on the threads that run our process callbacks: a backend released there must neither wait
// for that very callback nor make server requests from inside one.
thread_local bool onProcessThread = false;

enum class PortDirection { input, output };

// One JACK client whose ports all face one way. Slots are taken and released by the backends'
// threads under `slotsMutex_`; the process callback sees a slot only through its published port.
class JackPortClient {
public:
    static constexpr std::size_t slotCount = 8;

    JackPortClient(jack_client_t* client, PortDirection direction) : client_(client), direction_(direction) {}
    JackPortClient(const JackPortClient&) = delete;
    JackPortClient& operator=(const JackPortClient&) = delete;

    // Opens and activates the client, or returns null with the reason in `error`.
    static std::unique_ptr<JackPortClient> open(const std::string& name, PortDirection direction, std::string& error) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client == nullptr) {
            error = "jack_client_open failed (status " + std::to_string(static_cast<int>(status)) + ")";
            return nullptr;
        }
        auto opened = std::make_unique<JackPortClient>(client, direction);
        jack_set_process_callback(client, &JackPortClient::process, opened.get());
        jack_on_info_shutdown(client, &JackPortClient::onShutdown, opened.get());
        if (jack_activate(client) != 0) {
            error = "jack_activate failed";
            return nullptr;  // the destructor closes the client
        }
        return opened;
    }

    ~JackPortClient() {
        if (!serverGone_.load()) jack_deactivate(client_);
        jack_client_close(client_);
    }

    // Registers a port and publishes it to the process callback; the slot index, or -1 with `error`.
    int addPort(const std::string& shortName, MIDIBackend::PacketHandler handler, std::string& error) {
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
        const unsigned long flags = direction_ == PortDirection::input ? JackPortIsInput : JackPortIsOutput;
        jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (port == nullptr) {
            error = "jack_port_register failed for \"" + shortName + "\"";
            return -1;
        }
        free->taken = true;
        free->registered = port;
        free->handler = std::move(handler);
        if (direction_ == PortDirection::output) free->pending = std::make_unique<MIDIMessageRing>(outputRingBytes);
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

private:
    struct Slot {
        // Read by the process callback; null while the slot is free or being set up or torn down.
        std::atomic<jack_port_t*> port{nullptr};
        // The rest belongs to the backends' threads, under slotsMutex_.
        bool taken = false;
        jack_port_t* registered = nullptr;
        MIDIBackend::PacketHandler handler;
        std::unique_ptr<MIDIMessageRing> pending;
    };

    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<JackPortClient*>(arg);
        onProcessThread = true;
        // Sequentially consistent with removePort's store and load, so a callback either sees a
        // withdrawn port as null or is waited for.
        self.inProcess_.store(true);
        for (Slot& slot : self.slots_) {
            jack_port_t* port = slot.port.load();
            if (port == nullptr) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            if (self.direction_ == PortDirection::input) {
                deliverEvents(slot, buffer);
            } else {
                writePending(*slot.pending, buffer);
            }
        }
        self.inProcess_.store(false);
        return 0;
    }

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
        auto& self = *static_cast<JackPortClient*>(arg);
        keepJackMessage(reason);
        self.serverGone_.store(true);
    }

    jack_client_t* const client_;
    const PortDirection direction_;
    std::array<Slot, slotCount> slots_;
    std::mutex slotsMutex_;
    std::atomic<bool> inProcess_{false};
    std::atomic<bool> serverGone_{false};
};

// The two clients every backend of the process shares while any of them lives.
struct JackMidiConnection {
    std::unique_ptr<JackPortClient> inputs;
    std::unique_ptr<JackPortClient> outputs;

    bool serverGone() const { return inputs->serverGone() || outputs->serverGone(); }

    // The live connection, or a new one named after `name`; null with `error` when the server is not there.
    static std::shared_ptr<JackMidiConnection> acquire(const std::string& name, std::string& error) {
        static std::mutex mutex;
        static std::weak_ptr<JackMidiConnection> shared;
        static int generation = 0;
        std::lock_guard lock(mutex);
        if (auto existing = shared.lock(); existing && !existing->serverGone()) return existing;
        // libjack keeps each client's notification socket at a path built from the client name
        // alone, machine-wide, whatever the server: two processes with a client of the same name
        // break each other's clients. So names carry the process id, and a reopening after the
        // server went away a generation, since the old clients may not be closed yet.
        std::string suffix = " " + std::to_string(::getpid());
        if (generation > 0) suffix += "." + std::to_string(generation);
        auto connection = std::make_shared<JackMidiConnection>();
        connection->inputs = JackPortClient::open(name + " in" + suffix, PortDirection::input, error);
        if (!connection->inputs) return nullptr;
        connection->outputs = JackPortClient::open(name + " out" + suffix, PortDirection::output, error);
        if (!connection->outputs) return nullptr;
        ++generation;
        shared = connection;
        return connection;
    }
};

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
        // and the clients closed (if this was the last backend) on another thread, since JACK
        // forbids server requests from the process thread and the withdrawal waits for it.
        std::thread([connection = std::move(connection_), input = input_, output = output_] {
            withdrawPorts(*connection, input, output);
        }).detach();
    }

    int createClient(const std::string& name) override {
        std::string error;
        connection_ = JackMidiConnection::acquire(name, error);
        if (!connection_) {
            noteError(error);
            return midiStatusServerUnavailable;
        }
        return midiStatusOK;
    }

    int createSource(const std::string& name) override {
        if (!connection_) return midiStatusNoClient;
        std::string error;
        output_ = connection_->outputs->addPort(name, nullptr, error);
        if (output_ < 0) {
            noteError(error);
            return midiStatusPortCreateFailed;
        }
        return midiStatusOK;
    }

    int createDestination(const std::string& name, PacketHandler handler) override {
        if (!connection_) return midiStatusNoClient;
        std::string error;
        input_ = connection_->inputs->addPort(name, std::move(handler), error);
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
        if (!connection_->outputs->pending(output_).push(bytes)) {
            noteError("JACK output queue full: a " + std::to_string(bytes.size()) + "-byte message was dropped");
        }
    }

    std::string lastError() const override {
        std::lock_guard lock(errorMutex_);
        return lastError_;
    }

private:
    static void withdrawPorts(JackMidiConnection& connection, int input, int output) {
        if (input >= 0) connection.inputs->removePort(input);
        if (output >= 0) connection.outputs->removePort(output);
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
};

}  // namespace

std::unique_ptr<MIDIBackend> makeJackMidiBackend() { return std::make_unique<JackMidiBackend>(); }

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
