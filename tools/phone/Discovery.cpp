// The only file of the console that knows Avahi: a service browser and resolvers on a simple poll.
#include "Discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <chrono>
#include <net/if.h>

namespace krv::phone {
namespace {

// Finds one receiver by browsing for its service type over Avahi and resolving the matches.
// discoverReceiver() sets up poll, client and browser, then runUntil() turns the poll; onBrowse()
// starts a resolver for each match, and onResolved() stores the first address and asks the poll to
// quit. The callbacks share one Search through their user pointer and run on the calling thread,
// so it needs no lock. An error text matters only when no receiver was found.
constexpr const char* serviceType = "_korvanenet._udp";
constexpr const char* serviceDomain = "local";

// Lives on the stack of discoverReceiver(), which frees the client before returning, so no
// callback can outlive it.
struct Search {
  std::string wantedName;
  AvahiSimplePoll* poll = nullptr;
  std::optional<DiscoveredReceiver> found;
  std::string error;
  // Counts new-service events, including names that do not match; one service seen on two
  // interfaces counts twice.
  int browsed = 0;
};

std::string hostText(const AvahiAddress* address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  std::string host = text;
  // Link-local IPv6 needs its interface, or the kernel cannot route the reply.
  if (address->proto == AVAHI_PROTO_INET6 && host.rfind("fe80", 0) == 0) {
    char name[IF_NAMESIZE];
    // On interface eth0, fe80::1 becomes "fe80::1%eth0". If the index no longer has a name, the
    // address stays without a suffix.
    if (if_indextoname(static_cast<unsigned>(interface), name) != nullptr) host += std::string("%") + name;
  }
  return host;
}

void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* user) {
  auto* search = static_cast<Search*>(user);
  // Several resolvers can run at once; the first success wins and later ones are ignored.
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr && !search->found) {
    search->found = DiscoveredReceiver{name, hostText(address, interface), port};
    avahi_simple_poll_quit(search->poll);
  } else if (event == AVAHI_RESOLVER_FAILURE) {
    // A failure does not end the search, since another resolver may still succeed before the
    // deadline. The text must be built before the resolver is freed below, because the client is
    // reached through it.
    search->error = std::string("cannot resolve service \"") + name + "\": " +
                    avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
  }
  // Freed after its first event, so each resolver reports once.
  avahi_service_resolver_free(resolver);
}

void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user) {
  auto* search = static_cast<Search*>(user);
  AvahiClient* client = avahi_service_browser_get_client(browser);
  if (event == AVAHI_BROWSER_FAILURE) {
    search->error = std::string("browsing failed: ") + avahi_strerror(avahi_client_errno(client));
    avahi_simple_poll_quit(search->poll);
    return;
  }
  // Removals and the "all for now" notice are skipped, so the search goes on until the deadline
  // for a receiver that appears late.
  if (event != AVAHI_BROWSER_NEW) return;
  ++search->browsed;
  if (!search->wantedName.empty() && search->wantedName != name) return;
  // The resolver pointer is not kept: onResolved() frees it, or freeing the client does. The
  // unspecified address protocol accepts IPv4 as well as IPv6.
  if (avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                 static_cast<AvahiLookupFlags>(0), onResolved, search) == nullptr) {
    search->error = std::string("cannot resolve service \"") + name + "\": " + avahi_strerror(avahi_client_errno(client));
  }
}

void onClientState(AvahiClient* client, AvahiClientState state, void* user) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  auto* search = static_cast<Search*>(user);
  search->error = std::string("Avahi client failed: ") + avahi_strerror(avahi_client_errno(client));
  avahi_simple_poll_quit(search->poll);
}

void runUntil(Search& search, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the timeout independent of changes to the system time.
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!search.found) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With 250 ms left the waits are at most 100, 100 and 50 ms. A timeout of zero or less ends
    // here before the first poll.
    if (left <= 0) break;
    // Short slices keep the deadline honest; iterate returns non-zero once quit was asked for.
    if (avahi_simple_poll_iterate(search.poll, static_cast<int>(std::min<long long>(left, 100))) != 0) break;
  }
}

}  // namespace

DiscoveryOutcome discoverReceiver(const std::string& wantedName, double timeoutSeconds) {
  Search search;
  search.wantedName = wantedName;
  // Must be set before the client is created, as Avahi may call onClientState() from within
  // avahi_client_new() and that callback uses the poll.
  search.poll = avahi_simple_poll_new();
  if (search.poll == nullptr) return {std::nullopt, "cannot create the Avahi poll loop"};
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(search.poll), static_cast<AvahiClientFlags>(0),
                                         onClientState, &search, &error);
  DiscoveryOutcome outcome;
  if (client == nullptr) {
    // Without a client there is no avahi_client_errno() to ask, so the reason comes from the out
    // parameter.
    outcome.error = std::string("cannot reach the Avahi daemon (") + avahi_strerror(error) + ")";
  } else if (avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType, serviceDomain,
                                       static_cast<AvahiLookupFlags>(0), onBrowse, &search) == nullptr) {
    outcome.error = std::string("cannot browse: ") + avahi_strerror(avahi_client_errno(client));
  } else {
    runUntil(search, timeoutSeconds);
    outcome.receiver = search.found;
    if (!search.found) {
      // A recorded error explains more than a bare miss, so it goes first. Otherwise, a wanted
      // name with three services browsed gives the "among 3 found" text.
      outcome.error = !search.error.empty() ? search.error
                      : search.browsed > 0 && !wantedName.empty()
                          ? "no service named \"" + wantedName + "\" among " + std::to_string(search.browsed) + " found"
                          : "no " + std::string(serviceType) + " service found";
    }
  }
  // Freeing the client frees its browser and any resolver still running.
  if (client != nullptr) avahi_client_free(client);
  // Comes after the client, whose watches and timers belong to this poll.
  avahi_simple_poll_free(search.poll);
  return outcome;
}

}  // namespace krv::phone
