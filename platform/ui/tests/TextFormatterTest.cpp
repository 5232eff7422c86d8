// Formatters judge real typing in a line edit with the old and proposed text and selection.
#include "ui/TextFormatter.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace velmora::ui;

// Records what it was asked and refuses any edit bringing in a non-digit.
class DigitsOnly : public TextFormatter {
public:
    // Keeps the edit before judging it, so a refused edit can be inspected too. Empty inserted
    // text counts as digits, which lets deletions pass.
    bool isPartialStringValid(const TextEdit& edit) const override {
        last = edit;
        return isAsciiDigits(edit.insertedText());
    }
    // Mutable because the overridden check is const.
    mutable TextEdit last;
};

TEST(TextFormatter, SeesOldSelectionAndInsertedText) {
    QLineEdit field;
    // Shared with the binding, so the test can read the last edit after each key.
    auto formatter = std::make_shared<DigitsOnly>();
    FormatterBinding::attach(&field, formatter);
    field.setText("21");
    // setText leaves the cursor at the end, so the 8 is appended.
    QTest::keyClicks(&field, "8");
    EXPECT_EQ(field.text(), "218");
    EXPECT_EQ(formatter->last.oldText, "21");
    EXPECT_EQ(formatter->last.insertedText(), "8");

    QTest::keyClicks(&field, "x");
    EXPECT_EQ(field.text(), "218") << "a letter is refused";

    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "21") << "a deletion inserts nothing and passes";
    EXPECT_TRUE(formatter->last.insertedText().isEmpty());

    field.selectAll();
    QTest::keyClicks(&field, "8");
    EXPECT_EQ(formatter->last.oldText, "21");
    EXPECT_EQ(formatter->last.oldSelectionStart, 0);
    EXPECT_EQ(formatter->last.oldSelectionLength, 2);
    EXPECT_EQ(formatter->last.insertedText(), "8");
    QTest::keyClicks(&field, "0");
    EXPECT_EQ(field.text(), "80") << "replacing a selection by digits passes";
    // The 8 replaced the whole selection, leaving the cursor at 1 with nothing selected. The start
    // of an empty selection is thus the cursor position.
    EXPECT_EQ(formatter->last.oldSelectionStart, 1);
}

struct CharCase {
    const char* name;
    QString text;
    bool digits;
    bool phone;
};

// Phone text takes the digits and also the symbols in "12*#:-3", but neither a plus nor a blank.
class AsciiChecks : public ::testing::TestWithParam<CharCase> {};

TEST_P(AsciiChecks, OnlyPlainAsciiCounts) {
    EXPECT_EQ(isAsciiDigits(GetParam().text), GetParam().digits);
    EXPECT_EQ(isAsciiPhoneText(GetParam().text), GetParam().phone);
}

// The Arabic-Indic and fullwidth digits are digits to Unicode, so a check built on QChar::isDigit
// would let them through. Empty text passes both checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiChecks,
    ::testing::Values(CharCase{"Empty", "", true, true}, CharCase{"Digits", "0123456789", true, true},
                      CharCase{"DialSymbols", "12*#:-3", false, true},
                      CharCase{"ArabicIndicDigit", QString::fromUtf8("\u0663"), false, false},
                      CharCase{"FullwidthDigit", QString::fromUtf8("\uFF11"), false, false},
                      CharCase{"Plus", "+49", false, false}, CharCase{"Blank", "1 2", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
