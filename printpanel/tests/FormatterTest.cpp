// The density formatter, keystroke by keystroke, and the version tests.
#include "DensityFormatter.h"

#include "pde/PrintingManager.h"

#include <gtest/gtest.h>

using velmora::printpane::CustomTextFieldFormatterPrinter;
using velmora::ui::TextEdit;

namespace {

// Typing `typed` over the whole of `old` (an empty old text types into an empty field).
TextEdit typing(const QString& old, int selectionStart, int selectionLength, const QString& proposed, int caret) {
    // The selection is the part of the old text being replaced. The proposed string is the whole
    // text after the edit, and the caret is its position in that text.
    return TextEdit{old, selectionStart, selectionLength, proposed, caret};
}

// The name is printed when a case fails, so a wrong verdict can be traced to its row.
struct EditCase {
    const char* name;
    TextEdit edit;
    bool accepted;
};

// Two characters leave room for a sign and one digit, which is all that -3 to 3 needs.
CustomTextFieldFormatterPrinter densityFormatter() {
    CustomTextFieldFormatterPrinter formatter;
    formatter.setMaximumLength(2);
    formatter.setCBNumber(true);
    return formatter;
}

} // namespace

TEST(DensityFormatter, JudgesEachEdit) {
    const EditCase cases[] = {
        {"three", typing("", 0, 0, "3", 1), true},
        {"minusThree", typing("-", 1, 0, "-3", 2), true},
        {"zero", typing("", 0, 0, "0", 1), true},
        {"signAlone", typing("", 0, 0, "-", 1), true},
        {"twoSigns", typing("-", 1, 0, "--", 2), false},
        {"valueAboveThree", typing("3", 1, 0, "33", 2), false},
        {"four", typing("", 0, 0, "4", 1), false},
        {"minusFour", typing("-", 1, 0, "-4", 2), false},
        {"thirdCharacter", typing("-2", 2, 0, "-21", 3), false},
        {"signAfterDigit", typing("3", 1, 0, "3-", 2), true},
        {"letter", typing("", 0, 0, "a", 1), false},
        {"replaceSelection", typing("2", 0, 1, "1", 1), true},
        {"deleteLeavesValue", typing("-2", 2, 0, "-", 1), true},
        {"deleteEverything", typing("-2", 0, 2, "", 0), true},
        {"pastedValueTooLarge", typing("", 0, 0, "12", 2), false},
    };
    // Length and value are separate limits: 33 fits in two characters but is above 3, while -21 is
    // already too long. An unfinished text such as a lone sign must pass, or no negative value
    // could be typed.
    const auto formatter = densityFormatter();
    for (const auto& c : cases)
        EXPECT_EQ(formatter.isPartialStringValid(c.edit), c.accepted) << c.name;
}

TEST(DensityFormatter, OtherModesInTheirOrder) {
    CustomTextFieldFormatterPrinter digits;
    digits.setMaximumLength(3);
    digits.setNumberOnly(true);
    digits.setCBNumber(true); // digits-only decides first
    // 129 would be far out of range for a density, and the density mode accepts a sign after a
    // digit, as in 3-. The two verdicts here therefore come from the digits-only rule.
    EXPECT_TRUE(digits.isPartialStringValid(typing("12", 2, 0, "129", 3)));
    EXPECT_FALSE(digits.isPartialStringValid(typing("12", 2, 0, "12-", 3)));
    EXPECT_FALSE(digits.isPartialStringValid(typing("123", 3, 0, "1234", 4)));
    // Only the typed part is looked at: a non-digit already there stays.
    EXPECT_TRUE(digits.isPartialStringValid(typing("a", 1, 0, "a1", 2)));

    CustomTextFieldFormatterPrinter ascii;
    ascii.setNameAlpha(true);
    EXPECT_TRUE(ascii.isPartialStringValid(typing("ab", 2, 0, "", 0)));
    EXPECT_TRUE(ascii.isPartialStringValid(typing("ab", 2, 0, "ab~", 3)));
    // The two bytes C3 A9 decode to one character outside ASCII, so the caret stands at 3, counted
    // in characters and not in bytes.
    EXPECT_FALSE(ascii.isPartialStringValid(typing("ab", 2, 0, QString::fromUtf8("ab\xC3\xA9"), 3)));

    CustomTextFieldFormatterPrinter plain;
    // With no mode set, the length is the only limit: one letter passes and a second is refused.
    plain.setMaximumLength(1);
    EXPECT_TRUE(plain.isPartialStringValid(typing("", 0, 0, "x", 1)));
    EXPECT_FALSE(plain.isPartialStringValid(typing("x", 1, 0, "xy", 2)));
}

TEST(SystemVersion, TheAnsweredVersionDecidesAndIsAskedOnce) {
    using velmora::printpane::forgetSystemVersionAnswers;
    using velmora::printpane::RunningOn105OrLater;
    using velmora::printpane::RunningOn106OrLater;
    // 11.0.0 and 9.9.9 show that the major number is compared first: a minor of 0 is late enough
    // after 10, and a minor of 9 is not enough before it.
    struct Case {
        int major, minor, bugFix;
        bool is105, is106;
    } cases[] = {{10, 4, 11, false, false}, {10, 5, 0, true, false}, {10, 6, 8, true, true},
                 {10, 9, 0, true, true},    {11, 0, 0, true, true},  {9, 9, 9, false, false}};
    for (const Case& c : cases) {
        velmora::pde::setGestaltSystemVersion(c.major, c.minor, c.bugFix);
        // Without this, each case would get the answers kept from the one before.
        forgetSystemVersionAnswers();
        EXPECT_EQ(RunningOn105OrLater(), c.is105) << c.major << "." << c.minor << "." << c.bugFix;
        EXPECT_EQ(RunningOn106OrLater(), c.is106) << c.major << "." << c.minor << "." << c.bugFix;
        // Asked once: the answer stays whatever the system says later.
        velmora::pde::setGestaltSystemVersion(10, c.is105 ? 4 : 9, 0);
        // The version was just moved across the 10.5 line, down to 10.4 after a yes and up to 10.9
        // after a no, so a fresh query would give the opposite answer.
        EXPECT_EQ(RunningOn105OrLater(), c.is105);
    }
    // The dialog host itself is a current system.
    velmora::pde::setGestaltSystemVersion(10, 9, 0);
    // The last case, 9.9.9, left a no behind that later tests would otherwise inherit.
    forgetSystemVersionAnswers();
    EXPECT_TRUE(RunningOn105OrLater());
    EXPECT_TRUE(RunningOn106OrLater());
}
