// The scanner messages of a source without window: each shown message becomes a TWAIN
// condition for the host and a line in the debug log, never a dialog.
#pragma once

#include "scanner/DeviceLayerHooks.h"

#include "twaindsm/twain.h"

#include <string>

class HeadlessAlertSink : public velmora::scanner::MessageSink {
public:
    // The operator looks the message key up just before it shows the message; the key tells
    // which status it was.
    void noteKey(const std::string& key) { m_lastKey = key; }
    void showCaution(const std::string& title, const std::string& message) override;

    // The condition of the message shown since the last clear(), or 0.
    TW_UINT16 pendingCondition() const { return m_condition; }
    const std::string& lastText() const { return m_lastText; }
    void clear() { m_condition = 0; }

    // The TWAIN condition a scanner status message key stands for.
    static TW_UINT16 conditionForKey(const std::string& key);

private:
    std::string m_lastKey;
    std::string m_lastText;
    TW_UINT16 m_condition = 0;
};

HeadlessAlertSink& headlessAlertSink();
