// The receiver executable advertises itself on a real Avahi daemon inside a network namespace, and
// a real mDNS query from the other end of the veth pair sees its name and UDP port.
#include <gtest/gtest.h>

#include "net/MdnsQuery.h"
#include "net/NetnsLab.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif

namespace krv::test {
namespace {

using namespace std::chrono_literals;

TEST(ReceiverAdvertisement, IsSeenWithItsNameAndPortFromTheOtherEnd) {
    NetnsLab::Outcome outcome;
    std::string why;
    auto lab = NetnsLab::create(outcome, why);
    if (outcome == NetnsLab::Outcome::unavailable) GTEST_SKIP() << "no DNS-SD lab here: " << why;
    ASSERT_TRUE(lab) << why;

    std::string error;
    auto receiver = ChildProcess::spawn(
        SpawnOptions{{KRV_RECEIVER_PATH, "--headless"},
                     {lab->busEnvironment(), "KRV_PORT=52741", "KRV_MIDI=jack",
                      "JACK_DEFAULT_SERVER=krv-none-" + std::to_string(::getpid()), "LANGUAGE=en_US"},
                     lab->publisherNamespace(),
                     false},
        error);
    ASSERT_TRUE(receiver) << error;
    std::string seen;
    const std::string name = NetnsLab::avahiHostName;
    ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ Bonjour advertising: " + name, 15s, &seen)) << seen;

    const std::string instance = name + "._korvanenet._udp.local";
    std::optional<ResourceRecord> srv;
    for (int attempt = 0; attempt < 3 && !srv; ++attempt) {
        if (auto records = queryOnce(lab->querySocket(), instance, typeSRV, 5s)) {
            for (const auto& rr : *records) {
                if (rr.type == typeSRV && rr.name == instance) srv = rr;
            }
        }
    }
    ASSERT_TRUE(srv) << "no SRV record for " << instance;
    EXPECT_EQ(srv->srvPort, 52741);
    EXPECT_EQ(srv->srvTarget, name + ".local");
    receiver->stop();
}

}  // namespace
}  // namespace krv::test
