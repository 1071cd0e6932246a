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
    bool failed = false;

    explicit Impl(DNSSDPublisher& o) : owner(o) {}

    ~Impl() {
        if (poll != nullptr) avahi_threaded_poll_stop(poll);
        // Freeing the client frees its entry group, which withdraws the service.
        if (client != nullptr) avahi_client_free(client);
        if (poll != nullptr) avahi_threaded_poll_free(poll);
    }

    void fail(int error) {
        if (failed) return;
        failed = true;
        if (owner.onFailed) owner.onFailed(avahi_strerror(error));
    }

    void setName(std::string next) {
        name = std::move(next);
        std::lock_guard lock(owner.nameLock_);
        owner.name_ = name;
    }

    // Runs first on Avahi's thread, so every callback comes from there.
    static void startClient(AvahiTimeout* timeout, void* userdata) {
        auto& self = *static_cast<Impl*>(userdata);
        avahi_threaded_poll_get(self.poll)->timeout_free(timeout);
        int error = 0;
        AvahiClient* created =
            avahi_client_new(avahi_threaded_poll_get(self.poll), AvahiClientFlags(0), clientChanged, &self, &error);
        if (created == nullptr) {
            self.client = nullptr;
            self.fail(error);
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
        case AVAHI_CLIENT_FAILURE:
            self.fail(avahi_client_errno(c));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto& self = *static_cast<Impl*>(userdata);
        self.group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (self.owner.onPublished) self.owner.onPublished(self.name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            if (self.rename()) {
                avahi_entry_group_reset(g);
                self.addService();
            }
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.fail(avahi_client_errno(avahi_entry_group_get_client(g)));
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
            fail(AVAHI_ERR_COLLISION);
            return false;
        }
        char* next = avahi_alternative_service_name(name.c_str());
        if (next == nullptr) {
            fail(AVAHI_ERR_NO_MEMORY);
            return false;
        }
        std::string old = name;
        setName(next);
        avahi_free(next);
        if (owner.onRenamed) owner.onRenamed(old, name);
        return true;
    }

    void addService() {
        if (failed) return;
        if (group == nullptr) {
            group = avahi_entry_group_new(client, groupChanged, this);
            if (group == nullptr) return fail(avahi_client_errno(client));
        }
        if (!avahi_entry_group_is_empty(group)) return;
        const auto type = withoutFinalDot(owner.service_.type);
        const auto domain = withoutFinalDot(owner.service_.domain);
        for (;;) {
            int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                       name.c_str(), type.c_str(), domain.c_str(), nullptr,
                                                       owner.service_.port, nullptr);
            if (result == AVAHI_OK) break;
            if (result != AVAHI_ERR_COLLISION) return fail(result);
            if (!rename()) return;
        }
        int committed = avahi_entry_group_commit(group);
        if (committed < 0) fail(committed);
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
        impl_->fail(AVAHI_ERR_NO_MEMORY);
        return;
    }
    const AvahiPoll* api = avahi_threaded_poll_get(impl_->poll);
    timeval now{};
    api->timeout_new(api, avahi_elapse_time(&now, 0, 0), Impl::startClient, impl_.get());
    if (avahi_threaded_poll_start(impl_->poll) < 0) impl_->fail(AVAHI_ERR_FAILURE);
}

std::string DNSSDPublisher::name() const {
    std::lock_guard lock(nameLock_);
    return name_;
}

}  // namespace krv
