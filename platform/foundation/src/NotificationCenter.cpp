// Observer list under a lock; observers called outside it.
#include "foundation/NotificationCenter.h"

#include <algorithm>

namespace velmora {

// Delivers notifications synchronously, on the posting thread, to observers matched by name and
// sender. post() collects the matching entries under m_mutex and then calls them with no lock
// held, so an observer may itself add, remove or post. Each entry lists the threads now inside its
// observer, and removeObserver() waits on that list after taking the entry out of m_entries.
NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          const void* sender, Observer observer) {
    std::scoped_lock lock(m_mutex);
    auto entry = std::make_shared<Entry>();
    entry->token = m_next++;
    entry->name = name;
    entry->sender = sender;
    entry->observer = std::move(observer);
    m_entries.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Entry> entry;
    {
        std::scoped_lock lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [token](const auto& e) { return e->token == token; });
        if (it == m_entries.end())
            return;
        entry = *it;
        m_entries.erase(it);
    }
    // Wait for calls in progress on other threads; one on this thread is our own caller.
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(entry->mutex);
    // Set under the entry's mutex: a post that already collected this entry either sees the flag
    // and skips it, or is already among the callers and is waited for.
    entry->removed = true;
    // Calls on this thread are ignored because an observer removing itself would otherwise wait
    // for its own return.
    entry->idle.wait(lock, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(),
                           [self](auto id) { return id == self; });
    });
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
    post(Notification{name, sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    // Shared ownership keeps an entry alive even if it is removed during the loop.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::scoped_lock lock(m_mutex);
        for (const auto& e : m_entries)
            if ((e->name.empty() || e->name == notification.name) &&
                (!e->sender || e->sender == notification.sender))
                matching.push_back(e);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& e : matching) {
        {
            std::scoped_lock lock(e->mutex);
            if (e->removed || !e->observer)
                continue;
            e->callers.push_back(self);
        }
        e->observer(notification);
        {
            std::scoped_lock lock(e->mutex);
            // Erases one occurrence only: a nested post on the same thread lists its id twice.
            e->callers.erase(std::find(e->callers.begin(), e->callers.end(), self));
        }
        e->idle.notify_all();
    }
}

} // namespace velmora
