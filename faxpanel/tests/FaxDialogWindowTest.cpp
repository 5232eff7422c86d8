// The recipient dialog under a window manager, driven with real X input: a PC-fax book folder
// chosen through the real open panel, and the recipient list's columns within its view.
#include "FaxDlg.h"
#include "WindowDriver.h"

#include "support/RecordingHost.h"

#include "ui/Panels.h"
#include "xdisplay/XDisplay.h"

#include <testsupport/TempDir.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;
using namespace velmora::faxpane;
using namespace velmora::testing;

namespace {

// Each test gets its own dialog, already shown and focused, over a book folder that starts empty.
// The lookup factory is installed outside the fixture but points back into it, which makes the
// order in TearDown matter.
class FaxDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the Qt presenter a folder choice opens a real QFileDialog, which a test can then
        // operate.
        ui::setPanelPresenter(std::make_shared<ui::QtPanelPresenter>());
        // A lookup is installed, so the address-book button is on; a folder choice never runs it.
        setRecipientLookupFactory([this](const Bundle&) {
            // Counting the call and returning null opens no window, yet an unexpected lookup still
            // shows up in the counter.
            ++lookups;
            return std::unique_ptr<RecipientLookup>();
        });
        dialog = std::make_unique<FaxDlg>(*Bundle::withPath(faxtest::stagedFaxpaneBundle()));
        dialog->setAddressBookBackupPath(books.path());
        ASSERT_NE(dialog->window(), nullptr);
        dialog->window()->show();
        // Real X clicks depend on the window being up and active, so the body must not start
        // before the window manager has activated it. A failed ASSERT here skips the test body,
        // but TearDown still runs.
        ASSERT_TRUE(waitFor([&] { return activeTopLevel() == dialog->window(); })) << "the window manager never focused it";
        settle();
    }
    void TearDown() override {
        // The dialog goes first, then the factory. The factory's lambda holds this fixture's
        // address, so leaving it installed would let a later dialog call into a destroyed object.
        dialog.reset();
        setRecipientLookupFactory(nullptr);
    }
    // Finds a child by object name and type together; the result is null when either differs, so a
    // renamed widget fails in the test that uses it.
    template <typename T>
    T* widget(const char* name) {
        return dialog->window()->findChild<T*>(name);
    }
    std::vector<std::string> bookItems() const {
        std::vector<std::string> items;
        auto* popUp = dialog->window()->findChild<QComboBox*>("myAddrBookFilePopUp");
        for (int i = 0; i < popUp->count(); ++i)
            items.push_back(popUp->itemText(i).toStdString());
        return items;
    }

    // Declared before the dialog, because members are destroyed in reverse order and the folder
    // has to outlive the dialog that points at it.
    TempDir books{"faxdlg-window-"};
    std::unique_ptr<FaxDlg> dialog;
    int lookups = 0;
};

} // namespace

TEST_F(FaxDialogWindowTest, ABookFolderWithoutBooksIsChosenThroughTheRealOpenPanel) {
    std::filesystem::create_directory(books / "Office");
    auto* popUp = widget<QComboBox>("myAddrBookFilePopUp");
    // The empty folder leaves the browse entry selected, and that is what makes the button click
    // below ask for a folder.
    ASSERT_EQ(popUp->currentText().toStdString(), "[Browse...]");
    // The panel's handler is registered before the click, since the click is what brings the panel
    // up.
    uitest::whenOpenPanelShows([](QFileDialog& panel) { uitest::selectInPanelAndOpen(panel, "Office"); });
    xClick(widget<QPushButton>("lookupAddrBookButton"));
    // Appending an empty component gives the path a trailing separator. Paths compare component by
    // component, so "Office" without that separator would not match.
    ASSERT_TRUE(waitFor([&] { return dialog->addressBookBackupPath() == books / "Office" / ""; }))
        << dialog->addressBookBackupPath();
    // The new folder's list: no book yet, so the one a later Add to book makes; Browse stays on.
    EXPECT_EQ(bookItems(), (std::vector<std::string>{"Default.dma", "[Browse...]"}));
    EXPECT_EQ(popUp->currentText().toStdString(), "[Browse...]");
    EXPECT_EQ(lookups, 0) << "a folder choice opens no lookup";
    EXPECT_FALSE(widget<QPushButton>("addToAddrBookButton")->isEnabled());
}

TEST_F(FaxDialogWindowTest, RecipientListColumnsStayWithinTheView) {
    auto* table = widget<QTableView>("recipentTableView");
    ASSERT_TRUE(table);
    for (int i = 0; i < 3; ++i) {
        widget<QLineEdit>("senderNameTextField")->setText(QString("Recipient with a long name %1").arg(i));
        // Forty digits, next to a long name, give both columns text that could push them past the
        // view.
        widget<QLineEdit>("phoneNumberTextField")->setText("0123456789012345678901234567890123456789");
        dialog->addBtnClick(FaxDlg::Sender::AddButton);
    }
    settle();
    QHeaderView* header = table->horizontalHeader();
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << "no sideways scrolling";
    // The header's length is the sum of its column widths, so this bounds both columns together.
    EXPECT_LE(header->length(), table->viewport()->width());
    // Each column must also keep more than a third of the view: with a 600 pixel viewport, more
    // than 200 each. Otherwise one column squeezed to nothing would satisfy the bound above.
    EXPECT_GT(header->sectionSize(0), table->viewport()->width() / 3);
    EXPECT_GT(header->sectionSize(1), table->viewport()->width() / 3);
    // And after the window grows.
    dialog->window()->resize(dialog->window()->width() + 200, dialog->window()->height());
    // Equality is asked for here, so the columns must take up the added width, not merely fit. The
    // resize takes effect through later events, hence the wait.
    ASSERT_TRUE(waitFor([&] { return header->length() == table->viewport()->width(); }));
    const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    const auto out = std::filesystem::path(folder ? folder : std::filesystem::temp_directory_path().string()) / "faxdlg-recipients.png";
    EXPECT_TRUE(dialog->window()->grab().save(QString::fromStdString(out.string())));
}
