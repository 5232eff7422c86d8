// The field formatters: byte limits in UTF-8, the three character modes judged on what an edit
// inserted, the check when editing ends, and the same through real typing into a field.
#include "CustomTextFieldFormatter.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora::faxpane;
using velmora::ui::TextEdit;

namespace {

// The formatter has three separate switches. The tests use at most one at a time, and None leaves
// only the byte limit in force.
enum class Mode { None, Number, Phone, Symbols };

// All three switches are set explicitly, so the result doesn't depend on the defaults of the
// class.
CustomTextFieldFormatter formatter(Mode mode, int maxLength) {
    CustomTextFieldFormatter f;
    f.setMaximumLength(maxLength);
    f.setNumberOnly(mode == Mode::Number);
    f.setPhoneNumber(mode == Mode::Phone);
    f.setNameAlpha(mode == Mode::Symbols);
    return f;
}

struct EditCase {
    // GoogleTest finds this function by the argument's type and prints a failing case by its name
    // instead of dumping its bytes.
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Mode mode;
    int max;
    QString oldText;
    QString proposed;
    bool accepted;
};

// Ten of these take 30 bytes and fit a limit of 32, while eleven take 33 and don't. Cases built
// from it fail if characters are counted instead of bytes.
const QString k3 = QString::fromUtf8("\xE6\x97\xA5"); // one character, three UTF-8 bytes

class Typing : public ::testing::TestWithParam<EditCase> {};

TEST_P(Typing, JudgesTheEdit) {
    const EditCase& c = GetParam();
    const CustomTextFieldFormatter f = formatter(c.mode, c.max);
    // The caret the field reports is deliberately wrong: the inserted range comes from the texts.
    const TextEdit edit{c.oldText, 0, 0, c.proposed, 0};
    EXPECT_EQ(f.isPartialStringValid(edit), c.accepted);
}

// Only inserted characters are judged: "1x3" to "123" inserts just "2" and passes, and a deletion
// inserts nothing. The byte limit, however, counts the whole proposed text. Digits mean ASCII
// digits, so Arabic-Indic and full-width ones are refused.
INSTANTIATE_TEST_SUITE_P(
    Formatter, Typing,
    ::testing::Values(
        EditCase{"name_32_ascii", Mode::None, 32, QString(31, 'a'), QString(32, 'a'), true},
        EditCase{"name_33rd_ascii", Mode::None, 32, QString(32, 'a'), QString(33, 'a'), false},
        EditCase{"name_10_three_byte", Mode::None, 32, k3.repeated(9), k3.repeated(10), true},
        EditCase{"name_11th_three_byte", Mode::None, 32, k3.repeated(10), k3.repeated(11), false},
        EditCase{"phone_dash", Mode::Phone, 50, "12", "12-", true},
        EditCase{"phone_letter", Mode::Phone, 50, "12", "1a2", false},
        EditCase{"phone_symbols_pasted", Mode::Phone, 50, "", "*1#2:3-", true},
        EditCase{"phone_51_bytes", Mode::Phone, 50, QString(50, '1'), QString(51, '1'), false},
        EditCase{"password_paste_five", Mode::Number, 4, "", "12345", false},
        EditCase{"password_four", Mode::Number, 4, "123", "1234", true},
        EditCase{"password_arabic_indic_digit", Mode::Number, 4, "1", QString::fromUtf8("1\xD9\xA3"), false},
        EditCase{"password_fullwidth_digit", Mode::Number, 4, "", QString::fromUtf8("\xEF\xBC\x91"), false},
        EditCase{"password_delete", Mode::Number, 4, "12", "1", true},
        EditCase{"password_replace_middle", Mode::Number, 4, "1x3", "123", true},
        EditCase{"symbols_ascii", Mode::Symbols, 32, "ab", "ab~", true},
        EditCase{"symbols_latin1", Mode::Symbols, 32, "ab", QString::fromUtf8("ab\xC3\xA9"), false},
        EditCase{"regression_caret_before_insert", Mode::Phone, 50, "555", "5a55", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The inserted part is what remains of the new text after the common start and the common end are
// taken off. For "aa" to "aaa" the start already uses up both old letters, so the end must not
// match them again, and one "a" is left.
TEST(Formatter, InsertedCharactersComeFromComparingTheTexts) {
    struct Case {
        QString oldText, newText, inserted;
    } cases[] = {
        {"abc", "abXc", "X"}, {"abc", "aXYc", "XY"}, {"aa", "aaa", "a"}, {"abc", "ab", ""}, {"", "12", "12"},
        {"abc", "xyz", "xyz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insertedCharacters(c.oldText, c.newText), c.inserted) << c.oldText.toStdString();
}

TEST(Formatter, EndOfEditingChecksTheWholeTextWithoutALimit) {
    // Six characters pass under a limit of 2, because the check at the end of editing looks only
    // at which characters are used.
    EXPECT_TRUE(formatter(Mode::Phone, 2).getObjectValue("12-*#:"));
    EXPECT_FALSE(formatter(Mode::Phone, 50).getObjectValue("12a"));
    EXPECT_FALSE(formatter(Mode::Number, 50).getObjectValue("1-"));
    EXPECT_TRUE(formatter(Mode::None, 1).getObjectValue(QString::fromUtf8("\xC3\xA9\xC3\xA9")));
    // An empty text uses no character outside the table, so it passes even when the table is empty
    // too.
    EXPECT_TRUE(IsUsedFromStringTable("", ""));
    EXPECT_FALSE(IsUsedFromStringTable(QString::fromUtf8("\xD9\xA3"), kDigits));
}

// Text the program put in bypasses the typing check; ending the edit must still check it:
// Return goes no further than the field and leaving it by Tab brings the focus back, until
// the text is corrected.
TEST(Formatter, TextSetByTheProgramIsCheckedWhenEditingEnds) {
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    auto* other = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    layout->addWidget(other);
    layout->addWidget(ok);
    // Return in a line edit triggers the dialog's default button, so okPressed counts the Returns
    // that got past the field.
    ok->setDefault(true);
    int okPressed = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++okPressed; });
    auto f = CustomTextFieldFormatter::attach(field, 50);
    f->setPhoneNumber(true);
    dialog.show();
    dialog.activateWindow();
    // Focus is only given within an active window, so without this wait the hasFocus() checks
    // below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    // The blank isn't among the phone characters. setText() still puts it in, since only edits
    // made by the user go through the typing check.
    field->setText("03 1234");
    EXPECT_EQ(field->text(), "03 1234");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(okPressed, 0) << "Return with a refused text ends nothing";
    EXPECT_EQ(field->selectedText(), "03 1234");
    QTest::keyClick(field, Qt::Key_Tab);
    // The focus may come back only once the event loop runs, so the check polls for up to two
    // seconds instead of looking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000)) << "the focus comes back";

    // Corrected, the same keys go on as usual.
    field->setText("03-1234");
    QTest::keyClick(field, Qt::Key_Tab);
    // This gives a focus that is wrongly sent back the time to arrive. Checked at once, the next
    // line could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(other->hasFocus());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(okPressed, 1);

    // A field without a character mode takes anything.
    CustomTextFieldFormatter::attach(other, 32);
    other->setText(QString::fromUtf8("caf\xC3\xA9 #1"));
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(okPressed, 2);
}

TEST(Formatter, TruncationCutsWholeCharactersFromTheEnd) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, two UTF-16 units
    EXPECT_EQ(truncateToUtf8Bytes(QString(40, 'x'), 32), QString(32, 'x'));
    EXPECT_EQ(truncateToUtf8Bytes(k3.repeated(11), 32), k3.repeated(10));
    // The text has 2 + 4 = 6 bytes, one more than allowed. The emoji goes as a whole, leaving 2
    // bytes, because cutting inside it would leave half a surrogate pair.
    EXPECT_EQ(truncateToUtf8Bytes("ab" + emoji, 5), "ab");
    // 31 + 4 = 35 bytes is over 32, so the result is 31 bytes long: the limit is an upper bound
    // and needn't be reached.
    EXPECT_EQ(utf8Length(truncateToUtf8Bytes(QString(31, 'x') + emoji, 32)), 31);
}

TEST(Formatter, PhoneFieldEnablesItsButtonWhileItHoldsText) {
    QLineEdit field;
    QPushButton add;
    // The button starts disabled, so finding it enabled later proves that the typing did it.
    add.setEnabled(false);
    auto f = CustomTextFieldFormatter::attach(&field, 50);
    f->setPhoneNumber(true);
    f->setTF(0, &add);
    QTest::keyClicks(&field, "5a-");
    EXPECT_EQ(field.text(), "5-") << "the letter is refused, the rest typed";
    EXPECT_TRUE(add.isEnabled());
    // Two characters are in the field, "5-", so it takes two Backspaces to empty it and disable
    // the button again.
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "");
    EXPECT_FALSE(add.isEnabled());
}

TEST(Formatter, TypedNameStopsAtItsByteLimit) {
    QLineEdit field;
    CustomTextFieldFormatter::attach(&field, 32);
    // Typed key by key, each key bringing one character that is not on the keyboard map.
    for (int i = 0; i < 12; ++i) {
        // The key code is 0 and the character travels in the event's text, which is what the line
        // edit inserts. Twelve presses would make 36 bytes, and the last two are refused.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, k3);
        QApplication::sendEvent(&field, &press);
    }
    EXPECT_EQ(field.text(), k3.repeated(10));
}

} // namespace
