// Posting named notifications to observers, from any thread.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* sender = nullptr; // opaque; compared by address only
    UserInfo userInfo;

    // The userInfo value under `key` when it holds a T, else null.
    template <typename T> const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// Observers are called synchronously on the posting thread, in the order they were added, and
// with no lock held, so posts from several threads may run one observer at the same time.
// Thread-safe: post, add and remove may come from any thread. Once removeObserver returns,
// the observer is not called again and its calls running on other threads have ended (it
// may be removed from its own callback; a caller must not remove it while holding something
// that a running call of it waits for).
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide center.
    static NotificationCenter& defaultCenter();

    // An empty `name` observes every name; a null `sender` every sender.
    Token addObserver(const std::string& name, const void* sender, Observer observer);
    void removeObserver(Token token);

    void post(const Notification& notification);
    void post(const std::string& name, const void* sender = nullptr, UserInfo userInfo = {});

private:
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        Observer observer;
        std::mutex mutex;
        std::condition_variable idle;
        std::vector<std::thread::id> callers; // threads running the observer now; under mutex
        bool removed = false;                 // under mutex
    };

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    Token m_next = 1;
};

} // namespace velmora
