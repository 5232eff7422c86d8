// TWAIN application session over the suite's source manager.
#include "pushscan/TWAINHandler.h"

#include "twaindsm/DSM.h"
#include "twaindsm/PascalString.h"

#include <cstring>

namespace velmora::pushscan {

using twain::pascalString;
using twain::setPascalString;

namespace {
// 65535 stands for "no request could be made": openDSM() did not succeed, or selectDS() was given
// an empty name.
constexpr TW_UINT16 kNoManager = TW_UINT16(-1);
}

// A null `entry` selects DSM_Entry. Since every request goes through m_entry, a caller can put its
// own manager in its place.
TWAINHandler::TWAINHandler(const std::string& manufacturer, const std::string& family,
                           const std::string& product, const std::string& info, DSMENTRYPROC entry)
    : m_entry(entry ? entry : &DSM_Entry) {
    m_appIdentity.Id = 1;
    m_appIdentity.Version.MajorNum = 1;
    m_appIdentity.Version.MinorNum = 0;
    m_appIdentity.Version.Language = 13;
    m_appIdentity.Version.Country = 1;
    setPascalString(m_appIdentity.Version.Info, info);
    m_appIdentity.ProtocolMajor = 1;
    m_appIdentity.ProtocolMinor = 9;
    m_appIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    setPascalString(m_appIdentity.Manufacturer, manufacturer);
    setPascalString(m_appIdentity.ProductFamily, family);
    setPascalString(m_appIdentity.ProductName, product);
}

// Winds down in the order the protocol needs: disable the source, close it, then close the
// manager. Each flag guards its own step, so a session that got only part of the way undoes just
// that part.
TWAINHandler::~TWAINHandler() {
    if (m_dsEnabled) {
        TW_USERINTERFACE ui{};
        disableDS(ui);
    }
    if (m_dsOpen)
        closeDS();
    if (m_dsmOpen)
        closeDSM();
}

// Every request carries m_appIdentity as its origin. A null `dest` addresses the manager itself,
// &m_dsIdentity the chosen source.
TW_UINT16 TWAINHandler::call(pTW_IDENTITY dest, TW_UINT32 group, TW_UINT16 type,
                             TW_UINT16 message, TW_MEMREF data) {
    return m_entry(&m_appIdentity, dest, group, type, message, data);
}

TW_UINT16 TWAINHandler::openDSM() {
    // The flag is already up while the call runs, so a method entered from inside it would not
    // open the manager a second time.
    m_dsmOpen = true;
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr);
    // A manager that refused stays closed, so the next operation tries again.
    if (rc != TWRC_SUCCESS)
        m_dsmOpen = false;
    return rc;
}

TW_UINT16 TWAINHandler::closeDSM() {
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    // A refused close leaves the flag set, so the destructor tries once more.
    if (rc == TWRC_SUCCESS)
        m_dsmOpen = false;
    return rc;
}

TW_UINT16 TWAINHandler::registerCallback(TWAINCALLBACKPROC callback, void* reference,
                                         bool toSource) {
    if (!m_dsmOpen && openDSM() != TWRC_SUCCESS)
        return kNoManager;
    TW_CALLBACK record{};
    record.CallBackProc = reinterpret_cast<TW_MEMREF>(callback);
    record.RefCon = reinterpret_cast<TW_UINTPTR>(reference);
    record.Message = 0;
    return call(toSource ? &m_dsIdentity : nullptr, DG_CONTROL, DAT_CALLBACK,
                MSG_REGISTER_CALLBACK, &record);
}

// Walks the manager's list until a name matches. When the list ends or a request fails, the
// manager's code is returned and the earlier selection stays as it was.
TW_UINT16 TWAINHandler::selectDS(const std::string& productName) {
    if (productName.empty())
        return kNoManager;
    if (!m_dsmOpen && openDSM() != TWRC_SUCCESS)
        return kNoManager;
    TW_IDENTITY found{};
    TW_UINT16 message = MSG_GETFIRST;
    for (;;) {
        TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, message, &found);
        if (rc != TWRC_SUCCESS)
            return rc;
        // The whole name must match: a source whose name is only the start of the wanted one
        // (or empty) is another scanner's driver.
        if (pascalString(found.ProductName) == productName) {
            m_dsIdentity = found;
            m_dsSelected = true;
            return TWRC_SUCCESS;
        }
        message = MSG_GETNEXT;
        // Starts the next answer from zero, so nothing of the previous source is left in it.
        found = TW_IDENTITY{};
    }
}

TW_UINT16 TWAINHandler::openDS() {
    if (!m_dsmOpen && openDSM() != TWRC_SUCCESS)
        return kNoManager;
    // Needs an earlier selectDS(). The member itself is passed, so whatever the manager writes
    // into the identity on opening is there for later calls.
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_dsIdentity);
    if (rc == TWRC_SUCCESS)
        m_dsOpen = true;
    return rc;
}

TW_UINT16 TWAINHandler::enableDS(TW_USERINTERFACE& ui) {
    TW_UINT16 rc = call(&m_dsIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (rc == TWRC_SUCCESS)
        m_dsEnabled = true;
    return rc;
}

TW_UINT16 TWAINHandler::disableDS(TW_USERINTERFACE& ui) {
    TW_UINT16 rc = call(&m_dsIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    if (rc == TWRC_SUCCESS)
        m_dsEnabled = false;
    return rc;
}

TW_UINT16 TWAINHandler::closeDS() {
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_dsIdentity);
    // Both flags fall whatever the answer was, so the destructor will not disable or close this
    // source again.
    m_dsOpen = false;
    m_dsEnabled = false;
    return rc;
}

// Updates no flags. Opening, enabling, disabling and closing must go through their own methods, or
// the destructor works from a wrong state.
TW_UINT16 TWAINHandler::messageDS(TW_UINT32 group, TW_UINT16 type, TW_UINT16 message,
                                  TW_MEMREF data) {
    return call(&m_dsIdentity, group, type, message, data);
}

TW_UINT16 TWAINHandler::managerCondition() {
    TW_STATUS status{};
    call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

} // namespace velmora::pushscan
