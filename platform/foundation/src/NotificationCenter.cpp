// Observer list under a lock; observers called outside it.
#include "foundation/NotificationCenter.h"

#include <algorithm>

namespace velmora {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, const void* sender,
                                                          Observer observer) {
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
    // Waits for a call in progress on another thread; re-entrant for a call on this one.
    std::scoped_lock calling(entry->calling);
    entry->removed = true;
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
    post(Notification{name, sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::scoped_lock lock(m_mutex);
        for (const auto& e : m_entries)
            if ((e->name.empty() || e->name == notification.name) && (!e->sender || e->sender == notification.sender))
                matching.push_back(e);
    }
    for (const auto& e : matching) {
        std::scoped_lock calling(e->calling);
        if (!e->removed && e->observer)
            e->observer(notification);
    }
}

} // namespace velmora
