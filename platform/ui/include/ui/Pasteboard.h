// The pasteboard with private data types, through a replaceable store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

using PasteboardData = std::vector<uint8_t>;

// A private type such as "DialbookEntriesPboardType" travels as the MIME type
// "application/x-velmora-<type>" on the system clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces the whole content with this one type.
    virtual void setData(const std::string& type, const PasteboardData& data) = 0;
    virtual std::optional<PasteboardData> data(const std::string& type) const = 0;
    virtual bool hasType(const std::string& type) const = 0;
    // Empties the pasteboard when it holds `type` (and leaves anyone else's content alone).
    virtual void clearType(const std::string& type) = 0;
};

class QtPasteboard : public Pasteboard {
public:
    static std::string mimeTypeFor(const std::string& type);
    void setData(const std::string& type, const PasteboardData& data) override;
    std::optional<PasteboardData> data(const std::string& type) const override;
    bool hasType(const std::string& type) const override;
    void clearType(const std::string& type) override;
};

// In memory, for tests.
class MemoryPasteboard : public Pasteboard {
public:
    void setData(const std::string& type, const PasteboardData& data) override {
        m_items.clear();
        m_items[type] = data;
    }
    std::optional<PasteboardData> data(const std::string& type) const override {
        auto it = m_items.find(type);
        return it == m_items.end() ? std::nullopt : std::optional<PasteboardData>(it->second);
    }
    bool hasType(const std::string& type) const override { return m_items.count(type) != 0; }
    void clearType(const std::string& type) override {
        if (hasType(type))
            m_items.clear();
    }

private:
    std::map<std::string, PasteboardData> m_items;
};

void setPasteboard(std::shared_ptr<Pasteboard> pasteboard);
Pasteboard& pasteboard();

} // namespace velmora::ui
