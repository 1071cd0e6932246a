// What one side of a phone exchange received, in order and with the phone it came from, with a
// deadline on every wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "net/ClientKey.h"

namespace krv::test {

class DatagramInbox {
public:
    using Item = std::pair<std::vector<std::uint8_t>, ClientKey>;

    void add(std::vector<std::uint8_t> bytes, ClientKey key = {}) {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(bytes), std::move(key)});
        changed_.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return items_.size() >= count; });
    }
    std::vector<Item> all() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

}  // namespace krv::test
