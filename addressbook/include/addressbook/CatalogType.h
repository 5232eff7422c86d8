// Catalog codes of the address book: one bit per catalog so that several can be named in a mask.
#pragma once

#include <cstdint>

namespace velmora::ab {

// Kept a plain enumeration of 32-bit codes: callers combine them into masks and pass them
// through the device protocol and file records as integers.
enum CatalogType : std::uint32_t {
    CatalogPersonal = 1,       // device speed dial, IDs 1 to 99
    CatalogFaxGroup = 2,       // device fax group, IDs 1 to 6
    CatalogEmailGroup = 4,     // device e-mail group, IDs 7 to 16 (shown as 1 to 10)
    CatalogServer = 8,         // device server destination, IDs 1 to 32
    CatalogEMail = 16,         // the device's e-mail message settings
    CatalogLocalPersonal = 32, // PC-fax person, IDs 1 to 500
    CatalogLocalGroup = 64,    // PC-fax group, IDs 1 to 500

    CatalogGroups = 6,
    CatalogDeviceBook = 15,
    CatalogLocalBook = 240,
    CatalogAll = 255,

    // Query flags added to CatalogPersonal in the manager's queries.
    CatalogWithFax = 0x100,
    CatalogWithEmail = 0x200,
};

} // namespace velmora::ab
