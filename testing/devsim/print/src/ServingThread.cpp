// The serving thread and its last job.
#include "devsim/ServingThread.h"

namespace velmora::devsim {

// Runs the server's serve() on a thread and copies each finished job over the last under the
// mutex, so finish() can return the latest after joining.
ServingThread::ServingThread(PrintServer& server) : m_server(server) {
    m_thread = std::thread([this] {
        // serve() takes a plain function pointer, so the lambda captures nothing and gets the
        // object through user.
        m_server.serve([](const ServedJob& job, void* user) {
            auto* self = static_cast<ServingThread*>(user);
            std::scoped_lock lock(self->m_mutex);
            self->m_last = job;
        }, this);
    });
}

ServingThread::~ServingThread() { stop(); }

std::optional<ServedJob> ServingThread::finish() {
    if (m_thread.joinable())
        m_thread.join();
    std::scoped_lock lock(m_mutex);
    return m_last;
}

void ServingThread::stop() {
    if (!m_thread.joinable())
        return;
    m_server.stop();
    m_thread.join();
}

} // namespace velmora::devsim
