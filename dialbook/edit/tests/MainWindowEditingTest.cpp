// The editing commands through the main window: entry dialogs, copy and paste between the
// books, the file commands' validation and the PC-fax book name in the status line.
#include "DialbookFixture.h"

#include "edit/MainWindowEditing.h"
#include "ui/Pasteboard.h"

#include <QLabel>

namespace velmora::dialbook::test {
namespace {

// Runs the real main window offline against an in-memory pasteboard, so the tests neither read nor
// change the system clipboard. The pasteboard is installed before the window exists, and
// attachEditing() then connects the editing commands that the tests trigger through their
// selectors.
class EditingWindow : public DialbookTest {
protected:
    void SetUp() override {
        DialbookTest::SetUp();
        board = std::make_shared<ui::MemoryPasteboard>();
        ui::setPasteboard(board);
        bOffline_ = true;
        window = std::make_unique<MainWindowController>(*m_context, "MainWindow", "", "");
        edit::attachEditing(*window);
        ASSERT_NE(window->window(), nullptr);
    }
    // Reverse order of SetUp(): the window goes first, while the pasteboard and the context it was
    // built from still exist.
    void TearDown() override {
        window.reset();
        ui::setPasteboard(nullptr);
        DialbookTest::TearDown();
    }
    std::shared_ptr<ui::MemoryPasteboard> board;
    std::unique_ptr<MainWindowController> window;
};

TEST_F(EditingWindow, NewPCFaxEntryThroughItsDialogThenCopiedIntoThePCBookAgain) {
    // Registered before the command, because newRecordByTag() does not return until the modal
    // dialog is closed, and this callback is what closes it.
    onNextModal("LocalPersonalAddress", [](ui::WindowController& c) {
        c.outlet<QLineEdit>("nameTextField")->setText("Ann");
        c.outlet<QLineEdit>("phoneNumberTextField")->setText("123");
        QTest::mouseClick(c.outlet<QPushButton>("doneButton"), Qt::LeftButton);
    });
    selectNode(*window, 240);
    window->newRecordByTag(5);
    ASSERT_EQ(window->addressBookManager().localFaxEntriesDict().size(), 1u) << "the window adds the dialog's entry";
    EXPECT_EQ(column(*window, "Name"), std::vector<std::string>{"Ann"});

    // Without this the paste could join the undo group of the New command, and the undo below
    // would take back both entries instead of leaving one.
    window->undoManager().closeImplicitGroup(); // the event of the New command ends
    window->tableView()->selectRows({0});
    QAction* copy = window->actionForSelector("copy:");
    ASSERT_TRUE(copy);
    copy->trigger();
    EXPECT_TRUE(board->hasType(edit::AddressBookPBoardType));
    EXPECT_EQ(window->validateUserInterfaceItem("paste:", 0), std::optional<bool>(true));
    window->actionForSelector("paste:")->trigger();
    EXPECT_EQ(window->addressBookManager().localFaxEntriesDict().size(), 2u);
    ASSERT_TRUE(window->undoManager().undo());
    EXPECT_EQ(window->addressBookManager().localFaxEntriesDict().size(), 1u);
}

// Regression: Edit > Cut was enabled and did nothing.
TEST_F(EditingWindow, CutCopiesThenDeletesAndOneUndoBringsTheRowsBack) {
    auto& manager = window->addressBookManager();
    for (std::uint16_t id = 1; id <= 3; ++id) {
        auto pc = ab::BaseEntry::createEntry(ab::CatalogLocalPersonal);
        pc->setIdentifier(id);
        pc->setObject(ab::Text("030" + std::to_string(id)), "Phone Number");
        ASSERT_TRUE(manager.addAddressEntry(pc));
    }
    selectNode(*window, 240);
    // Rows 0 and 2 are not adjacent, so a cut that handled only one contiguous range would leave
    // two entries instead of one.
    window->tableView()->selectRows({0, 2});
    QAction* cut = window->actionForSelector("cut:");
    ASSERT_TRUE(cut);
    EXPECT_EQ(window->validateUserInterfaceItem("cut:", 0), std::optional<bool>(true));
    cut->trigger();
    EXPECT_TRUE(alertMessages().empty()) << "no delete question: Undo is the way back";
    EXPECT_EQ(manager.localFaxEntriesDict().size(), 1u);
    EXPECT_EQ(window->tableView()->numberOfRows(), 1);
    auto data = board->data(edit::AddressBookPBoardType);
    ASSERT_TRUE(data);
    // Byte 4 of the header counts the PC-fax persons.
    EXPECT_EQ((*data)[4], 2) << "both cut entries are on the pasteboard";
    // Ends the cut's own group, so that one undo() restores both entries and the count goes from 1
    // back to 3.
    window->undoManager().closeImplicitGroup();
    ASSERT_TRUE(window->undoManager().undo());
    EXPECT_EQ(manager.localFaxEntriesDict().size(), 3u);
}

// Looks for the book's file name anywhere in the line, so the wording around it may change without
// breaking the test.
TEST_F(EditingWindow, StatusLineNamesTheCurrentPCFaxBook) {
    selectNode(*window, 240);
    window->updateCurrentInfo();
    EXPECT_NE(window->statusTextField()->text().toStdString().find("default.dma"), std::string::npos)
        << window->statusTextField()->text().toStdString();
}

// Validation has three outcomes: true, false, and no value when it gives no verdict. Offline,
// backup: is explicitly refused, whereas import: gets no verdict here.
TEST_F(EditingWindow, OfflineTheBackupAndRestoreStayDisabled) {
    EXPECT_EQ(window->validateUserInterfaceItem("backup:", 0), std::optional<bool>(false));
    EXPECT_EQ(window->validateUserInterfaceItem("import:", 0), std::nullopt);
}

} // namespace
} // namespace velmora::dialbook::test
