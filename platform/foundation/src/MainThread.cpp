// Main-thread identity, the installed dispatcher and the waiting hand-off.
#include "foundation/MainThread.h"

#include <atomic>
#include <future>
#include <sys/types.h>
#include <unistd.h>

namespace velmora {

namespace {

std::atomic<pid_t> g_mainThread{0}; // 0: the thread whose id is the process id
std::mutex g_dispatcherMutex;
std::shared_ptr<MainThreadDispatcher> g_dispatcher;

// Fulfils the waiter when the work has run, and also when the dispatcher destroys the work
// unrun, so that a worker never waits forever on a loop that has ended.
class Completion {
public:
    explicit Completion(std::function<void()> work) : m_work(std::move(work)) {}
    ~Completion() {
        if (!m_done)
            m_promise.set_value(false);
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    std::future<bool> future() { return m_promise.get_future(); }
    void run() {
        if (m_done)
            return;
        m_work();
        m_done = true;
        m_promise.set_value(true);
    }

private:
    std::function<void()> m_work;
    std::promise<bool> m_promise;
    bool m_done = false;
};

} // namespace

bool isMainThread() {
    const pid_t main = g_mainThread.load();
    return ::gettid() == (main != 0 ? main : ::getpid());
}

void setMainThread() {
    g_mainThread.store(::gettid());
}

void setMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher) {
    std::scoped_lock lock(g_dispatcherMutex);
    g_dispatcher = std::move(dispatcher);
}

std::shared_ptr<MainThreadDispatcher> mainThreadDispatcher() {
    std::scoped_lock lock(g_dispatcherMutex);
    return g_dispatcher;
}

bool performOnMainThread(std::function<void()> work, bool wait) {
    if (!work)
        return true;
    std::shared_ptr<MainThreadDispatcher> dispatcher = mainThreadDispatcher();
    if (!dispatcher || (wait && isMainThread())) {
        work();
        return true;
    }
    if (!wait) {
        dispatcher->dispatch(std::move(work));
        return true;
    }
    auto completion = std::make_shared<Completion>(std::move(work));
    std::future<bool> done = completion->future();
    dispatcher->dispatch([completion] { completion->run(); });
    // From here only the dispatched work holds the completion, and we must not hold the
    // dispatcher either: dropping it is how a UI that has quit releases us.
    completion.reset();
    dispatcher.reset();
    return done.get();
}

QueuedDispatcher::~QueuedDispatcher() {
    // Work still queued is dropped; its waiters are released by their Completion.
    std::deque<std::function<void()>> left;
    {
        std::scoped_lock lock(m_mutex);
        left.swap(m_queue);
    }
}

void QueuedDispatcher::dispatch(std::function<void()> work) {
    {
        std::scoped_lock lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_ready.notify_all();
}

size_t QueuedDispatcher::runPending() {
    size_t ran = 0;
    while (true) {
        std::function<void()> work;
        {
            std::scoped_lock lock(m_mutex);
            if (m_queue.empty())
                return ran;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
        ++ran;
    }
}

bool QueuedDispatcher::waitAndRun(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
            return false;
    }
    return runPending() > 0;
}

} // namespace velmora
