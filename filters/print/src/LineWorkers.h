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
    // `body(slot, firstLine, count, buffer)` runs on the slot's thread for each block handed to
    // it: `count` of the slot's own consecutive lines from `firstLine` on, held in `buffer`.
    using Body = std::function<void(int slot, int firstLine, int count, int buffer)>;
    explicit LineWorkers(Body body);
    ~LineWorkers();
    LineWorkers(const LineWorkers&) = delete;
    LineWorkers& operator=(const LineWorkers&) = delete;

    // Waits until the slot has finished the block it was given last (if any).
    void waitIdle(int slot);
    // Hands the slot its next block; the slot must be idle (call waitIdle first).
    void start(int slot, int firstLine, int count, int buffer);
    void waitAll();

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        bool busy = false;
        bool stop = false;
        int firstLine = 0;
        int count = 0;
        int buffer = 0;
        std::thread thread;
    };
    void run(int slot);

    Body m_body;
    Slot m_slots[kSlots];
};

} // namespace velmora::printfilter
