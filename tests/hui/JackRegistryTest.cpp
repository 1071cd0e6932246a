// The JACK server registry upkeep the test fixtures rely on: a killed server's entry goes, a
// running server's entry stays.
#include "support/JackRegistry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/JackServer.h"

namespace krv {
namespace {

// Reads at most the first 4096 bytes and looks for the name between colons, so a longer name that
// merely contains it does not match. A missing file yields zero bytes and so false.
bool registered(const std::string& serverName) {
    std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes.find(":" + serverName + ":") != std::string::npos;
}

TEST(JackRegistry, AKilledServersEntryIsClearedAndARunningServersKept) {
    auto running = JackServer::startWhenASlotIsFree();
    ASSERT_TRUE(running.ok()) << running.error().description;
    auto doomed = JackServer::startWhenASlotIsFree();
    ASSERT_TRUE(doomed.ok()) << doomed.error().description;
    const std::string doomedName = doomed.value()->name();
    ASSERT_TRUE(registered(doomedName));

    // Killed outright, the server never unregisters.
    ::kill(doomed.value()->pid(), SIGKILL);
    for (int i = 0; i < 200 && ::kill(doomed.value()->pid(), 0) == 0; ++i) {
        ::waitpid(doomed.value()->pid(), nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Every test process that starts a server reclaims dead entries first, so one running beside
    // this test may have cleared it already; whoever does, it must go and the running one stay.
    const bool leftBehind = registered(doomedName);
    const int reclaimed = reclaimDeadServerRegistrations();
    if (leftBehind) {
        EXPECT_GE(reclaimed, 1);
    }
    EXPECT_FALSE(registered(doomedName));
    EXPECT_TRUE(registered(running.value()->name()));
    EXPECT_TRUE(JackServer::acceptsClients(running.value()->name()));
}

}  // namespace
}  // namespace krv
