// The base of every address-book entry: ID, name, dirty flag, "Updated On", values by column
// key, details-pane lines, search match and the factory.
#pragma once

#include "addressbook/CatalogType.h"
#include "addressbook/RiffRecord.h"
#include "addressbook/TextHelpers.h"
#include "addressbook/Utils.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ab {

namespace detail {
class RecordReader;
class RecordWriter;
} // namespace detail

// Where an entry writes its details-pane lines: the text goes in at the view's insertion point.
class EntryTextView {
public:
    virtual ~EntryTextView() = default;
    virtual void insertText(const std::string& text) = 0;
};

// Looks a label up in one of the application's string tables ("Localizable", "LocalBook",
// "CustomizeView"); a missing key answers the key. Set once at start-up, before entries are used
// on more than one thread; an empty function restores the identity.
using Localizer = std::function<std::string(std::string_view table, std::string_view key)>;
void setEntryLocalizer(Localizer localizer);
std::string localizedText(std::string_view table, std::string_view key);

// Query of `isTheSearchEntry`: column key -> text.
using QueryDict = std::map<std::string, std::string, std::less<>>;

class BaseEntry : public RiffRecord {
public:
    ~BaseEntry() override = default;

    // A new record object for a catalog code (an EMail for 16), owned by the caller; null for a
    // code without a class.
    static std::shared_ptr<RiffRecord> createEntryByType(std::uint32_t catalog);
    // The same for entries only: null for 16 and for unknown codes.
    static std::shared_ptr<BaseEntry> createEntry(std::uint32_t catalog);

    std::uint16_t identifier() const { return m_identifier; }
    void setIdentifier(std::uint16_t identifier) { m_identifier = identifier; }
    const Text& name() const { return m_name; }
    void setName(Text name) {
        m_name = std::move(name);
        m_nameWithoutASCIIForm = false;
    }
    // True when the record this entry was read from held a name with characters outside ASCII:
    // the book cannot hold such a name, and it reads as the empty text. Readers of files refuse
    // such records rather than keep an entry whose name became empty.
    bool nameWithoutASCIIForm() const { return m_nameWithoutASCIIForm; }
    Date updatedOn() const { return m_updatedOn; }
    void setUpdatedOn(Date date) { m_updatedOn = date; }
    std::int32_t undoPosition() const { return m_undoPosition; }

    // Values by column key. An absent answer is "none" (only where a class says so).
    virtual Text valueForKey(std::string_view key) const;
    virtual void setObject(const Text& value, std::string_view key);
    // "Updated On" takes a date.
    void setObject(Date value, std::string_view key);
    virtual std::int32_t intValueForKey(std::string_view key) const;
    virtual void setIntValue(std::int32_t value, std::string_view key);

    bool isDirty() const { return m_isDirty; }
    void setDirty(bool dirty) { m_isDirty = dirty; }

    // The record string codec (bytes written or consumed, 0 on failure).
    std::size_t encodeString(const Text& text, std::uint8_t* data, std::size_t size) const;
    std::size_t decodeString(Text* field, const std::uint8_t* data, std::size_t size) const;

    // File record body; the base writes and reads nothing.
    std::size_t sizeOfRiffFmtData() const override { return 0; }
    std::size_t encodeRiffFmtData(std::uint8_t*, std::size_t) override { return 0; }
    std::size_t decodeRiffFmtData(const std::uint8_t*, std::size_t) override { return 0; }

    // Device slot; the base answers false. On false from the encoder the buffer is untouched.
    virtual bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const;
    virtual bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex);

    std::uint32_t typeOfCatalog() const override { return 0; }

    // Lines "label :\tvalue\n"; false without a view.
    virtual bool fillEntryInfoToTextView(EntryTextView* view) const;
    // True when every key's value equals the query's text; an empty query matches.
    bool isTheSearchEntry(const QueryDict& query) const;

protected:
    BaseEntry();
    // The name a record decoder read, with what decodeRecordString said of its bytes.
    void setDecodedName(Text name, bool withoutASCIIForm) {
        setName(std::move(name));
        m_nameWithoutASCIIForm = withoutASCIIForm;
    }
    // The start of every file record: the ID and the name, as a decoder reads them.
    struct RecordHead {
        std::uint16_t id = 0;
        Text name;
        bool nameWithoutASCIIForm = false;
    };
    static void readRecordHead(detail::RecordReader& in, RecordHead& head);
    // The ID and the name a decoder read become the entry's.
    void takeRecordHead(RecordHead head) {
        setIdentifier(head.id);
        setDecodedName(std::move(head.name), head.nameWithoutASCIIForm);
    }
    // The start of the entry's record: `id` and the name.
    void writeRecordHead(detail::RecordWriter& out, std::uint16_t id) const;
    // The time of the last change that the PC-fax records carry, as a file time; a changed
    // entry takes the present time first.
    void writeUpdatedOn(detail::RecordWriter& out);
    // "%@ :\t%@\n" of a localized label and a value.
    static std::string infoLine(std::string_view table, std::string_view label, const Text& value);

    // A plain text field of a derived entry, read by valueForKey (unset reads as empty) and
    // written by setObject under its column key.
    template <typename Entry>
    struct TextKey {
        std::string_view key;
        Text Entry::*field;
    };
    // Puts the value of the field for `key` in `value`; false when no field has the key.
    template <typename Entry>
    static bool textForKey(const Entry& entry, std::span<const TextKey<Entry>> keys, std::string_view key,
                           Text* value) {
        for (const auto& k : keys)
            if (k.key == key) {
                *value = (entry.*k.field).value_or(std::string());
                return true;
            }
        return false;
    }
    // valueForKey of an entry with a table of text fields: the field for `key`, else the base's.
    template <typename Entry>
    Text tableValueForKey(const Entry& entry, std::span<const TextKey<Entry>> keys, std::string_view key) const {
        if (Text text; textForKey(entry, keys, key, &text))
            return text;
        return BaseEntry::valueForKey(key);
    }
    // setObject of such an entry: the field for `key`, else the base's.
    template <typename Entry>
    void setTableObject(Entry& entry, std::span<const TextKey<Entry>> keys, const Text& value, std::string_view key) {
        if (!setTextForKey(entry, keys, value, key))
            BaseEntry::setObject(value, key);
    }
    // Stores `value` in the field for `key`; false when no field has the key.
    template <typename Entry>
    static bool setTextForKey(Entry& entry, std::span<const TextKey<Entry>> keys, const Text& value,
                              std::string_view key) {
        for (const auto& k : keys)
            if (k.key == key) {
                entry.*k.field = value;
                return true;
            }
        return false;
    }

private:
    std::uint16_t m_identifier = 0;
    Text m_name;
    bool m_nameWithoutASCIIForm = false;
    std::int32_t m_undoPosition = 0;
    bool m_isDirty = false;
    Date m_updatedOn;
};

using EntryPtr = std::shared_ptr<BaseEntry>;

// "%03d" of a number.
std::string formatID(int value);

} // namespace velmora::ab
