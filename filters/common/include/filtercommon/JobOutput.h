// The job stream's writer: whole units under one lock, and the keep-alive timer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace velmora::filters {

// Writes the job stream to one file descriptor (not owned). Every write is one unit: a record,
// a header line or a whole plane stream goes out complete before any other thread may write,
// so a keep-alive record can never land inside one. Safe from any thread.
class JobOutput {
public:
    explicit JobOutput(int fd) : m_fd(fd) {}

    // Answers false once a write has failed (the reader went away); later writes are dropped.
    bool write(std::span<const uint8_t> bytes);
    bool write(std::string_view text);
    bool ok() const { return !m_failed.load(); }

    // Keep-alive state: the output stands between pages and a keep-alive record may be sent.
    // `setJobStarted` marks that the job record and at least one page's data are on their way.
    void setBetweenPages(bool between);
    void setJobStarted();

    // Writes one keep-alive record when the state allows it; answers whether it did.
    bool sendKeepAlive();

private:
    bool writeLocked(const uint8_t* p, size_t n);

    int m_fd;
    std::mutex m_mutex;
    bool m_betweenPages = true;
    bool m_jobStarted = false;
    std::atomic<bool> m_failed{false};
};

// A thread that calls output.sendKeepAlive() every `interval` until destroyed.
class KeepAliveTimer {
public:
    KeepAliveTimer(JobOutput& output, std::chrono::milliseconds interval);
    ~KeepAliveTimer();
    KeepAliveTimer(const KeepAliveTimer&) = delete;
    KeepAliveTimer& operator=(const KeepAliveTimer&) = delete;

private:
    void run();

    JobOutput& m_output;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace velmora::filters
