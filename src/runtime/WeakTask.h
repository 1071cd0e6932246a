// The weak-owner idiom, written once: a job or callback that finds its owner gone does nothing.
#pragma once

#include <memory>
#include <utility>

#include "runtime/TaskRunner.h"

namespace krv {

// A task that runs fn(owner) only while the owner is alive.
template <class T, class F>
Task weakTask(std::weak_ptr<T> owner, F fn) {
    return [owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (auto strong = owner.lock()) fn(*strong);
    };
}

// A callback that forwards its arguments to fn(owner, args...) only while the owner is alive.
template <class T, class F>
auto weakCallback(std::weak_ptr<T> owner, F fn) {
    return [owner = std::move(owner), fn = std::move(fn)](auto&&... args) mutable {
        if (auto strong = owner.lock()) fn(*strong, std::forward<decltype(args)>(args)...);
    };
}

// Posts fn(owner) to `runner`; the owner is checked when the task runs, not when it is posted.
template <class T, class F>
void postWeak(TaskRunner& runner, std::weak_ptr<T> owner, F fn) {
    runner.post(weakTask(std::move(owner), std::move(fn)));
}

}  // namespace krv
