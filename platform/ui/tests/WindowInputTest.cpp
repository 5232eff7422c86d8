// Tables and the open panel driven with real X input under a window manager: the Delete key
// of a table bound to its rows' controller, and folders chosen in the open panel.
#include "WindowDriver.h"

#include "ui/Beep.h"
#include "ui/Panels.h"
#include "ui/TableView.h"
#include "ui/WindowController.h"

#include "xdisplay/XDisplay.h"

#include <testsupport/TempDir.h>

#include <QHeaderView>
#include <QDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QKeyEvent>
#include <QTableView>

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Rows a table shows and a controller that removes them, as a "content" binding has it.
struct Rows : ui::TableDataSource, ui::ArrayController {
    std::vector<QString> rows{"Ann", "Bo", "Cy", "Di"};
    std::vector<std::vector<int>> removals;
    int numberOfRowsInTableView(const ui::TableView&) const override { return int(rows.size()); }
    QString objectValue(const ui::TableView&, const std::string&, int row) const override { return rows[size_t(row)]; }
    void removeObjectsAtArrangedObjectIndexes(const std::vector<int>& indexes) override {
        removals.push_back(indexes);
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            rows.erase(rows.begin() + *it);
    }
};

class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::setBeepObserver([this] { ++beeps; });
        table = std::make_unique<ui::TableView>(&view, &rows, nullptr);
        table->setColumns({ui::TableColumn{"Name", "Name", 200, Qt::AlignLeft, {}, false}});
        table->setAllowsMultipleSelection(true);
        table->reloadData();
        keyLog.out = &keys;
        view.installEventFilter(&keyLog);
        view.viewport()->installEventFilter(&keyLog);
        view.setMinimumSize(260, 300);
        view.show();
        ASSERT_TRUE(waitFor([&] { return activeTopLevel() == &view; })) << "the window manager never focused it";
        settle();
    }
    void TearDown() override {
        ui::setBeepObserver(nullptr);
        if (HasFailure())
            for (const auto& k : keys)
                std::fprintf(stderr, "key seen: %s\n", k.c_str());
    }
    struct KeyLog : QObject {
        std::vector<std::string>* out;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride)
                out->push_back(std::string(o->metaObject()->className()) + " " + std::to_string(e->type()) + " " +
                               std::to_string(static_cast<QKeyEvent*>(e)->key()));
            if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut || e->type() == QEvent::MouseButtonPress)
                out->push_back(std::string(o->metaObject()->className()) + " " + std::to_string(e->type()));
            return false;
        }
    };
    std::vector<std::string> keys;
    KeyLog keyLog;
    QPoint rowCentre(int row) const {
        return view.viewport()->mapToGlobal(view.visualRect(view.model()->index(row, 0)).center());
    }
    // A click in the empty part below the rows: the table takes the focus, nothing is selected.
    void clickBelowTheRows() {
        const int below = view.visualRect(view.model()->index(view.model()->rowCount() - 1, 0)).bottom() + 10;
        ASSERT_LT(below, view.viewport()->height());
        xClickAt(view.viewport()->mapToGlobal(QPoint(20, below)));
        ASSERT_TRUE(waitFor([&] { return view.hasFocus(); }));
        table->clearSelection();
    }

    QTableView view;
    Rows rows;
    std::unique_ptr<ui::TableView> table;
    int beeps = 0;
};

} // namespace

TEST_F(WindowInputTest, DeleteKeyBeepsWithoutASelectionAndRemovesThroughTheBoundController) {
    // Not bound: a beep without a selection, nothing at all with one.
    clickBelowTheRows();
    xKey("Delete");
    EXPECT_TRUE(waitFor([&] { return beeps == 1; }));
    xClickAt(rowCentre(1));
    ASSERT_TRUE(waitFor([&] { return table->selectedRows() == std::vector<int>{1}; }));
    xKey("Delete");
    settle();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(rows.rows.size(), 4u);

    table->bind("content", &rows, "arrangedObjects");
    EXPECT_EQ(table->tableContentController(), &rows);
    EXPECT_EQ(table->tableContentKey(), "arrangedObjects");
    // Rows 1 and 2 chosen with the mouse and Shift+Down, then the Delete key of either kind.
    xKey("shift+Down");
    ASSERT_TRUE(waitFor([&] { return table->selectedRows() == (std::vector<int>{1, 2}); }));
    xKey("BackSpace");
    ASSERT_TRUE(waitFor([&] { return rows.rows.size() == 2u; }));
    EXPECT_EQ(rows.rows, (std::vector<QString>{"Ann", "Di"}));
    EXPECT_EQ(rows.removals, (std::vector<std::vector<int>>{{1, 2}}));
    EXPECT_EQ(view.model()->rowCount(), 2) << "the table shows what is left";
    // With a modifier it is another key.
    xClickAt(rowCentre(0));
    ASSERT_TRUE(waitFor([&] { return table->selectedRows() == std::vector<int>{0}; }));
    xKey("ctrl+Delete");
    settle();
    EXPECT_EQ(rows.rows.size(), 2u);

    table->unbind("content");
    EXPECT_EQ(table->tableContentController(), nullptr);
    EXPECT_TRUE(table->tableContentKey().empty());
    xKey("Delete");
    settle();
    EXPECT_EQ(rows.rows.size(), 2u) << "unbound, the key removes nothing";
    EXPECT_EQ(beeps, 1);
}

// A panel that allows folders: a folder with no book yet can be chosen by selecting it, the
// folder on show by choosing with nothing selected; a file is chosen as ever.
TEST_F(WindowInputTest, FoldersAreChosenInTheRealOpenPanel) {
    TempDir dir("ui-openpanel-");
    std::filesystem::create_directory(dir / "Books");
    dir.write("Team.dma", "book");
    ui::PanelSpec spec;
    spec.title = "Choose a PC-fax book";
    spec.directory = dir.path();
    spec.fileTypes = {"dma", "DMA"};
    spec.canChooseDirectories = true;
    ui::QtPanelPresenter presenter;
    auto run = [&](std::function<void(QFileDialog&)> steps) {
        uitest::whenOpenPanelShows(std::move(steps));
        return presenter.runOpenPanel(spec, &view);
    };

    auto chosen = run([](QFileDialog& panel) { uitest::selectInPanelAndOpen(panel, "Books"); });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir / "Books");

    chosen = run([](QFileDialog& panel) {
        ASSERT_FALSE(uitest::panelRowCentre(panel, "Team.dma").isNull());
        // Nothing selected: Open takes the folder on show.
        ASSERT_TRUE(waitFor([&] { return uitest::panelOpenButton(panel)->isEnabled(); }));
        xClick(uitest::panelOpenButton(panel));
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::filesystem::path(*chosen).lexically_normal(), dir.path().lexically_normal()) << "the folder on show";

    chosen = run([](QFileDialog& panel) { uitest::selectInPanelAndOpen(panel, "Team.dma"); });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir / "Team.dma");

    chosen = run([](QFileDialog&) { xKey("Escape"); });
    EXPECT_FALSE(chosen);

    // A panel for files only still takes no folder.
    spec.canChooseDirectories = false;
    chosen = run([](QFileDialog& panel) {
        const QPoint books = uitest::panelRowCentre(panel, "Books");
        ASSERT_FALSE(books.isNull());
        xClickAt(books);
        settle();
        xClick(uitest::panelOpenButton(panel));
        settle();
        xKey("Escape");
    });
    EXPECT_FALSE(chosen);
}

// Placing a dialog over its owner gives no widget but the windows a window of its own: a
// dialog with a parent widget and one without both stay in front of the owner.
TEST(WindowPlacement, PlacingADialogMakesNoChildANativeWindow) {
    QDialog owner;
    owner.setObjectName("owner");
    auto* layout = new QVBoxLayout(&owner);
    for (int i = 0; i < 4; ++i)
        layout->addWidget(new QPushButton(QString("Button %1").arg(i)));
    owner.show();
    ASSERT_TRUE(waitFor([&] { return activeTopLevel() == &owner; }));
    auto natives = [&] {
        int count = 0;
        for (QWidget* w : owner.findChildren<QWidget*>())
            if (!w->isWindow() && (w->internalWinId() || w->testAttribute(Qt::WA_NativeWindow)))
                ++count;
        return count;
    };
    auto* child = new QDialog(&owner); // a dialog the owner holds, as a panel's dialog over the print dialog
    child->setWindowFlags(Qt::Dialog);
    ui::placeOverOwner(child, &owner);
    child->show();
    QDialog free;
    ui::placeOverOwner(&free, &owner);
    free.show();
    settle();
    EXPECT_EQ(natives(), 0);
    ASSERT_TRUE(child->windowHandle() && free.windowHandle());
    EXPECT_EQ(child->windowHandle()->transientParent(), owner.windowHandle());
    EXPECT_EQ(free.windowHandle()->transientParent(), owner.windowHandle());
}
