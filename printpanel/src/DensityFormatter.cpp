// Density formatter and system version tests.
#include "DensityFormatter.h"

#include <optional>

#include "pde/PrintingManager.h"

#include <climits>

namespace velmora::printpane {

// Reading stops at the first character that is not a digit, so "2x" gives 2 and a lone "-" gives
// 0.
int integerValueOfText(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    // Capping at INT_MAX on each step keeps the next multiplication by ten within long long,
    // however many digits follow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i].unicode() - '0'), INT_MAX);
    return int(negative ? -value : value);
}

bool CustomTextFieldFormatterPrinter::isPartialStringValid(const ui::TextEdit& edit) const {
    const QString& proposed = edit.proposedText;
    if (proposed.size() > maxLength)
        return false;
    const QString typed = edit.insertedText();
    if (bNumOnly) {
        for (QChar c : typed)
            if (c < '0' || c > '9')
                return false;
        return true;
    }
    if (bCBNum) {
        for (QChar c : typed)
            if (!QStringLiteral("0123-").contains(c))
                return false;
        // The whole text must be in range as well as each typed character: "-" reads as 0 and
        // passes, so a minus can be typed first, while "33" is refused.
        const int value = integerValueOfText(proposed);
        if (value < -3 || value > 3)
            return false;
        // "--" also reads as 0, so the range test alone would let it through.
        return proposed != QStringLiteral("--");
    }
    if (bAlphaOnly) {
        for (QChar c : proposed)
            if (c.unicode() > 126)
                return false;
    }
    return true;
}

namespace {
bool versionAbove(std::int32_t minorLimit) {
    std::int32_t major = 10, minor = 4, bugFix = 0;
    // A failed selector leaves the value it started from: such a system counts as 10.4.
    pde::Gestalt(pde::fourCharCode("sys1"), &major);
    pde::Gestalt(pde::fourCharCode("sys2"), &minor);
    pde::Gestalt(pde::fourCharCode("sys3"), &bugFix);
    // The major number is compared first: 11.0 is above 10.4 although its minor number is lower.
    return major > 10 || (major == 10 && minor > minorLimit);
}

// Each answer is asked for once: after 10.4 (minor limit 4) and after 10.5 (5).
std::optional<bool> g_versionAbove[2];

bool rememberedVersionAbove(int minorLimit) {
    // The limit picks the slot, 4 the first and 5 the second; another limit would index outside
    // the array.
    std::optional<bool>& answer = g_versionAbove[size_t(minorLimit - 4)];
    if (!answer)
        answer = versionAbove(minorLimit);
    return *answer;
}
} // namespace

bool RunningOn105OrLater() { return rememberedVersionAbove(4); }

bool RunningOn106OrLater() { return rememberedVersionAbove(5); }

void forgetSystemVersionAnswers() {
    for (auto& answer : g_versionAbove)
        answer.reset();
}

} // namespace velmora::printpane
