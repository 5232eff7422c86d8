// Handing work to the main thread: inline without a UI, through the UI's event loop with one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora {

// What the UI layer installs: queue `work` to run later on the main thread. It may drop the
// work unrun (the loop has ended); a waiting caller is then released, the work not done.
class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    virtual void dispatch(std::function<void()> work) = 0;
};

// The process's main thread is the one whose id is the process id, unless setMainThread()
// named another (a test, or a host that runs our UI on a thread of its own).
bool isMainThread();
void setMainThread();

// Installs the dispatcher (shared: a caller keeps it alive while it dispatches, not while it
// waits); null restores the default, which runs the work inline on the calling thread.
void setMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher);
std::shared_ptr<MainThreadDispatcher> mainThreadDispatcher();

// Runs `work` on the main thread. With `wait`, returns once it has run (or was dropped), and
// runs it inline when already on the main thread, since waiting on our own queue would
// deadlock. Without `wait`, queues it even from the main thread. Answers false when the work
// was dropped unrun (only known with `wait`).
bool performOnMainThread(std::function<void()> work, bool wait);

// performOnMainThread with wait, answering the work's result (empty when it was dropped).
template <typename F, typename R = std::invoke_result_t<F>>
std::enable_if_t<!std::is_void_v<R>, std::optional<R>> callOnMainThread(F&& work) {
    std::optional<R> result;
    performOnMainThread([&] { result.emplace(work()); }, true);
    return result;
}

// A dispatcher for programs and tests without a UI toolkit: work queues up until the thread
// that owns the queue drains it with runPending() or waitAndRun().
class QueuedDispatcher : public MainThreadDispatcher {
public:
    ~QueuedDispatcher() override;
    void dispatch(std::function<void()> work) override;
    // Runs what is queued now (and what that queues in turn); answers how many ran.
    size_t runPending();
    // Waits up to `timeout` for work and runs it; answers whether any ran.
    bool waitAndRun(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
};

} // namespace velmora
