// A server destination of the device book: FTP server or SMB computer with its login data.
#pragma once

#include "addressbook/BaseEntry.h"

#include "addressbook/Log.h"

#include <vector>

namespace velmora::ab {

inline constexpr std::size_t kDeviceServerSlotSize = 368;

class ServerEntry : public BaseEntry {
public:
    enum ServerType : std::uint8_t { FTPServer = 1, SMBComputer = 2 };

    ServerEntry() = default;

    std::uint8_t typeOfServer() const { return m_typeOfServer; }
    void setTypeOfServer(std::uint8_t type) { m_typeOfServer = type; }
    const Text& address() const { return m_address; }
    void setAddress(Text text) { m_address = std::move(text); }
    const Text& shareName() const { return m_shareName; }
    void setShareName(Text text) { m_shareName = std::move(text); }
    const Text& path() const { return m_path; }
    void setPath(Text text) { m_path = std::move(text); }
    const Text& userName() const { return m_userName; }
    void setUserName(Text text) { m_userName = std::move(text); }
    // The login password: shown nowhere, logged nowhere.
    const Text& password() const { return m_password; }
    void setPassword(Text text) { m_password = std::move(text); }
    std::uint16_t portNumber() const { return m_portNumber; }
    void setPortNumber(std::uint16_t port) { m_portNumber = port; }

    // 21 for FTP, 139 for SMB, 0 for any other type.
    static std::uint16_t defaltPortWithServerType(std::uint8_t type);

    // Where the password bytes (and their length byte) of every server slot in a table of
    // `size` bytes lie, so that dumps of device traffic can leave them out.
    static std::vector<HiddenRange> secretRangesOfServerTable(std::size_t size);

    Text valueForKey(std::string_view key) const override;
    void setObject(const Text& value, std::string_view key) override;
    using BaseEntry::setObject;
    std::int32_t intValueForKey(std::string_view key) const override;
    void setIntValue(std::int32_t value, std::string_view key) override;

    std::uint32_t typeOfCatalog() const override { return CatalogServer; }
    std::size_t sizeOfRiffFmtData() const override;
    std::size_t encodeRiffFmtData(std::uint8_t* data, std::size_t size) override;
    std::size_t decodeRiffFmtData(const std::uint8_t* data, std::size_t size) override;

    // DeviceServerSlot, 368 bytes; the ID is the slot's position (index + 1).
    bool encodeDeviceFmtData(std::uint8_t* data, std::size_t size) const override;
    bool decodeDeviceFmtData(const std::uint8_t* data, std::size_t size, std::uint16_t entryIndex) override;

    bool fillEntryInfoToTextView(EntryTextView* view) const override;

private:
    static std::span<const TextKey<ServerEntry>> textKeys();

    std::uint8_t m_typeOfServer = 0;
    Text m_address;
    Text m_shareName;
    Text m_path;
    Text m_userName;
    Text m_password;
    std::uint16_t m_portNumber = 0;
};

} // namespace velmora::ab
