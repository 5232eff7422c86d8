// Table and outline views on real Qt views: cells from the data source, modified rows, delegate
// calls, command validation, and the outline's snapshot of a pointer tree.
#include "ui/TableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using namespace velmora::ui;

// Data source and delegate in one object, which SetUp passes to the table in both roles. The
// delegate calls leave counts behind, so a test acts on the view and then reads what reached the
// delegate.
struct Rows : TableDataSource, TableViewDelegate {
    std::vector<std::pair<QString, bool>> rows; // text, modified
    int doubleClicks = 0, keys = 0, selections = 0;
    std::vector<std::string> clicked;
    bool takeKeys = true;
    int numberOfRowsInTableView(const TableView&) const override { return static_cast<int>(rows.size()); }
    // The text joins column and row, so one comparison proves that both were passed on correctly:
    // column "ID" and row 2 give "ID:c".
    QString objectValue(const TableView&, const std::string& column, int row) const override {
        return QString::fromStdString(column) + ":" + rows[static_cast<size_t>(row)].first;
    }
    bool isModifiedRow(const TableView&, int row) const override { return rows[static_cast<size_t>(row)].second; }
    // The comma counts the call first and then returns true as the answer.
    bool tableViewMouseDown(TableView&) override { return ++doubleClicks, true; }
    bool tableViewKeyDown(TableView&, int) override { return ++keys, takeKeys; }
    void tableViewSelectionDidChange(TableView&) override { ++selections; }
    void tableViewDidClickTableColumn(TableView&, const std::string& id) override { clicked.push_back(id); }
};

// Builds a three-row, two-column table on a shown QTableView for each test. Row 1 is the one
// flagged as modified.
class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_rows.rows = {{"a", false}, {"b", true}, {"c", false}};
        m_table = std::make_unique<TableView>(&m_view, &m_rows, &m_rows);
        m_table->setColumns({TableColumn{"Name", "Name", 80, Qt::AlignCenter, {}, false}, TableColumn{"ID", "ID", 40, Qt::AlignCenter, {}, false}});
        // Without this the selections of rows 0 and 2 together, used by several tests, could not
        // be made.
        m_table->setAllowsMultipleSelection(true);
        m_table->reloadData();
        m_view.resize(300, 200);
        m_view.show();
        // Clicks are aimed at positions taken from the laid-out view, so it has to be on screen
        // first. A fatal failure here in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    }
    // In viewport coordinates, which is why the mouse calls go to the viewport and not to the view
    // itself.
    QPoint centreOfRow(int row) const { return m_view.visualRect(m_view.model()->index(row, 0)).center(); }
    QTableView m_view;
    Rows m_rows;
    // Declared last and so destroyed first, while the view and the rows it was given pointers to
    // still exist.
    std::unique_ptr<TableView> m_table;
};

TEST_F(TableViewTest, CellsComeFromTheDataSourceAndModifiedRowsAreYellow) {
    auto* model = m_view.model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(2, 1).data().toString(), "ID:c");
    EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::yellow));
    EXPECT_FALSE(model->index(0, 0).data(Qt::BackgroundRole).isValid());
    // The source now holds four rows but the model must go on reporting three, so that views are
    // not faced with rows they were never told about.
    m_rows.rows.push_back({"d", false});
    EXPECT_EQ(model->rowCount(), 3) << "the row count follows only a reload";
    m_table->reloadData();
    EXPECT_EQ(model->rowCount(), 4);
}

// One selection with the expected answer for each command. The value in remove serves for both
// deleting and copying, which need at least one row.
struct CommandCase {
    const char* name;
    std::vector<int> selection;
    bool selectAll, edit, remove;
};

class TableCommands : public TableViewTest, public ::testing::WithParamInterface<CommandCase> {};

// validateCommand gives an optional, and an empty one does not equal false. The comparisons with
// false therefore also require that the table knows the command, while "paste:" must give no
// answer at all.
TEST_P(TableCommands, EnabledBySelection) {
    m_table->selectRows(GetParam().selection);
    EXPECT_EQ(m_table->selectedRows(), GetParam().selection);
    EXPECT_EQ(m_table->validateCommand("selectAll:"), GetParam().selectAll);
    EXPECT_EQ(m_table->validateCommand("editRecord:"), GetParam().edit);
    EXPECT_EQ(m_table->validateCommand("deleteRecords:"), GetParam().remove);
    EXPECT_EQ(m_table->validateCommand("copy:"), GetParam().remove);
    EXPECT_FALSE(m_table->validateCommand("paste:").has_value()) << "not the table's command";
}

// The three rows cover the limits: with nothing selected just selectAll is enabled, one row
// enables everything, and two rows rule out editing, which needs exactly one. The lambda turns the
// case name into the test name.
INSTANTIATE_TEST_SUITE_P(Rows, TableCommands,
                         ::testing::Values(CommandCase{"None", {}, true, false, false},
                                           CommandCase{"One", {1}, true, true, true},
                                           CommandCase{"Two", {0, 2}, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableViewTest, DoubleClickReturnAndHeaderClickReachTheDelegate) {
    QTest::mouseDClick(m_view.viewport(), Qt::LeftButton, {}, centreOfRow(0));
    EXPECT_EQ(m_rows.doubleClicks, 1);
    m_view.setFocus();
    // Qt reports the main Return key and the keypad Enter as different keys. Both must reach the
    // delegate, which gives the count of 2 that the letter key then leaves unchanged.
    QTest::keyClick(&m_view, Qt::Key_Return);
    QTest::keyClick(&m_view, Qt::Key_Enter);
    EXPECT_EQ(m_rows.keys, 2);
    QTest::keyClick(&m_view, Qt::Key_A);
    EXPECT_EQ(m_rows.keys, 2) << "other keys get the standard handling";
    // Five pixels right of the left edge of section 1, so the click lands on the "ID" header.
    int x = m_view.horizontalHeader()->sectionViewportPosition(1) + 5;
    QTest::mouseClick(m_view.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    EXPECT_EQ(m_rows.clicked, std::vector<std::string>{"ID"});
}

// Starts with rows 0 and 2 selected so that a press on row 1 has to replace the selection, not add
// to it. The menu is hidden after each press so that no pop-up stays open behind the test.
TEST_F(TableViewTest, RightPressSelectsTheRowUnderThePointerOnly) {
    m_table->selectRows({0, 2});
    QMenu menu;
    m_table->setContextMenu(&menu);
    QTest::mousePress(m_view.viewport(), Qt::RightButton, {}, centreOfRow(1));
    EXPECT_EQ(m_table->selectedRows(), std::vector<int>{1});
    menu.hide();
    QTest::mousePress(m_view.viewport(), Qt::RightButton, {}, QPoint(10, 190));
    EXPECT_EQ(m_table->selectedRows(), std::vector<int>{1}) << "below the rows the selection stays";
    menu.hide();
}

TEST_F(TableViewTest, IndicatorsFollowTheHighlightedColumn) {
    m_table->setHighlightedColumn("ID");
    m_table->setIndicator("ID", SortIndicator::Descending);
    EXPECT_EQ(m_table->indicator("ID"), SortIndicator::Descending);
    EXPECT_EQ(m_table->indicator("Name"), SortIndicator::None);
    EXPECT_EQ(m_view.horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(m_view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Moves "ID" in front of "Name" on screen. The header keeps its logical numbers, so the
    // expected order shows that columnIdentifiers follows the visual order.
    m_view.horizontalHeader()->moveSection(1, 0);
    EXPECT_EQ(m_table->columnIdentifiers(), (std::vector<std::string>{"ID", "Name"}));
}

// A tree whose items are plain node addresses handed to the outline as void pointers. A null item
// stands for the root, which gets no row of its own.
struct Tree : OutlineDataSource, OutlineViewDelegate {
    struct Node {
        QString label;
        std::vector<Node> children;
    };
    Node root;
    int doubleClicks = 0;
    bool passOn = false;
    const Node* node(const void* item) const { return item ? static_cast<const Node*>(item) : &root; }
    int numberOfChildrenOfItem(const void* item) const override { return static_cast<int>(node(item)->children.size()); }
    // The address points into the children vector. Adding nodes could move them and leave earlier
    // addresses dangling, so the tree is filled before reloadData and not changed afterwards.
    const void* childOfItem(int i, const void* item) const override { return &node(item)->children[static_cast<size_t>(i)]; }
    bool isItemExpandable(const void* item) const override { return !node(item)->children.empty(); }
    QString labelOfItem(const void* item) const override { return node(item)->label; }
    bool outlineViewDoubleClick(OutlineView&, const void*) override { return ++doubleClicks, passOn; }
};

TEST(OutlineViewTest, ShowsTheWholeTreeExpandedInDepthFirstRows) {
    Tree tree;
    using N = Tree::Node;
    // Depth first this gives row 0 All, 1 Device, 2 Fax, 3 Servers and 4 PC. PC follows the
    // children of Device although it is Device's sibling.
    tree.root.children = {N{"All", {N{"Device", {N{"Fax", {}}, N{"Servers", {}}}}, N{"PC", {}}}}};
    QTreeView view;
    OutlineView outline(&view, &tree, &tree);
    outline.reloadData();
    ASSERT_EQ(outline.numberOfRows(), 5);
    EXPECT_EQ(tree.labelOfItem(outline.itemAtRow(3)), "Servers");
    EXPECT_EQ(tree.labelOfItem(outline.itemAtRow(4)), "PC");
    // One past the last row gives null. labelOfItem would take that null for the root and return
    // an empty label, so a wrong row shows up above as a failed comparison, not a crash.
    EXPECT_EQ(outline.itemAtRow(5), nullptr);
    outline.selectRow(2);
    EXPECT_EQ(outline.selectedRow(), 2);
    EXPECT_EQ(tree.labelOfItem(outline.selectedItem()), "Fax");

    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPoint below(10, 195);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(outline.selectedRow(), 2) << "a press below the rows is ignored";
}

} // namespace

namespace {

// The column starts with a width of 80. Neither the reload nor the indicator change may put that
// back over the dragged 133.
TEST_F(TableViewTest, ReloadKeepsTheWidthTheUserDragged) {
    m_view.horizontalHeader()->resizeSection(0, 133);
    m_table->reloadData();
    m_table->setIndicator("Name", velmora::ui::SortIndicator::Ascending);
    EXPECT_EQ(m_table->columnWidth("Name"), 133);
}

} // namespace
