// The phone client registry and the ownership rule, as pure steps over a registry and a fixed `now`,
// with the limits that keep an unauthenticated link from being abused (see "Limits" below).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ClientKey.h"
#include "runtime/Clock.h"

namespace krv {

// A client is alive while now - lastSeen is below this; every liveness test uses it.
inline constexpr Seconds livenessWindow = 6.0;

// What a phone that is not the owner gets instead of delivery: frame marker 1, type 125.
inline constexpr std::array<std::uint8_t, 2> busyReply{0x01, 0x7D};

// ---- Limits ------------------------------------------------------------------------------------
// The link has no authentication and UDP sources can be forged, so a datagram "from" an address
// proves nothing about who will receive the answer. Until an address has behaved like a live
// phone (it is *confirmed*), the receiver sends it at most `reflectionFactor` times the bytes it
// received from it, plus one first screen (`firstScreenAllowance`) at most every
// `firstScreenSpacing` for all unconfirmed addresses together, and all unconfirmed addresses
// together at most `unconfirmedBytesPerSecond`. So a forged datagram buys an attacker at most a
// bounded, small multiple of itself aimed at somebody else.
//
// An address is confirmed when one of its datagrams arrives at least `confirmationGap` after its
// first one while it stays alive and is not flooding (more than `controlsPerSecond` hellos and
// take-overs in a second marks it flooding for `floodPenalty`): a phone keeps talking at its
// keep-alive cadence, a reflection attack fires and forgets. Loopback addresses are confirmed at
// once (only this machine's processes send from there), and so is a new address that presents the
// live confirmed owner's token (the same phone on a new port).
//
// Only confirmed addresses may take over with a take-over request, at most once per
// `takeOverSpacing`; an unconfirmed owner gives way to the first confirmed sender. The registry
// holds at most `maxClients` records (the least recently seen non-owner is evicted) and each
// non-owner may send `datagramRate` datagrams a second (bursts up to `datagramBurst`); beyond that
// its datagrams are dropped unanswered. New addresses are taken in at most `newSendersPerSecond`
// (bursts of `newSendersBurst`), the rest dropped unanswered before they cost a record: a flood of
// forged sources then costs a lookup each, and the receive thread keeps up with the owner's
// datagrams. The owner is never limited: its commands are the user's.
inline constexpr std::size_t reflectionFactor = 10;
inline constexpr std::size_t firstScreenAllowance = 4096;
inline constexpr Seconds firstScreenSpacing = 1.0;
inline constexpr double unconfirmedBytesPerSecond = 32768;
inline constexpr Seconds confirmationGap = 0.5;
inline constexpr int controlsPerSecond = 8;
inline constexpr Seconds floodPenalty = 10.0;
inline constexpr Seconds takeOverSpacing = 1.0;
inline constexpr std::size_t maxClients = 64;
inline constexpr double datagramRate = 400;
inline constexpr double datagramBurst = 800;
inline constexpr double newSendersPerSecond = 1000;
inline constexpr double newSendersBurst = 1000;

// What the limits remember of one address.
struct SenderLimits {
    TimeStamp firstSeen = distantPast;  // first datagram of the current conversation
    bool confirmed = false;
    std::uint64_t credit = 0;           // bytes it may still be sent while unconfirmed
    std::uint64_t firstScreenCredit = 0;  // what is left of its first screen, for direct sends only
    bool firstScreenGiven = false;
    TimeStamp controlWindow = distantPast;  // start of the second its hellos and take-overs are counted in
    int controlsInWindow = 0;
    TimeStamp floodingUntil = distantPast;
    TimeStamp lastTakeOver = distantPast;
    double budget = datagramBurst;      // datagrams it may send now, refilled at datagramRate
    TimeStamp budgetAt = distantPast;
};

// One client. The address is kept as the receive call filled it, opaque here, so replies go back
// exactly where the datagram came from; a transport without socket addresses leaves it empty and
// sends by key itself.
struct Client {
    std::array<std::uint8_t, 128> addr{};
    std::uint32_t len = 0;
    TimeStamp lastSeen = distantPast;
    std::optional<std::uint64_t> token;
    SenderLimits limits;
};

// The registry and the owner's key. Guarded by its server's clientLock. Any transport may take its
// clients in through admitDatagram with keys of its own Transport; they share one owner.
struct ClientRegistry {
    std::map<ClientKey, Client> clients;
    std::optional<ClientKey> ownerKey;
    // When stale records were last dropped while taking in a datagram (see admitDatagram).
    TimeStamp lastIntakePrune = distantPast;
    // No record was last seen before this (a lower bound, kept by the steps below), so while
    // now - oldestSeen is under the window nothing can be stale and pruning needs no scan.
    // distantPast means not known; code that fills `clients` by hand leaves it so.
    TimeStamp oldestSeen = distantPast;
    // Moves whenever a record is added or removed or the owner changes, so a holder of a pointer
    // into `clients` (the server's owner route) knows when to look again.
    std::uint64_t generation = 0;
    // Shared by all unconfirmed addresses: the last first screen and the byte bucket.
    TimeStamp lastFirstScreen = distantPast;
    double unconfirmedBudget = unconfirmedBytesPerSecond;
    TimeStamp unconfirmedBudgetAt = distantPast;
    // New records it may still make now, refilled at newSendersPerSecond.
    double newSenderBudget = newSendersBurst;
    TimeStamp newSenderBudgetAt = distantPast;
};

// Which rule decided a datagram's fate, first match wins. `busy` withholds delivery and answers
// with the busy reply; `overBudget` drops the datagram unanswered (a new sender beyond the intake
// budget gets no record either).
enum class OwnershipStep {
    noOwner,
    ownerMissing,
    ownerStale,
    ownerUnconfirmed,
    senderIsOwner,
    tokenTakeOver,
    takeOverRequest,
    busy,
    overBudget,
};

inline bool delivers(OwnershipStep step) { return step != OwnershipStep::busy && step != OwnershipStep::overBudget; }

bool isAlive(const Client& client, TimeStamp now);

// The non-zero token of a hello (1, 0, then 8 bytes big-endian); none for anything else.
std::optional<std::uint64_t> helloToken(std::span<const std::uint8_t> bytes);

// Bytes 1, 37: a phone asking to become owner while another one is alive.
bool isTakeOverRequest(std::span<const std::uint8_t> bytes);

// Where a datagram came from, as the receive call reported it.
struct Sender {
    ClientKey key;
    std::array<std::uint8_t, 128> addr{};
    std::uint32_t len = 0;
};

// Takes one received datagram into the registry: carries the token over, refreshes the sender's
// record (making room when the registry is full), applies the limits and decides ownership.
// Caller holds clientLock.
OwnershipStep admitDatagram(ClientRegistry& registry, std::span<const std::uint8_t> bytes, const Sender& sender,
                            TimeStamp now);

// How a datagram is sent: to a client by key (replies, the first screen) or to the owner by
// broadcast (the meter stream and other feedback); only the first may use a first screen's allowance.
enum class SendRoute { direct, broadcast };

// Whether `bytes` more may go to `client` now under the limits, counting them if so. Confirmed
// clients always may. Caller holds clientLock.
bool spendSend(ClientRegistry& registry, Client& client, std::size_t bytes, TimeStamp now,
               SendRoute route = SendRoute::direct);

// Lets an unconfirmed client receive one first screen (the answer to its first hello, sent direct) on
// top of its credit, when none was given to any unconfirmed client in the last firstScreenSpacing. True for a
// confirmed client; false for an unknown key.
bool grantFirstScreen(ClientRegistry& registry, const ClientKey& key, TimeStamp now);

// True when the owner is set, recorded and alive; otherwise clears ownerKey.
bool ownerLive(ClientRegistry& registry, TimeStamp now);

// Drops every record that is not alive; looks at the records only when oldestSeen says one may be stale.
void pruneStale(ClientRegistry& registry, TimeStamp now);

// True when no record can be stale at `now`, by oldestSeen alone.
inline bool noneStale(const ClientRegistry& registry, TimeStamp now) {
    return now - registry.oldestSeen < livenessWindow;
}

// The host text of every alive record, sorted, duplicates kept.
std::vector<std::string> aliveIPs(const ClientRegistry& registry, TimeStamp now);

}  // namespace krv
