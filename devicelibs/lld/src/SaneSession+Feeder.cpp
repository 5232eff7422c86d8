// The SANE session's feeder: whether the device has one, whether paper is loaded (from the
// backend's sensor, or from a page started ahead), and the start of each page of a batch.
#include "SaneSession.h"

#include <sane/saneopts.h>

#include <cstring>

namespace velmora::lld {

bool SaneSession::adfMode(VRADFMODE& mode)
{
    if (!m_handle) {
        m_status = VRLLD_OPEN_DEVICE_FAIL;
        return false;
    }
    mode.Connect = feederAvailable() ? 1 : 0;
    mode.Status = VRLLD_ADF_NO_PAPER;
    if (!mode.Connect)
        return true;
    if (m_scanning) {
        mode.Status = VRLLD_ADF_READY; // a page is on its way
        return true;
    }
    // A feeder that ran out in this session stays out whatever was set up since (a glass
    // page between two feeder jobs refills nothing).
    if (m_feederEmpty)
        return true;
    if (!m_paramSet || m_param.ScanFrom == VRLLD_FROM_FLATBED) {
        // No feeder page is set up yet. A backend with a paper sensor tells without feeding a
        // sheet; otherwise only starting a page would tell, and a page started with parameters
        // the caller has not sent yet would be lost, so paper is assumed until the start.
        std::optional<bool> loaded = pageLoaded();
        mode.Status = loaded && !*loaded ? VRLLD_ADF_NO_PAPER : VRLLD_ADF_READY;
        return true;
    }
    if (!m_pending) {
        m_pendingStatus = beginSanePage();
        m_pending = true;
    }
    switch (m_pendingStatus) {
    case SANE_STATUS_GOOD: mode.Status = VRLLD_ADF_READY; return true;
    case SANE_STATUS_NO_DOCS: mode.Status = VRLLD_ADF_NO_PAPER; return true;
    case SANE_STATUS_JAMMED: mode.Status = VRLLD_ADF_JAM; return true;
    default:
        m_pending = false;
        fail(m_pendingStatus);
        return false;
    }
}

SANE_Status SaneSession::beginSanePage()
{
    if (m_feederEmpty && m_param.ScanFrom != VRLLD_FROM_FLATBED)
        return SANE_STATUS_NO_DOCS;
    SANE_Status st = sane_start(m_handle);
    if (st == SANE_STATUS_NO_DOCS && m_param.ScanFrom != VRLLD_FROM_FLATBED)
        m_feederEmpty = true;
    if (st == SANE_STATUS_GOOD) {
        m_batch = m_param.ScanFrom != VRLLD_FROM_FLATBED;
        if (!setUpPage()) {
            cancel();
            return SANE_STATUS_UNSUPPORTED;
        }
    }
    return st;
}

std::optional<bool> SaneSession::pageLoaded() const
{
    // A read-only sensor, so not found through option(), which takes settable options only.
    Option o = descriptor(SANE_NAME_PAGE_LOADED);
    if (!o.desc || o.desc->type != SANE_TYPE_BOOL || !SANE_OPTION_IS_ACTIVE(o.desc->cap))
        return std::nullopt;
    SANE_Bool value = SANE_FALSE;
    if (sane_control_option(m_handle, o.index, SANE_ACTION_GET_VALUE, &value, nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return value == SANE_TRUE;
}

bool SaneSession::feederAvailable() const
{
    return pickChoice(SANE_NAME_SCAN_SOURCE, {"automatic document feeder", "adf", "feeder"})
        .has_value();
}

} // namespace velmora::lld
