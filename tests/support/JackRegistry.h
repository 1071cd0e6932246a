// Upkeep of the registry that every JACK server on the machine shares.
#pragma once

namespace krv {

// A server that ends without unregistering (killed, or killed after a slow stop) keeps its entry in
// the registry in /dev/shm, and jackd refuses to start once all eight entries are taken ("Too many
// servers already active"). jackd reclaims an entry of a dead server only when a server of the same
// name starts, which never happens with the unique names tests use. This clears the entries whose
// process is gone, under the registry's own lock, as jackd itself would. Returns how many it cleared.
int reclaimDeadServerRegistrations();

}  // namespace krv
