// The scanner low-level library over SANE: device selection, parameters to SANE options, exact
// device lines (cropped and padded with white), the feeder and status codes.
// Only the C calls leave the library.
#pragma GCC visibility push(default)
#include <lld/VRLLD.h>
#pragma GCC visibility pop

#include "SaneSession.h"

#include <mutex>

using velmora::lld::SaneSession;

namespace {

std::mutex g_mutex;

// The library's one session; built on first use so that loading the library costs nothing,
// and destroyed (device closed, SANE left) when the library is unloaded.
SaneSession& session()
{
    static SaneSession s;
    return s;
}

// No exception may cross the C boundary: a failure becomes a false answer with a status code.
template <typename F>
VRBOOL guarded(F&& f)
{
    std::scoped_lock lock(g_mutex);
    try {
        return f(session()) ? 1 : 0;
    } catch (...) {
        session().setStatus(VRLLD_OUT_OF_MEMERY);
        return 0;
    }
}

} // namespace

extern "C" {

VRBOOL FindScannerEx(VRBOOL network, const void* target)
{
    return guarded([&](SaneSession& s) {
        return network ? s.findByAddress(static_cast<const char*>(target))
                       : s.findLocal(static_cast<const VRUSBDEVICEID*>(target));
    });
}

VRBOOL FindScannerEx_Scopeid(VRBOOL network, const char* address, uint32_t scopeId)
{
    // SANE names network devices by address; a link-local one only means something with its
    // interface, which goes along as the "%if" suffix the backends' names and sockets take.
    return guarded([&](SaneSession& s) {
        if (!network)
            return s.findLocal(nullptr);
        const std::string scoped = velmora::lld::scopedAddress(address ? address : "", scopeId);
        return s.findByAddress(scoped.c_str());
    });
}

VRBOOL FindScannerByLocation(uint32_t locationId)
{
    return guarded([&](SaneSession& s) { return s.findByLocation(locationId); });
}

VRBOOL InitializeDriver(void)
{
    return guarded([](SaneSession& s) { return s.initializeDriver(); });
}

VRBOOL InitializeScanner(void)
{
    return guarded([](SaneSession& s) { return s.open(); });
}

VRBOOL TerminateDriver(void)
{
    return guarded([](SaneSession& s) {
        s.shutdown();
        return true;
    });
}

VRBOOL GetADFMode(VRADFMODE* mode)
{
    return guarded([&](SaneSession& s) { return mode && s.adfMode(*mode); });
}

VRBOOL SetScanParameter(_ScanParameter* parameter)
{
    return guarded([&](SaneSession& s) { return parameter && s.setParameters(*parameter); });
}

VRBOOL GetScanParameter(_ScanParameter* parameter)
{
    return guarded([&](SaneSession& s) { return parameter && s.getParameters(*parameter); });
}

VRBOOL StartScan(void)
{
    return guarded([](SaneSession& s) { return s.startPage(); });
}

VRBOOL ReadScan(uint8_t* status, uint8_t* buffer, uint32_t count, uint32_t* delivered)
{
    return guarded([&](SaneSession& s) {
        uint32_t got = 0;
        if (!buffer)
            s.setStatus(VRLLD_DRIVER_ERROR);
        bool ok = buffer && s.readLine(buffer, count, got);
        if (delivered)
            *delivered = got;
        if (status)
            *status = s.status();
        return ok;
    });
}

VRBOOL StopScan(void)
{
    return guarded([](SaneSession& s) { return s.stopPage(); });
}

VRBOOL CancelScan(void)
{
    return guarded([](SaneSession& s) {
        s.cancel();
        return true;
    });
}

VRBOOL GetScannerStatus(uint8_t* status)
{
    return guarded([&](SaneSession& s) {
        if (!status)
            return false;
        *status = s.status();
        return true;
    });
}

VRBOOL CheckScannerReady(void) { return 0; }
VRBOOL FindSnmpAgent(void) { return 0; }
VRBOOL FindSnmpAgentCOMM(void) { return 0; }

} // extern "C"
