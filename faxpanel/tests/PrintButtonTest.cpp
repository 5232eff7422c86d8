// The button that calls a stored target's action: a press reaches the target, and a button
// without a target does nothing.
#include "NSPrintButton.h"

#include <QTest>

#include <gtest/gtest.h>

using velmora::faxpane::NSPrintButton;

namespace {

struct Controller {
    int printed = 0;
    int other = 0;
    void print() { ++printed; }
    void somethingElse() { ++other; }
};

} // namespace

TEST(PrintButton, APressSendsTheStoredActionToTheStoredTarget) {
    NSPrintButton button;
    button.click(); // nothing stored yet: nothing happens
    Controller first, second;
    button.SetOriginTarget(&first, &Controller::print);
    EXPECT_EQ(button.originalTarget(), &first);
    button.click();
    button.DoPrint();
    EXPECT_EQ(first.printed, 2);
    button.SetOriginTarget(&second, &Controller::somethingElse);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(first.printed, 2);
    EXPECT_EQ(second.other, 1);
    button.SetOriginTarget<Controller>(nullptr, nullptr);
    button.click();
    EXPECT_EQ(second.other, 1);
}
