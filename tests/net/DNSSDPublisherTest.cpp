// Publishing without a daemon to publish on: one failure with Avahi's own text, never success.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ChildProcess.h"
#include "NetnsLab.h"
#include "net/DNSSDPublisher.h"

namespace krv {
namespace {

using namespace std::chrono_literals;

// Collects publisher events as text lines in arrival order. Every access to the list takes the
// mutex, so handlers may add from a different thread than the one that waits.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // Returns false if fewer than count events exist after 10 seconds. The predicate is checked
    // before sleeping, so events added before the call count too.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }
};

// Publishes with the bus at `busAddress` and returns every event seen until shortly after the first.
std::vector<std::string> publishOn(const std::string& busAddress) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    // Declared outside the publisher's block because the handlers capture it by reference: the
    // publisher is destroyed first, and the list is still there for anything reported during its
    // destruction.
    Outcomes outcomes;
    {
        DNSSDPublisher publisher(ServiceDescription{"local.", "_korvanenet._udp.", "Korvane Test", 52700});
        // All three handlers are set before publish(), so an outcome reported at once is not lost.
        publisher.onPublished = [&](const std::string& name) { outcomes.add("published " + name); };
        publisher.onRenamed = [&](const std::string&, const std::string& to) { outcomes.add("renamed " + to); };
        publisher.onFailed = [&](const std::string& error, DNSSDRecovery) { outcomes.add("failed " + error); };
        publisher.publish();
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. On a timeout
        // the caller still gets the list, and its size check fails as well.
        EXPECT_TRUE(outcomes.waitFor(1));
        std::this_thread::sleep_for(200ms);  // room for a wrong second report
    }
    // The returned copy is made before this lock is released.
    std::lock_guard lock(outcomes.mutex);
    return outcomes.events;
}

class ScratchDir {
public:
    ScratchDir() {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/krv-dnssd-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

TEST(DNSSDPublisher, NoBusReportsOneFailure) {
    ScratchDir dir;
    auto events = publishOn("unix:path=" + dir.path + "/no-such-socket");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], "failed Daemon not running");
}

TEST(DNSSDPublisher, BusWithoutAvahiReportsOneFailure) {
    std::string daemon = test::findProgram("dbus-daemon");
    if (daemon.empty()) GTEST_SKIP() << "no dbus-daemon";
    ScratchDir dir;
    std::string config;
    ASSERT_TRUE(test::writePrivateBusConfig(dir.path, config));
    std::string error;
    auto bus = test::ChildProcess::spawn(
        test::SpawnOptions{{daemon, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, {}, "", false},
        error);
    ASSERT_TRUE(bus) << error;
    // The daemon prints its address on stdout (descriptor 1) once it is listening, so waiting for
    // that line keeps publishOn from connecting too early.
    ASSERT_TRUE(bus->readLine(test::ChildProcess::Stream::out, 10s)) << "dbus-daemon did not start";
    auto events = publishOn("unix:path=" + dir.path + "/system_bus_socket");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], "failed Daemon not running");
}

// An empty name counts as missing, just like nullopt: the daemon's name wins, then the system's,
// then the fixed text. With "" and "studio-box" the result is "studio-box".
TEST(DNSSDPublisher, DisplayNameFallsBackInOrder) {
    struct Case {
        std::optional<std::string> daemon, system;
        std::string expected;
    };
    const Case cases[] = {
        {"studio", "studio-box", "studio"},
        {"", "studio-box", "studio-box"},
        {std::nullopt, "studio-box", "studio-box"},
        {std::nullopt, "", "Korvane Mac"},
        {std::nullopt, std::nullopt, "Korvane Mac"},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseDisplayName(c.daemon, c.system), c.expected);
}

// Nothing waits between publish() and the destructor at the end of each round, so teardown can
// overlap a failure still being reported. There is no EXPECT: a crash or hang is what would fail
// it.
TEST(DNSSDPublisher, DestroyedRightAfterPublishIsSafe) {
    ScratchDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path + "/none").c_str(), 1);
    for (int i = 0; i < 20; ++i) {
        DNSSDPublisher publisher(ServiceDescription{"local.", "_korvanenet._udp.", "", 52700});
        publisher.onFailed = [](const std::string&, DNSSDRecovery) {};
        publisher.publish();
    }
}

}  // namespace
}  // namespace krv
