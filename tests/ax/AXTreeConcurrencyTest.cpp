#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ax/PTTrackList.h"
#include "ax/ProToolsWindowsBuilder.h"

namespace krv {
namespace {

// The simulator reshapes its tree while the receiver's queues read it: reads see some consistent
// row set or nothing, and never race (run under the thread sanitizer to see the second half).
TEST(AXTreeConcurrency, ReadersAndAReshapingThreadShareTheTree) {
    AXTree tree;
    ProToolsWindowsBuilder pt(tree);
    AXElement table = pt.addEditWindow("Song", {{"1. Kick"}, {"2. Snare"}}).table;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) pt.setTrackRows(table, {{i % 2 ? "1. Bass" : "1. Kick"}, {"2. Snare"}});
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        std::optional<PTTrackList::Snapshot> snapshot = PTTrackList::read(tree);
        if (snapshot) {
            for (const std::string& name : snapshot->names) {
                EXPECT_TRUE(name == "Kick" || name == "Bass" || name == "Snare") << name;
            }
        }
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace krv
