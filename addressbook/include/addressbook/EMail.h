// The device's e-mail message settings: one subject line and one message body.
#pragma once

#include "addressbook/CatalogType.h"
#include "addressbook/RiffRecord.h"

namespace velmora::ab {

inline constexpr std::size_t kDeviceEMailRecordSize = 256;

// Not an entry: it answers the file record operations so that a backup reads it back like the
// entries, and the device record so that the list codec can move it.
class EMail : public RiffRecord {
public:
    EMail() = default;

    const Text& subject() const { return m_subject; }
    void setSubject(Text text) { m_subject = std::move(text); }
    const Text& content() const { return m_content; }
    void setContent(Text text) { m_content = std::move(text); }
    // The setters leave the flag alone: the settings dialog raises it, a device write clears it.
    bool isDirty() const { return m_bDirty; }
    void setDirty(bool dirty) { m_bDirty = dirty; }

    std::uint32_t typeOfCatalog() const override { return CatalogEMail; }
    std::size_t sizeOfRiffFmtData() const override;
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    std::size_t encodeString(const Text& text, std::uint8_t* data, std::size_t size) const;
    std::size_t decodeString(Text* field, const std::uint8_t* data, std::size_t size) const;

    // DeviceEMailRecord, 256 bytes: subject (at most 50) at 0, body (at most 200) at 52.
    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size);

private:
    Text m_subject;
    Text m_content;
    bool m_bDirty = false;
};

} // namespace velmora::ab
