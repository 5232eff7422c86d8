// A person of the PC-fax book: fax number, company, note and the time of its last change.
#pragma once

#include "addressbook/BaseEntry.h"

namespace velmora::ab {

class LocalPersonalEntry : public BaseEntry {
public:
    LocalPersonalEntry() = default;

    const Text& faxNumber() const { return m_faxNumber; }
    void setFaxNumber(Text text) { m_faxNumber = std::move(text); }
    const Text& company() const { return m_company; }
    void setCompany(Text text) { m_company = std::move(text); }
    const Text& note() const { return m_note; }
    void setNote(Text text) { m_note = std::move(text); }

    std::string getRegisterDescription() const { return m_faxNumber.value_or(std::string()); }

    Text valueForKey(std::string_view key) const override;
    void setObject(const Text& value, std::string_view key) override;
    using BaseEntry::setObject;

    std::uint32_t typeOfCatalog() const override { return CatalogLocalPersonal; }
    std::size_t sizeOfRiffFmtData() const override;
    // A dirty entry takes the current time as its "Updated On" when it is written.
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    bool fillEntryInfoToTextView(EntryTextView* view) const override;

private:
    static std::span<const TextKey<LocalPersonalEntry>> textKeys();

    Text m_faxNumber;
    Text m_company;
    Text m_note;
};

} // namespace velmora::ab
