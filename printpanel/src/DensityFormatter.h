// The density fields' formatter of the colour balance dialog, and the system version tests.
#pragma once

#include "ui/TextFormatter.h"

#include <cstdint>
#include <limits>

namespace velmora::printpane {

// Refuses, keystroke by keystroke, an edit that would leave text the field cannot hold. The
// modes are tried in the order digits-only, density, plain ASCII; the first one set decides.
class CustomTextFieldFormatterPrinter : public ui::TextFormatter {
public:
    void setMaximumLength(std::int32_t length) { maxLength = length; }
    std::int32_t maximumLength() const { return maxLength; }
    void setNumberOnly(bool on) { bNumOnly = on; }
    bool bNumberOnly() const { return bNumOnly; }
    // A density: "-3" to "3".
    void setCBNumber(bool on) { bCBNum = on; }
    bool bCBNumber() const { return bCBNum; }
    void setNameAlpha(bool on) { bAlphaOnly = on; }

    bool isPartialStringValid(const ui::TextEdit& edit) const override;

private:
    std::int32_t maxLength = std::numeric_limits<std::int32_t>::max();
    bool bNumOnly = false;
    bool bCBNum = false;
    bool bAlphaOnly = false;
};

// The leading sign and digits of `text` as a number (0 when there are none), as a text
// field's integer value reads it.
int integerValueOfText(const QString& text);

// Asked of the system once per process, then remembered: 10.5 (10.6) or later.
bool RunningOn105OrLater();
bool RunningOn106OrLater();
// Tests: the next calls ask the system again (after pde::setGestaltSystemVersion).
void forgetSystemVersionAnswers();

} // namespace velmora::printpane
