// Serialised job-stream output and the keep-alive timer.
#include "filtercommon/JobOutput.h"

#include "filtercommon/JobStream.h"

#include <cerrno>
#include <unistd.h>

namespace velmora::filters {

// Sends the job stream to a descriptor under one mutex, so a keep-alive from the timer thread can
// only fall between whole write calls. The timer asks for a record at each interval, but one goes
// out only after the job has started and while no page is open. The first failed write sets a
// lasting flag that makes later writes fail at once. Callers of writeLocked must already hold
// m_mutex.
bool JobOutput::writeLocked(const uint8_t* p, size_t n) {
    if (m_failed.load())
        return false;
    while (n > 0) {
        ssize_t done = ::write(m_fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            m_failed.store(true);
            return false;
        }
        // A pipe may accept only part of the data, so the loop goes on with the rest.
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool JobOutput::write(std::span<const uint8_t> bytes) {
    std::scoped_lock lock(m_mutex);
    return writeLocked(bytes.data(), bytes.size());
}

bool JobOutput::write(std::string_view text) {
    std::scoped_lock lock(m_mutex);
    return writeLocked(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void JobOutput::setBetweenPages(bool between) {
    std::scoped_lock lock(m_mutex);
    m_betweenPages = between;
}

void JobOutput::setJobStarted() {
    std::scoped_lock lock(m_mutex);
    m_jobStarted = true;
}

bool JobOutput::sendKeepAlive() {
    std::scoped_lock lock(m_mutex);
    if (!m_jobStarted || !m_betweenPages)
        return false;
    auto record = keepAliveRecord();
    // Unbuffered descriptor writes: the record is on its way (flushed) when this returns.
    return writeLocked(record.data(), record.size());
}

// The new thread may enter run() before construction ends, so the members it uses must be declared
// ahead of m_thread.
KeepAliveTimer::KeepAliveTimer(JobOutput& output, std::chrono::milliseconds interval)
    : m_output(output), m_interval(interval), m_thread([this] { run(); }) {}

KeepAliveTimer::~KeepAliveTimer() {
    {
        std::scoped_lock lock(m_mutex);
        // The flag changes under the mutex, so run() cannot miss it between testing it and going
        // to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void KeepAliveTimer::run() {
    std::unique_lock lock(m_mutex);
    auto next = std::chrono::steady_clock::now() + m_interval;
    while (!m_stop) {
        if (m_wake.wait_until(lock, next, [this] { return m_stop; }))
            break;
        // Counting from the last deadline instead of the current time keeps slow writes from
        // stretching the rhythm.
        next += m_interval;
        // The lock is dropped during the write so that the destructor can set the stop flag
        // meanwhile. Its join still waits for that write to end.
        lock.unlock();
        m_output.sendKeepAlive();
        lock.lock();
    }
}

} // namespace velmora::filters
