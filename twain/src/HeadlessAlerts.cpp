// Scanner messages without a window.
#include "twain/HeadlessAlerts.h"

#include "scanner/ScanUtilities.h"

// The match is exact, so keys keep the spelling the scanner code uses. A key not listed gives
// TWCC_OPERATIONERROR, so an alert always yields a failing condition.
TW_UINT16 HeadlessAlertSink::conditionForKey(const std::string& key) {
    if (key == "PAPER_JAM")
        return TWCC_PAPERJAM;
    if (key == "OUT_OF_MEMERY")
        return TWCC_LOWMEMORY;
    if (key == "POWER_OFF" || key == "POWER_OFF_NOIP" || key == "OPEN_DEVICE_FAIL" || key == "NET_INTRP" ||
        key == "USB_INTRP" || key == "TIMEOUT")
        return TWCC_CHECKDEVICEONLINE;
    if (key == "MFP_IN_USE" || key == "SCANNER_IN_USE" || key == "ACCESS_ERROR")
        return TWCC_DENIED;
    return TWCC_OPERATIONERROR;
}

void HeadlessAlertSink::showCaution(const std::string& title, const std::string& message) {
    // Works from the key that the localize hook noted just before, since the translated message no
    // longer tells which one it was.
    m_condition = conditionForKey(m_lastKey);
    m_lastText = message;
    velmora::scanner::DS_LogText("%s: %s\n", title.c_str(), message.c_str());
}

// Built on first use, so it is ready even while other files' globals are still being set up.
HeadlessAlertSink& headlessAlertSink() {
    static HeadlessAlertSink sink;
    return sink;
}
