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

const std::string serviceType = "_korvanenet._udp.local";

class DNSSDNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetnsLab::Outcome outcome;
        std::string why;
        lab = NetnsLab::create(outcome, why);
        if (outcome == NetnsLab::Outcome::unavailable) GTEST_SKIP() << "no DNS-SD lab here: " << why;
        ASSERT_TRUE(lab) << why;
    }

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
            if (rr.type == typeSRV && rr.name == instance && rr.ttl > 0) return rr;
        }
        return std::nullopt;
    }

    // Withdrawal reaches the responder asynchronously: a query that crossed it may still be answered.
    bool goneWithin(const std::string& instance, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (!service(instance, 700ms)) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    static std::string errorsOf(ChildProcess& child) {
        std::string text;
        while (auto line = child.readLine(ChildProcess::Stream::err, 500ms)) text += *line + "\n";
        return text;
    }

    std::unique_ptr<NetnsLab> lab;
};

TEST_F(DNSSDNamespaceTest, HostNamedServiceIsSeenFromTheOtherEndAndWithdrawnAtDestruction) {
    auto helper = publish("52731");
    ASSERT_TRUE(helper);
    std::string seen;
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << seen;
    const std::string name = NetnsLab::avahiHostName;
    EXPECT_EQ(seen, "published " + name + "\n");

    const std::string instance = name + "." + serviceType;
    EXPECT_EQ(instances(), std::vector<std::string>{instance});
    auto srv = service(instance);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->srvPort, 52731);
    EXPECT_EQ(srv->srvTarget, name + ".local");

    helper->closeStdin();
    ASSERT_TRUE(helper->waitForLine(ChildProcess::Stream::out, "withdrawn", 10s)) << errorsOf(*helper);
    ASSERT_TRUE(helper->waitExit(5s));
    EXPECT_TRUE(goneWithin(instance, 5s));
}

TEST_F(DNSSDNamespaceTest, NameInUseIsRenamedAndBothAreSeen) {
    auto first = publish("52731", "Korvane Studio");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->waitForLine(ChildProcess::Stream::out, "published Korvane Studio", 10s));
    auto second = publish("52732", "Korvane Studio");
    ASSERT_TRUE(second);
    std::string seen;
    ASSERT_TRUE(second->waitForLine(ChildProcess::Stream::out, "published", 10s, &seen)) << seen;
    EXPECT_EQ(seen, "renamed Korvane Studio -> Korvane Studio #2\npublished Korvane Studio #2\n");

    EXPECT_EQ(instances(), (std::vector<std::string>{"Korvane Studio #2." + serviceType, "Korvane Studio." + serviceType}));
    auto srv = service("Korvane Studio #2." + serviceType);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->srvPort, 52732);
}

}  // namespace
}  // namespace krv::test
