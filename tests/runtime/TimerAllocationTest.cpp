// A repeating timer fires 60 times a second for the life of the process: firing must not touch the heap.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "runtime/MainLoop.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace krv {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTimer, FiringAllocatesNothing) {
    MainLoop loop;
    int fires = 0;
    RepeatingTimer timer = loop.startRepeating(0.001, [&] { ++fires; });
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (fires < 3 && std::chrono::steady_clock::now() < deadline) loop.runReady();
    ASSERT_GE(fires, 3);

    counting = true;
    const int before = fires;
    while (fires < before + 20 && std::chrono::steady_clock::now() < deadline) loop.runReady();
    counting = false;
    ASSERT_GE(fires, before + 20);
    EXPECT_EQ(allocations, 0);
}

// The counter itself works: a posted task (a heap-held closure) is seen.
TEST(RepeatingTimer, TheCounterSeesAPostedTask) {
    MainLoop loop;
    counting = true;
    std::array<char, 64> big{};
    loop.post([big] { (void)big; });
    counting = false;
    EXPECT_GT(allocations, 0);
    loop.runReady();
}

}  // namespace
}  // namespace krv
