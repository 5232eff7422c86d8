// The push-scan agent's side of a TWAIN session: the source manager, one source, its triplets.
#pragma once

#include "twaindsm/twain.h"

#include <string>

namespace velmora::pushscan {

// One TWAIN application session. Every operation answers the manager's return code.
// `entry` is the manager's DSM_Entry (tests may hand in another).
class TWAINHandler {
public:
    TWAINHandler(const std::string& manufacturer, const std::string& family,
                 const std::string& product, const std::string& info,
                 DSMENTRYPROC entry = nullptr);
    virtual ~TWAINHandler(); // disables, closes the source and the manager, as far as open

    TWAINHandler(const TWAINHandler&) = delete;
    TWAINHandler& operator=(const TWAINHandler&) = delete;

    TW_UINT16 openDSM();
    TW_UINT16 closeDSM();
    // Registers `callback` with `reference` as its data. Without `toSource` the registration
    // has no destination; with it, it names the open source (the manager of this suite keeps
    // callbacks per open source). Opens the manager first; -1 when that fails.
    TW_UINT16 registerCallback(TWAINCALLBACKPROC callback, void* reference, bool toSource = false);
    // Looks for the source whose product name is exactly `productName` and keeps its
    // identity. Answers TWRC_SUCCESS with a match, else the answer that ended the list
    // (TWRC_ENDOFLIST) or the failure; -1 for an empty name or a manager that does not open.
    TW_UINT16 selectDS(const std::string& productName);
    TW_UINT16 openDS();
    TW_UINT16 enableDS(TW_USERINTERFACE& ui);
    TW_UINT16 disableDS(TW_USERINTERFACE& ui);
    TW_UINT16 closeDS();
    // Any triplet to the open source.
    TW_UINT16 messageDS(TW_UINT32 group, TW_UINT16 type, TW_UINT16 message, TW_MEMREF data);
    // The manager's own condition code (DAT_STATUS without a destination).
    TW_UINT16 managerCondition();

    bool isDSMOpen() const { return m_dsmOpen; }
    bool isDSOpen() const { return m_dsOpen; }
    bool isDSSelected() const { return m_dsSelected; }
    bool isDSEnabled() const { return m_dsEnabled; }
    const TW_IDENTITY& appIdentity() const { return m_appIdentity; }
    const TW_IDENTITY& dsIdentity() const { return m_dsIdentity; }

private:
    TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 group, TW_UINT16 type, TW_UINT16 message,
                   TW_MEMREF data);

    bool m_dsmOpen = false;
    bool m_dsOpen = false;
    bool m_dsSelected = false;
    bool m_dsEnabled = false;
    TW_IDENTITY m_appIdentity{};
    TW_IDENTITY m_dsIdentity{};
    DSMENTRYPROC m_entry;
};

} // namespace velmora::pushscan
