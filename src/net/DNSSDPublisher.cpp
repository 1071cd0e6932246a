// The only file that knows Avahi: the publisher on Avahi's client library and threaded poll.
#include "net/DNSSDPublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <unistd.h>

#include <climits>

namespace krv {

namespace {

// Renames after collisions before giving up ("Korvane Mac #2" ... "#13").
constexpr int maxRenames = 12;

// Without a system bus there is nothing to wait on: a new connection is tried this often.
constexpr int busRetrySeconds = 2;

// Avahi spells domains and types without the final dot that DNS-SD names carry.
std::string withoutFinalDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::optional<std::string> systemHostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    return std::string(host);
}

}  // namespace

struct DNSSDPublisher::Impl {
    DNSSDPublisher& owner;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;
    int renames = 0;
    // Renaming ran out on this daemon: nothing more is added until the next connection.
    bool gaveUp = false;
    // A failure has been reported and no publication has followed yet.
    bool outageReported = false;
    bool connectPending = false;

    explicit Impl(DNSSDPublisher& o) : owner(o) {}

    ~Impl() {
        if (poll != nullptr) avahi_threaded_poll_stop(poll);
        // Freeing the client frees its entry group, which withdraws the service.
        if (client != nullptr) avahi_client_free(client);
        if (poll != nullptr) avahi_threaded_poll_free(poll);
    }

    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

    void fail(int error, DNSSDRecovery recovery) {
        if (outageReported) return;
        outageReported = true;
        if (owner.onFailed) owner.onFailed(avahi_strerror(error), recovery);
    }

    void setName(std::string next) {
        name = std::move(next);
        std::lock_guard lock(owner.nameLock_);
        owner.name_ = name;
    }

    // A new client replaces a failed one from a timeout, never from inside the failed client's own
    // callback, which Avahi still runs in.
    void scheduleConnect(int delaySeconds) {
        if (connectPending) return;
        connectPending = true;
        timeval when{};
        api()->timeout_new(api(), avahi_elapse_time(&when, static_cast<unsigned>(delaySeconds) * 1000, 0), connectNow,
                           this);
    }

    // Runs first on Avahi's thread, so every callback comes from there.
    static void connectNow(AvahiTimeout* timeout, void* userdata) {
        auto& self = *static_cast<Impl*>(userdata);
        self.api()->timeout_free(timeout);
        self.connectPending = false;
        self.connect();
    }

    void connect() {
        if (client != nullptr) avahi_client_free(client);
        client = nullptr;
        group = nullptr;
        // Each connection chooses the name afresh, as at the first start.
        name.clear();
        renames = 0;
        gaveUp = false;
        int error = 0;
        // Without a daemon the client waits in the connecting state for one to appear.
        AvahiClient* created = avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, clientChanged, this, &error);
        if (created == nullptr) {
            // No bus to wait on: try again now and then.
            client = nullptr;
            fail(error, DNSSDRecovery::whenDaemonRuns);
            scheduleConnect(busRetrySeconds);
        }
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto& self = *static_cast<Impl*>(userdata);
        // The first call comes from inside avahi_client_new, before it has returned the client.
        self.client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (self.name.empty()) self.chooseName();
            self.addService();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is renaming its host; our record comes back once it runs again.
            if (self.group != nullptr) avahi_entry_group_reset(self.group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self.fail(AVAHI_ERR_NO_DAEMON, DNSSDRecovery::whenDaemonRuns);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away (or the bus did): a new client waits for the next daemon.
            self.fail(avahi_client_errno(c), DNSSDRecovery::whenDaemonRuns);
            self.scheduleConnect(0);
            break;
        }
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto& self = *static_cast<Impl*>(userdata);
        self.group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self.outageReported = false;
            if (self.owner.onPublished) self.owner.onPublished(self.name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            if (self.rename()) {
                avahi_entry_group_reset(g);
                self.addService();
            }
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.fail(avahi_client_errno(avahi_entry_group_get_client(g)), DNSSDRecovery::none);
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    void chooseName() {
        const char* daemonName = avahi_client_get_host_name(client);
        std::optional<std::string> fromDaemon;
        if (daemonName != nullptr) fromDaemon = daemonName;
        std::string given = owner.service_.name;
        setName(given.empty() ? chooseDisplayName(fromDaemon, systemHostName()) : given);
    }

    // False once renaming has run out: a failure has been reported then.
    bool rename() {
        if (++renames > maxRenames) {
            gaveUp = true;
            fail(AVAHI_ERR_COLLISION, DNSSDRecovery::none);
            return false;
        }
        char* next = avahi_alternative_service_name(name.c_str());
        if (next == nullptr) {
            gaveUp = true;
            fail(AVAHI_ERR_NO_MEMORY, DNSSDRecovery::none);
            return false;
        }
        std::string old = name;
        setName(next);
        avahi_free(next);
        if (owner.onRenamed) owner.onRenamed(old, name);
        return true;
    }

    void addService() {
        if (gaveUp) return;
        if (group == nullptr) {
            group = avahi_entry_group_new(client, groupChanged, this);
            if (group == nullptr) return fail(avahi_client_errno(client), DNSSDRecovery::none);
        }
        if (!avahi_entry_group_is_empty(group)) return;
        const auto type = withoutFinalDot(owner.service_.type);
        const auto domain = withoutFinalDot(owner.service_.domain);
        for (;;) {
            int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                       name.c_str(), type.c_str(), domain.c_str(), nullptr,
                                                       owner.service_.port, nullptr);
            if (result == AVAHI_OK) break;
            if (result != AVAHI_ERR_COLLISION) return fail(result, DNSSDRecovery::none);
            if (!rename()) return;
        }
        int committed = avahi_entry_group_commit(group);
        if (committed < 0) fail(committed, DNSSDRecovery::none);
    }
};

DNSSDPublisher::DNSSDPublisher(ServiceDescription service) : service_(std::move(service)) {}

DNSSDPublisher::~DNSSDPublisher() = default;

void DNSSDPublisher::publish() {
    if (impl_) return;
    impl_ = std::make_unique<Impl>(*this);
    impl_->poll = avahi_threaded_poll_new();
    if (impl_->poll == nullptr) {
        // No thread to report from: this one failure is reported from here.
        impl_->fail(AVAHI_ERR_NO_MEMORY, DNSSDRecovery::none);
        return;
    }
    impl_->scheduleConnect(0);
    if (avahi_threaded_poll_start(impl_->poll) < 0) impl_->fail(AVAHI_ERR_FAILURE, DNSSDRecovery::none);
}

std::string DNSSDPublisher::name() const {
    std::lock_guard lock(nameLock_);
    return name_;
}

}  // namespace krv
