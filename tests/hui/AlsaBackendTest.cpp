// The ALSA sequencer backend where the machine has no sequencer: a failed client step, not a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "hui/MIDIBackend.h"
#include "hui/MIDIHost.h"
#include "support/ManualTaskRunner.h"

namespace krv {
namespace {

TEST(AlsaBackend, MissingSequencerFailsTheClientStep) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    ManualTaskRunner runner;
    auto host = std::make_shared<MIDIHost>("Korvane", surfaceAIdentity.srcUID, surfaceAIdentity.dstUID,
                                           makeMIDIBackend(MIDIBackendKind::alsa), runner);
    // Tried every few seconds while there is no sequencer: it must not write to stderr each time.
    ::testing::internal::CaptureStderr();
    const Status started = host->start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().description, "MIDIClientCreateWithBlock failed: -1");
    EXPECT_FALSE(host->backendError().empty());
    const auto cause = host->unavailable();
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->kind, MIDIBackendKind::alsa);
    EXPECT_FALSE(cause->detail.empty());
    host->send(std::vector<std::uint8_t>{0x90, 0x00, 0x7F});
}

TEST(AlsaBackend, WithoutSequencerTheDefaultIsJack) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    ::unsetenv("KRV_MIDI");
    EXPECT_EQ(defaultMIDIBackendKind(), MIDIBackendKind::jack);
}

}  // namespace
}  // namespace krv
