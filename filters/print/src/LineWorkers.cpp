// The line worker threads and their block hand-off.
#include "LineWorkers.h"

namespace velmora::printfilter {

LineWorkers::LineWorkers(Body body) : m_body(std::move(body)) {
    for (int s = 0; s < kSlots; ++s)
        m_slots[s].thread = std::thread([this, s] { run(s); });
}

LineWorkers::~LineWorkers() {
    // All workers are told to stop before the first join, so they finish side by side.
    for (auto& slot : m_slots) {
        {
            std::scoped_lock lock(slot.mutex);
            slot.stop = true;
        }
        slot.cv.notify_all();
    }
    for (auto& slot : m_slots)
        slot.thread.join();
}

void LineWorkers::waitIdle(int s) {
    Slot& slot = m_slots[s];
    std::unique_lock lock(slot.mutex);
    slot.cv.wait(lock, [&] { return !slot.busy; });
}

// The fields are overwritten without a look at busy, so waitIdle(s) has to come first or a pending
// block would be lost.
void LineWorkers::start(int s, int firstLine, int count, int buffer) {
    Slot& slot = m_slots[s];
    {
        std::scoped_lock lock(slot.mutex);
        slot.firstLine = firstLine;
        slot.count = count;
        slot.buffer = buffer;
        slot.busy = true;
    }
    slot.cv.notify_all();
}

void LineWorkers::waitAll() {
    for (int s = 0; s < kSlots; ++s)
        waitIdle(s);
}

void LineWorkers::run(int s) {
    Slot& slot = m_slots[s];
    std::unique_lock lock(slot.mutex);
    for (;;) {
        slot.cv.wait(lock, [&] { return slot.busy || slot.stop; });
        // Stop counts only when no block is pending, so a block handed over before destruction is
        // still processed.
        if (slot.stop && !slot.busy)
            return;
        const int first = slot.firstLine;
        const int count = slot.count;
        const int buffer = slot.buffer;
        // The body runs unlocked on copies of the fields, so the mutex is free for waitIdle and
        // the destructor meanwhile.
        lock.unlock();
        m_body(s, first, count, buffer);
        lock.lock();
        slot.busy = false;
        // Owner and worker wait on the same condition variable, hence notify_all.
        slot.cv.notify_all();
    }
}

} // namespace velmora::printfilter
