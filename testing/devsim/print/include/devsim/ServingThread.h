// A print server serving on a thread of its own, keeping the last job it served.
#pragma once

#include "devsim/PrintServer.h"

#include <mutex>
#include <optional>
#include <thread>

namespace velmora::devsim {

// Starts serve() at once. The thread is joined on every way out: finish() waits for the jobs the
// server was told to take, stop() and the destructor end the serving first.
class ServingThread {
public:
    explicit ServingThread(PrintServer& server);
    ~ServingThread();
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    // Waits until the server has served its jobs (or was stopped); the last job, if any.
    std::optional<ServedJob> finish();
    // Ends the serving now and waits for the thread.
    void stop();

private:
    PrintServer& m_server;
    std::mutex m_mutex;
    std::optional<ServedJob> m_last; // guarded by m_mutex
    std::thread m_thread;
};

} // namespace velmora::devsim
