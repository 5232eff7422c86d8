// Posting named notifications to observers, from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* sender = nullptr; // opaque; compared by address only
    UserInfo userInfo;

    // The userInfo value under `key` when it holds a T, else null.
    template <typename T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// Observers are called synchronously on the posting thread, in the order they were added.
// Thread-safe: post, add and remove may come from any thread. Once removeObserver returns,
// the observer is not called again, and a call already running on another thread has ended
// (so an observer may be removed from its own callback, but never while holding a lock that
// its callback takes).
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
        std::recursive_mutex calling; // held while the observer runs
        bool removed = false;         // guarded by `calling`
    };

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    Token m_next = 1;
};

} // namespace velmora
