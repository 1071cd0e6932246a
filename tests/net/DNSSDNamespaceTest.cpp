// The advertisement on a real Avahi daemon, seen from the other end of a veth pair with a real
// mDNS query. Needs root; skipped where network namespaces cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "MdnsQuery.h"
#include "NetnsLab.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

// No trailing dot: the string is compared as is with record names and appended after "." to form
// instance names.
const std::string serviceType = "_korvanenet._udp.local";

// Fixture giving each test a lab of its own. A test starts helpers in the publisher's namespace
// with publish(), waits for their output lines, and only then queries from the lab's query socket,
// so what it checks has crossed the link.
class DNSSDNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override { makeLab(NetnsLab::Avahi::atStart); }

    // An unavailable lab skips the test, any other missing lab fails it. Both macros return from
    // this function only, but gtest does not run the test body after a skip or fatal failure in
    // SetUp, so the bodies can use `lab` unchecked.
    void makeLab(NetnsLab::Avahi avahi) {
        NetnsLab::Outcome outcome;
        std::string why;
        lab = NetnsLab::create(outcome, why, avahi);
        if (outcome == NetnsLab::Outcome::unavailable) GTEST_SKIP() << "no DNS-SD lab here: " << why;
        ASSERT_TRUE(lab) << why;
    }

    // An empty name is left off the command line, and the helper then publishes under the daemon's
    // host name. A failed spawn is recorded as a non-fatal failure and returns null, so each
    // caller must assert on the result before using it.
    std::unique_ptr<ChildProcess> publish(const std::string& port, const std::string& name = "") {
        std::vector<std::string> argv{KRV_DNSSD_HELPER, port};
        if (!name.empty()) argv.push_back(name);
        std::string error;
        // Under ThreadSanitizer the helper needs the libdbus suppression (harmless elsewhere).
        std::vector<std::string> env{lab->busEnvironment(),
                                     std::string("TSAN_OPTIONS=halt_on_error=1 suppressions=") + KRV_NET_TSAN_SUPP};
        auto helper = ChildProcess::spawn(SpawnOptions{argv, env, lab->publisherNamespace(), false}, error);
        EXPECT_TRUE(helper) << error;
        return helper;
    }

    // Empty both when the query fails and when nothing answers. The result is sorted because
    // replies may come in either order, so tests can compare whole lists.
    std::vector<std::string> instances() {
        std::vector<std::string> found;
        auto records = queryOnce(lab->querySocket(), serviceType, typePTR, 5s);
        if (!records) return found;
        for (const auto& rr : *records) {
            if (rr.type == typePTR && rr.name == serviceType) found.push_back(rr.ptr);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::optional<ResourceRecord> service(const std::string& instance, std::chrono::milliseconds deadline = 5s) {
        auto records = queryOnce(lab->querySocket(), instance, typeSRV, deadline);
        if (!records) return std::nullopt;
        for (const auto& rr : *records) {
            // A TTL of zero is an mDNS goodbye, which announces a withdrawal, so such a record
            // must not count as the service being there.
            if (rr.type == typeSRV && rr.name == instance && rr.ttl > 0) return rr;
        }
        return std::nullopt;
    }

    // Withdrawal reaches the responder asynchronously: a query that crossed it may still be answered.
    bool goneWithin(const std::string& instance, std::chrono::milliseconds deadline) {
        // The first lookup that finds no live SRV record within 700 ms ends the wait; while
        // answers still come, it asks again after a 200 ms pause.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (!service(instance, 700ms)) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // The other end resolves the instance to `port` within the deadline.
    bool resolvableWithin(const std::string& instance, int port, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Each query is capped at 1500 ms so that one lost packet does not use up the whole
            // deadline; near the end only the time left is given.
            auto srv = service(instance, std::min<std::chrono::milliseconds>(left, 1500ms));
            // A record with another port does not end the loop, so a stale answer just leads to
            // another query.
            if (srv && srv->srvPort == port) return true;
        }
        return false;
    }

    // Collects lines until the stream ends or stays silent for 500 ms. The lines are consumed.
    // Used after << in an assertion, it runs only when that assertion fails.
    static std::string errorsOf(ChildProcess& child) {
        std::string text;
        while (auto line = child.readLine(ChildProcess::Stream::err, 500ms)) text += *line + "\n";
        return text;
    }

    // Outlives the test body, so helpers held there as locals are destroyed before the lab they
    // run in.
    std::unique_ptr<NetnsLab> lab;
};

TEST_F(DNSSDNamespaceTest, HostNamedServiceIsSeenFromTheOtherEndAndWithdrawnAtDestruction) {
    auto helper = publish("52731");
    ASSERT_TRUE(helper);
    std::string seen;
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << seen;
    const std::string name = NetnsLab::avahiHostName;
    // `seen` holds each line up to the match, so equality also shows that nothing was printed
    // before it.
    EXPECT_EQ(seen, "published " + name + "\n");

    const std::string instance = name + "." + serviceType;
    EXPECT_EQ(instances(), std::vector<std::string>{instance});
    auto srv = service(instance);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->srvPort, 52731);
    EXPECT_EQ(srv->srvTarget, name + ".local");

    helper->closeStdin();
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "withdrawn", 10s)) << errorsOf(*helper);
    // Tests that a status arrived, not its value: an optional holding 0 is true.
    ASSERT_TRUE(helper->waitExit(5s));
    EXPECT_TRUE(goneWithin(instance, 5s));
}

TEST_F(DNSSDNamespaceTest, NameInUseIsRenamedAndBothAreSeen) {
    auto first = publish("52731", "Korvane Studio");
    ASSERT_TRUE(first);
    // The first must hold the name before the second starts, or which of them is renamed would
    // depend on timing.
    ASSERT_TRUE(first->waitForLine(ChildProcess::Stream::out, "published Korvane Studio", 10s));
    auto second = publish("52732", "Korvane Studio");
    ASSERT_TRUE(second);
    std::string seen;
    ASSERT_TRUE(second->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << seen;
    EXPECT_EQ(seen, "renamed Korvane Studio -> Korvane Studio #2\npublished Korvane Studio #2\n");

    // Sorted order: after "Korvane Studio" a space (0x20) comes before a dot (0x2E), so the "#2"
    // name is first.
    EXPECT_EQ(instances(), (std::vector<std::string>{"Korvane Studio #2." + serviceType, "Korvane Studio." + serviceType}));
    auto srv = service("Korvane Studio #2." + serviceType);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->srvPort, 52732);
}

// The daemon stops and starts again, twice: one failure report per outage, and the service is
// registered again and resolvable from the other end within 10 s of each start.
TEST_F(DNSSDNamespaceTest, ARestartedDaemonGetsTheServiceBackEachTime) {
    auto helper = publish("52733", "Korvane Back");
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "published Korvane Back", 10s));
    const std::string instance = "Korvane Back." + serviceType;
    ASSERT_TRUE(resolvableWithin(instance, 52733, 10s));
    for (int round = 1; round <= 2; ++round) {
        lab->stopAvahi();
        std::string seen;
        ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "failed", 10s, &seen)) << "round " << round;
        EXPECT_EQ(seen, "failed Daemon connection failed\n") << "round " << round;
        std::string why;
        ASSERT_TRUE(lab->startAvahi(why)) << why;
        const auto started = std::chrono::steady_clock::now();
        // waitForLine appends, so the failure line must be cleared before the next exact
        // comparison.
        seen.clear();
        ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << "round " << round;
        // Nothing else in between: no second failure for the same outage, the same name again.
        EXPECT_EQ(seen, "published Korvane Back\n") << "round " << round;
        // Registration and resolving share one 10 s budget: if "published" took 3 s, 7 s remain
        // for the queries.
        const auto left = 10s - (std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(resolvableWithin(instance, 52733, std::chrono::duration_cast<std::chrono::milliseconds>(left)))
            << "round " << round;
    }
}

// Same helpers, but the lab comes up without its daemon, so the test chooses when it starts.
class DNSSDLateDaemonTest : public DNSSDNamespaceTest {
protected:
    void SetUp() override { makeLab(NetnsLab::Avahi::later); }
};

TEST_F(DNSSDLateDaemonTest, ADaemonStartedAfterThePublisherGetsTheService) {
    auto helper = publish("52734");
    ASSERT_TRUE(helper);
    std::string seen;
    // Waiting for this report before starting the daemon ensures the publisher has really met its
    // absence.
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "failed", 10s, &seen)) << seen;
    EXPECT_EQ(seen, "failed Daemon not running\n");
    std::this_thread::sleep_for(1s);  // the publisher waits; nothing to see yet
    std::string why;
    ASSERT_TRUE(lab->startAvahi(why)) << why;
    const auto started = std::chrono::steady_clock::now();
    seen.clear();
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << seen;
    // The name is chosen once the daemon is there: its host name.
    EXPECT_EQ(seen, "published " + std::string(NetnsLab::avahiHostName) + "\n");
    const auto left = 10s - (std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(resolvableWithin(std::string(NetnsLab::avahiHostName) + "." + serviceType, 52734,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(left)));
}

}  // namespace
}  // namespace krv::test
