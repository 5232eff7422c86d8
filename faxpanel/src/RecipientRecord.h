// One fax recipient as the recipient dialog and the address-book lookup hold it, and the
// lookup window's place in the dialog.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "addressbook/GroupEntry.h"
#include "pde/PrintingManager.h"

#include "foundation/Bundle.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::faxpane {

inline constexpr int kMaxRecipients = 30;
inline constexpr const char* kRecipientName = "Name";
inline constexpr const char* kRecipientPhoneNumber = "Phone Number";
inline constexpr const char* kRecipientEmailAddress = "Email Address";
inline constexpr const char* kRecipientNote = "Note";
inline constexpr const char* kRecipientCompany = "Company";

// Texts by key ("Name", "Phone Number", "Email Address", "Note", "Company"); a group row also
// carries its group entry.
struct RecipientRecord {
    std::map<std::string, QString> values;
    std::shared_ptr<ab::GroupEntry> groupEntry;

    QString value(const std::string& key) const {
        auto it = values.find(key);
        return it != values.end() ? it->second : QString();
    }
    void set(const std::string& key, const QString& text) { values[key] = text; }
    bool operator==(const RecipientRecord& other) const = default;
};
using RecipientList = std::vector<RecipientRecord>;

// The address-book lookup window as the recipient dialog runs it.
class RecipientLookup {
public:
    virtual ~RecipientLookup() = default;
    // Runs the window modally over the dialog's loaded PC-fax book and its recipient list;
    // true when the user took a new list.
    virtual bool bIsVaild(ab::EntryList& addressEntries, ab::AddressBookManager& manager, const QString& password,
                          pde::PMPrinter* printer, const RecipientList& senderInfo) = 0;
    virtual RecipientList getRecipentInfoArray() const = 0;
    virtual void close() = 0;
};

// Makes the lookup window from the extension's bundle (null when its layout does not load).
using RecipientLookupFactory = std::function<std::unique_ptr<RecipientLookup>(const Bundle& bundle)>;
// The lookup the recipient dialog's address-book button runs; without one the button is off.
void setRecipientLookupFactory(RecipientLookupFactory factory);
const RecipientLookupFactory& recipientLookupFactory();

} // namespace velmora::faxpane
