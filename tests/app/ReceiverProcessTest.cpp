// The receiver executable with its UI on the offscreen platform: log lines flow, signals end it cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "net/ChildProcess.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif

namespace krv::test {
namespace {

using namespace std::chrono_literals;

TEST(ReceiverWithUi, RunsUntilASignalAndExitsWithZero) {
    for (int signal : {SIGINT, SIGTERM}) {
        std::string error;
        auto receiver = ChildProcess::spawn(
            SpawnOptions{{KRV_RECEIVER_PATH},
                         {"QT_QPA_PLATFORM=offscreen", "JACK_DEFAULT_SERVER=krv-no-such-server-" + std::to_string(::getpid()),
                          "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=0", "LANGUAGE=en_US",
                          "XDG_CONFIG_HOME=/nonexistent-krv-config"},
                         "",
                         false},
            error);
        ASSERT_TRUE(receiver) << error;
        // Through a pipe, so these arrive only when every line is flushed as it is written.
        std::string seen;
        EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✗ MIDI failed:", 10s, &seen)) << seen;
        EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ UDP listening on :0", 5s, &seen)) << seen;
        EXPECT_FALSE(receiver->waitExit(300ms).has_value()) << "still running with its window open";
        ::kill(receiver->pid(), signal);
        EXPECT_EQ(receiver->waitExit(5s), 0) << "signal " << signal;
    }
}

}  // namespace
}  // namespace krv::test
