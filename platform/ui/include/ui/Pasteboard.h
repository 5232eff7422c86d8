// The pasteboard with private data types, through a replaceable store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

using PasteboardData = std::vector<uint8_t>;
// Makes a declared type's data when a reader first asks for it.
using PasteboardProvider = std::function<PasteboardData()>;

// A private type such as "DialbookEntriesPboardType" travels as the MIME type
// "application/x-velmora-<type>" on the system clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces the whole content with this one type.
    virtual void setData(const std::string& type, const PasteboardData& data) = 0;
    // Replaces the whole content with this one type whose data `provider` hands over when a
    // reader first asks for it (once: later reads get the same bytes).
    virtual void declareType(const std::string& type, PasteboardProvider provider) = 0;
    virtual std::optional<PasteboardData> data(const std::string& type) const = 0;
    virtual bool hasType(const std::string& type) const = 0;
    // Empties the pasteboard when it holds `type` (and leaves anyone else's content alone).
    virtual void clearType(const std::string& type) = 0;
};

class QtPasteboard : public Pasteboard {
public:
    static std::string mimeTypeFor(const std::string& type);
    void setData(const std::string& type, const PasteboardData& data) override;
    void declareType(const std::string& type, PasteboardProvider provider) override;
    std::optional<PasteboardData> data(const std::string& type) const override;
    bool hasType(const std::string& type) const override;
    void clearType(const std::string& type) override;
};

// In memory, for tests.
class MemoryPasteboard : public Pasteboard {
public:
    void setData(const std::string& type, const PasteboardData& data) override {
        m_items.clear();
        m_providers.clear();
        m_items[type] = data;
    }
    void declareType(const std::string& type, PasteboardProvider provider) override {
        m_items.clear();
        m_providers.clear();
        m_items[type] = {};
        m_providers[type] = std::move(provider);
    }
    std::optional<PasteboardData> data(const std::string& type) const override {
        auto it = m_items.find(type);
        if (it == m_items.end())
            return std::nullopt;
        if (auto p = m_providers.find(type); p != m_providers.end()) {
            it->second = p->second ? p->second() : PasteboardData();
            m_providers.erase(p);
        }
        return it->second;
    }
    bool hasType(const std::string& type) const override { return m_items.count(type) != 0; }
    void clearType(const std::string& type) override {
        if (hasType(type))
            m_items.clear();
    }

private:
    mutable std::map<std::string, PasteboardData> m_items;
    mutable std::map<std::string, PasteboardProvider> m_providers;
};

void setPasteboard(std::shared_ptr<Pasteboard> pasteboard);
Pasteboard& pasteboard();

} // namespace velmora::ui
