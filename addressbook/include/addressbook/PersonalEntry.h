// A speed-dial entry of the device book: name, fax number and e-mail address.
#pragma once

#include "addressbook/BaseEntry.h"

namespace velmora::ab {

inline constexpr std::size_t kDevicePersonalSlotSize = 160;

class PersonalEntry : public BaseEntry {
public:
    PersonalEntry() = default;

    const Text& faxNumber() const { return m_faxNumber; }
    void setFaxNumber(Text text) { m_faxNumber = std::move(text); }
    const Text& emailAddress() const { return m_emailAddress; }
    void setEmailAddress(Text text) { m_emailAddress = std::move(text); }

    // Fax number, "/" and e-mail address; either alone; empty when neither is set.
    std::string getRegisterDescription() const;

    Text valueForKey(std::string_view key) const override;
    void setObject(const Text& value, std::string_view key) override;
    using BaseEntry::setObject;

    std::uint32_t typeOfCatalog() const override { return CatalogPersonal; }
    std::size_t sizeOfRiffFmtData() const override;
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    // DevicePersonalSlot, 160 bytes.
    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const override;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) override;

    bool fillEntryInfoToTextView(EntryTextView* view) const override;

private:
    static std::span<const TextKey<PersonalEntry>> textKeys();

    Text m_faxNumber;
    Text m_emailAddress;
};

} // namespace velmora::ab
