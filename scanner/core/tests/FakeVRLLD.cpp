// A scripted stand-in for the scanner low-level library, loaded by path like the real one;
// it makes deterministic pages and fails where a test tells it to.
#include "FakeVRLLDControl.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

using velmora::scanner::ADFModeRecord;
using velmora::scanner::UsbDeviceId;
using velmora::scanner::_ScanParameter;
using velmora::scanner::testing::FakeLLDControl;

namespace {
// The scripted answers and the recorded traces live in this one object, and a test reaches the
// same object through FakeLLD_control, so a change made there takes effect on the next call.
FakeLLDControl g_control;

void record(std::string call) {
    g_control.calls.push_back(std::move(call));
}

bool searchAnswer() {
    // The post-increment makes n 0-based: with findResult false and findSucceedsAt 2, the third
    // search succeeds. The default of -1 never matches, because counting starts at 0.
    const int n = g_control.searches++;
    return g_control.findResult || n == g_control.findSucceedsAt;
}
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifdef FAKE_LLD_WITHOUT_READ
// The macro renames the definition further down, so it still compiles but is exported as
// ReadScanMissing, and a lookup of ReadScan by name fails.
#define ReadScan ReadScanMissing
#endif

EXPORT FakeLLDControl* FakeLLD_control() {
    return &g_control;
}

EXPORT VRBOOL FindScannerEx(VRBOOL network, const void* arg) {
    if (network) {
        record(std::string("FindScannerEx(net,") + static_cast<const char*>(arg) + ")");
    } else {
        const auto* ids = static_cast<const UsbDeviceId*>(arg);
        char text[64];
        std::snprintf(text, sizeof text, "FindScannerEx(usb,%04x:%04x)", ids[0].vendor, ids[0].product);
        record(text);
    }
    return searchAnswer();
}

#ifndef FAKE_LLD_WITHOUT_OPTIONAL
EXPORT VRBOOL FindScannerEx_Scopeid(VRBOOL, const char* address, uint32_t scope) {
    // The signed cast makes a negative scope readable in the trace, such as -1000 instead of
    // 4294966296.
    record(std::string("FindScannerEx_Scopeid(") + address + "," + std::to_string(int32_t(scope)) + ")");
    return searchAnswer();
}

EXPORT VRBOOL FindScannerByLocation(uint32_t location) {
    record("FindScannerByLocation(" + std::to_string(location) + ")");
    // Answers from its own switch and leaves the search count alone, so findSucceedsAt does not
    // apply here.
    return g_control.byLocationResult;
}
#endif

EXPORT VRBOOL InitializeDriver() {
    record("InitializeDriver");
    return g_control.initializeDriver;
}

EXPORT VRBOOL InitializeScanner() {
    record("InitializeScanner");
    return g_control.initializeScanner;
}

EXPORT VRBOOL TerminateDriver() {
    record("TerminateDriver");
    return g_control.terminateDriver;
}

EXPORT VRBOOL GetADFMode(ADFModeRecord* mode) {
    record("GetADFMode");
    if (g_control.adfCallFails)
        return false;
    mode->Connect = g_control.adfConnect;
    // A jam outranks paper: 4 when jammed, otherwise 1 with pages left and 0 with none.
    mode->Status = g_control.adfJam ? 4 : g_control.feederPages > 0 ? 1 : 0;
    return true;
}

EXPORT VRBOOL SetScanParameter(_ScanParameter* p) {
    record("SetScanParameter");
    g_control.lastSet = *p;
    return g_control.setParameter;
}

EXPORT VRBOOL GetScanParameter(_ScanParameter* p) {
    record("GetScanParameter");
    p->PixelNum = g_control.pixelNumOverride >= 0 ? uint16_t(g_control.pixelNumOverride) : p->Width;
    p->LineNum = p->Length;
    return true;
}

EXPORT VRBOOL StartScan() {
    record("StartScan");
    if (g_control.throwOnStart)
        throw std::runtime_error("device went away");
    if (!g_control.startScan)
        return false;
    // The source comes from the last SetScanParameter call, so that call has to come first. A
    // non-zero ScanFrom uses up one feeder page; an empty feeder sets status 9 and starts nothing.
    if (g_control.lastSet.ScanFrom != 0) {
        if (g_control.feederPages <= 0) {
            g_control.status = 9;
            return false;
        }
        --g_control.feederPages;
    }
    ++g_control.pagesStarted;
    g_control.linesRead = 0;
    g_control.scanning = true;
    return true;
}

// Line y, byte i of the page: a pattern the tests recompute.
EXPORT VRBOOL ReadScan(uint8_t* status, uint8_t* buffer, uint32_t size, uint32_t* count) {
    g_control.lastReadSize = size;
    // The line counter does not advance on a failure, so reading again fails at the same line. The
    // caller's count is left unwritten.
    if (!g_control.scanning || g_control.linesRead == g_control.failReadAtLine) {
        g_control.status = g_control.failStatus;
        *status = g_control.failStatus;
        return false;
    }
    const int y = g_control.linesRead++;
    for (uint32_t i = 0; i < size; ++i)
        buffer[i] = uint8_t(y * 7 + i);
    *count = size;
    *status = 0;
    return true;
}

EXPORT VRBOOL StopScan() {
    record("StopScan");
    g_control.scanning = false;
    return true;
}

EXPORT VRBOOL CancelScan() {
    record("CancelScan");
    g_control.scanning = false;
    return true;
}

// Not recorded in calls, and a successful scan does not reset the code, so it stays until a test
// or another failure changes it.
EXPORT VRBOOL GetScannerStatus(uint8_t* status) {
    *status = g_control.status;
    return true;
}

EXPORT VRBOOL CheckScannerReady(void) { return 1; }
EXPORT VRBOOL FindSnmpAgent(void) { return 1; }
EXPORT VRBOOL FindSnmpAgentCOMM(void) { return 1; }
