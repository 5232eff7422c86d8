// Waiting in tests for something another thread or process does: bounded by a time, never by
// a count of turns, so that a loaded machine only makes the wait longer, never the test fail.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

// Asks `done` every 10 ms until it answers true or `limit` has passed; answers its last answer.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace velmora::testing
