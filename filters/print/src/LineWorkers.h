// Four long-lived line workers: slot s converts exactly the lines y with y mod 4 = s, in order.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::printfilter {

class LineWorkers {
public:
    static constexpr int kSlots = 4;
    // `body(slot, lineIndex)` runs on the slot's thread for each line handed to it.
    explicit LineWorkers(std::function<void(int slot, int lineIndex)> body);
    ~LineWorkers();
    LineWorkers(const LineWorkers&) = delete;
    LineWorkers& operator=(const LineWorkers&) = delete;

    // Waits until the slot has finished the line it was given last (if any).
    void waitIdle(int slot);
    // Hands the slot its next line; the slot must be idle (call waitIdle first).
    void start(int slot, int lineIndex);
    void waitAll();

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        bool busy = false;
        bool stop = false;
        int lineIndex = 0;
        std::thread thread;
    };
    void run(int slot);

    std::function<void(int, int)> m_body;
    Slot m_slots[kSlots];
};

} // namespace velmora::printfilter
