#include "runtime/WeakTask.h"

#include <gtest/gtest.h>

#include "runtime/MainLoop.h"

namespace krv {
namespace {

struct Owner {
    int calls = 0;
    int lastArgument = 0;
};

TEST(WeakTask, RunsWhileTheOwnerLivesAndDoesNothingOnceItIsGone) {
    MainLoop loop;
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    postWeak(loop, weak, [](Owner& o) { ++o.calls; });
    loop.runReady();
    EXPECT_EQ(owner->calls, 1);

    // The owner dies between posting and running: the job must not touch it.
    int sideEffects = 0;
    postWeak(loop, weak, [&](Owner&) { ++sideEffects; });
    owner.reset();
    loop.runReady();
    EXPECT_EQ(sideEffects, 0);
}

TEST(WeakTask, CallbackForwardsArgumentsOnlyWhileTheOwnerLives) {
    auto owner = std::make_shared<Owner>();
    auto callback = weakCallback(std::weak_ptr<Owner>(owner), [](Owner& o, int value) {
        ++o.calls;
        o.lastArgument = value;
    });
    callback(5);
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(owner->lastArgument, 5);
    Owner* raw = owner.get();
    (void)raw;
    owner.reset();
    callback(6);  // must not crash or resurrect anything
    SUCCEED();
}

}  // namespace
}  // namespace krv
