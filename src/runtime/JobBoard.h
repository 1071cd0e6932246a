// Background work that callers may ask for faster than it runs: at most one waiting job per target,
// a later request for a waiting target folded into it (the latest wins), a fixed number waiting
// (the oldest dropped), and one task on the runner per waiting job. No runner of its own: the
// owner posts a task that calls runNext whenever submit says so.
#pragma once

#include <algorithm>
#include <any>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace krv {

template <class Context>
class JobBoard {
public:
    struct Submitted {
        bool post = false;                       // post one task that calls runNext
        std::optional<std::string> droppedKey;   // the target of the job that made room
    };

    explicit JobBoard(std::size_t capacity) : capacity_(capacity) {}

    // Queues the job for `key`: when one is waiting already, update(state) changes its request;
    // otherwise a new job starts from State{} and update(state), and will run(context, state).
    template <class State, class Update, class Run>
    Submitted submit(const std::string& key, Update update, Run run) {
        std::lock_guard guard(lock_);
        Submitted result;
        auto waiting = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        if (waiting != entries_.end()) {
            update(std::any_cast<State&>(waiting->state));
            return result;
        }
        Entry entry{key, State{}, [run = std::move(run)](Context& context, std::any& state) mutable {
                        run(context, std::move(std::any_cast<State&>(state)));
                    }};
        update(std::any_cast<State&>(entry.state));
        entries_.push_back(std::move(entry));
        if (entries_.size() > capacity_) {
            result.droppedKey = std::move(entries_.front().key);
            entries_.pop_front();
            ++dropped_;
        }
        largest_ = std::max(largest_, entries_.size());
        // Never more tasks on the runner than jobs waiting, however many were dropped.
        if (scheduled_ < entries_.size()) {
            ++scheduled_;
            result.post = true;
        }
        return result;
    }

    // Runs the oldest waiting job, if any; called by the task submit asked for, on the runner.
    void runNext(Context& context) {
        std::optional<Entry> next;
        {
            std::lock_guard guard(lock_);
            if (scheduled_ > 0) --scheduled_;
            if (entries_.empty()) return;
            next = std::move(entries_.front());
            entries_.pop_front();
        }
        next->run(context, next->state);
    }

    std::size_t waiting() const {
        std::lock_guard guard(lock_);
        return entries_.size();
    }
    // The most jobs that were ever waiting at once, and how many were dropped.
    std::size_t largestWaiting() const {
        std::lock_guard guard(lock_);
        return largest_;
    }
    std::size_t droppedCount() const {
        std::lock_guard guard(lock_);
        return dropped_;
    }
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        std::string key;
        std::any state;
        std::function<void(Context&, std::any&)> run;
    };

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    std::size_t scheduled_ = 0;
    std::size_t largest_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace krv
