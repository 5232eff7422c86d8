// The column chooser's lists: filling, moves, up and down, button states, reset, OK and Cancel.
#include "EditTestSupport.h"

#include "edit/CustomizeViewController.h"

namespace edittest {
namespace {

using velmora::dialbook::edit::ColumnChooserModel;
using velmora::dialbook::edit::ColumnStore;
using velmora::dialbook::edit::CustomizeViewController;
using velmora::dialbook::edit::RowDragData;
using Strings = std::vector<std::string>;

// Checks how the chooser model splits the columns into a shown and an available list, and how the
// dialog writes the result back. MemoryStore takes the place of saved settings: a test sets its
// fields, passes store() to the model or dialog, and then reads selected and stores. The callbacks
// capture this, so the struct has to outlive whatever holds them. The model tests call fill()
// first and then work on row numbers, while the dialog tests go through begin() and end with ok()
// or cancel().
struct MemoryStore {
    // Without a value nothing was ever stored and the callback answers with the defaults; an empty
    // list would instead be a stored choice of no columns.
    std::optional<Strings> selected;
    Strings defaults{"Name", "Phone Number"};
    Strings available{"Type", "Name", "ID", "Phone Number", "Company", "Note"};
    int stores = 0;
    ColumnStore store() {
        return {[this] { return defaults; }, [this] { return selected.value_or(defaults); },
                [this] { return available; },
                [this](const Strings& items) {
                    selected = items;
                    // Counted apart from the value, so that storing an unchanged list can still be
                    // told from not storing at all.
                    ++stores;
                }};
    }
};

TEST(ColumnChooser, FillsWithoutTypeInTheStoresOrder) {
    MemoryStore memory;
    memory.selected = Strings{"Type", "ID", "Name"};
    ColumnChooserModel model;
    model.fill(memory.store());
    // The stored order wins: ID comes before Name here although the available list has them the
    // other way round.
    EXPECT_EQ(model.items(ColumnChooserModel::Shown), (Strings{"ID", "Name"}));
    // What is left of the six columns after Type, ID and Name are taken out, in the order of the
    // available list.
    EXPECT_EQ(model.items(ColumnChooserModel::Available), (Strings{"Phone Number", "Company", "Note"}));
    // fill() selects the first available row, so an add works without a click first.
    EXPECT_EQ(model.selection(ColumnChooserModel::Available), std::vector<int>{0});

    // No stored list and no defaults: the callback yields an empty list. Filling the same model
    // again must replace the rows of the first fill.
    memory.selected.reset();
    memory.defaults.clear();
    model.fill(memory.store());
    EXPECT_TRUE(model.items(ColumnChooserModel::Shown).empty());
    EXPECT_EQ(model.items(ColumnChooserModel::Available).size(), 5u) << "every column but Type";
}

TEST(ColumnChooser, MovesKeepOrderAndSelectTheMovedItems) {
    MemoryStore memory;
    memory.selected = Strings{"Name"};
    ColumnChooserModel model;
    model.fill(memory.store());
    // Available: ID, Phone Number, Company, Note.
    ASSERT_TRUE(model.moveItems({0, 1, 2}, ColumnChooserModel::Available, ColumnChooserModel::Shown, 99));
    // Rows 0, 1 and 2 were ID, Phone Number and Company. The target position 99 lies past the
    // single shown row, so they are appended in their old order after Name.
    EXPECT_EQ(model.items(ColumnChooserModel::Shown), (Strings{"Name", "ID", "Phone Number", "Company"}));
    EXPECT_EQ(model.selection(ColumnChooserModel::Shown), (std::vector<int>{1, 2, 3}));
    // Only Note is left, now at row 0, and it becomes the selection of the list the items came
    // from.
    EXPECT_EQ(model.selection(ColumnChooserModel::Available), std::vector<int>{0});
    EXPECT_FALSE(model.moveItems({0}, ColumnChooserModel::Shown, ColumnChooserModel::Shown, 0)) << "a drop on its own list";
    // An empty set of rows is refused even between two different lists.
    EXPECT_FALSE(model.moveItems({}, ColumnChooserModel::Shown, ColumnChooserModel::Available, 0));

    // Position 0 puts Note in front of the four shown columns and empties the available list.
    ASSERT_TRUE(model.moveItems({0}, ColumnChooserModel::Available, ColumnChooserModel::Shown, 0));
    EXPECT_EQ(model.items(ColumnChooserModel::Shown).front(), "Note");
    EXPECT_TRUE(model.items(ColumnChooserModel::Available).empty());
    EXPECT_FALSE(model.canAdd()) << "nothing left to add";

    // Selects all five shown rows; remove() takes its rows from this selection.
    model.select(ColumnChooserModel::Shown, {0, 1, 2, 3, 4});
    ASSERT_TRUE(model.remove());
    EXPECT_TRUE(model.items(ColumnChooserModel::Shown).empty());
    // An emptied list leaves no row to act on, so remove, up and down must all report disabled.
    EXPECT_FALSE(model.canRemove());
    EXPECT_FALSE(model.canMoveUp());
    EXPECT_FALSE(model.canMoveDown());
}

// One selection with the button states it must give and the order after up() is called regardless
// of them.
struct ButtonCase {
    const char* name;
    std::vector<int> selection; // of the shown list A B C D
    bool up, down;
    // Differs from the start order even where up is false in the Gap row: the button is disabled,
    // but up() itself still moves each selected row, so A B C D becomes B A D C.
    Strings afterUp;
};

class UpDown : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(UpDown, ContiguousSelectionsMove) {
    const ButtonCase& c = GetParam();
    MemoryStore memory;
    memory.selected = Strings{"A", "B", "C", "D"};
    memory.available = {"A", "B", "C", "D"};
    ColumnChooserModel model;
    model.fill(memory.store());
    model.select(ColumnChooserModel::Shown, c.selection);
    // Both states are read before up() changes the rows.
    EXPECT_EQ(model.canMoveUp(), c.up);
    EXPECT_EQ(model.canMoveDown(), c.down);
    // The result is not looked at, since the order tells whether rows moved: Top and None must
    // stay A B C D.
    model.up();
    EXPECT_EQ(model.items(ColumnChooserModel::Shown), c.afterUp);
}

// Middle selects B and C, which move above A as one block. The name of each row becomes part of
// the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, UpDown,
                         ::testing::Values(ButtonCase{"Middle", {1, 2}, true, true, {"B", "C", "A", "D"}},
                                           ButtonCase{"Top", {0}, false, true, {"A", "B", "C", "D"}},
                                           ButtonCase{"Bottom", {3}, true, false, {"A", "B", "D", "C"}},
                                           ButtonCase{"Gap", {1, 3}, false, false, {"B", "A", "D", "C"}},
                                           ButtonCase{"None", {}, false, false, {"A", "B", "C", "D"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColumnChooser, DownMovesTheBlockAndItsSelection) {
    MemoryStore memory;
    memory.selected = Strings{"A", "B", "C"};
    memory.available = {"A", "B", "C"};
    ColumnChooserModel model;
    model.fill(memory.store());
    model.select(ColumnChooserModel::Shown, {0, 1});
    // A and B move past C together, and the selection follows them from rows 0 and 1 to rows 1 and
    // 2.
    ASSERT_TRUE(model.down());
    EXPECT_EQ(model.items(ColumnChooserModel::Shown), (Strings{"C", "A", "B"}));
    EXPECT_EQ(model.selection(ColumnChooserModel::Shown), (std::vector<int>{1, 2}));
    // The block now ends at the last row, so a second step is refused.
    EXPECT_FALSE(model.down());
}

class ColumnDialog : public DialogTest {};

TEST_F(ColumnDialog, OKStoresWithoutTypeCancelAndResetStoreNothing) {
    MemoryStore memory;
    memory.selected = Strings{"Type", "Name"};
    {
        CustomizeViewController dialog(memory.store());
        dialog.begin();
        // Relies on the row begin() left selected; the shown list now differs from the stored one,
        // so a store by Cancel would count.
        ASSERT_TRUE(dialog.model().add());
        dialog.cancel();
        EXPECT_EQ(memory.stores, 0) << "Cancel stores nothing";
    }
    {
        CustomizeViewController dialog(memory.store());
        dialog.begin();
        dialog.reset();
        EXPECT_EQ(dialog.model().items(ColumnChooserModel::Shown), memory.defaults);
        EXPECT_EQ(memory.stores, 0);
        // After the reset Shown is Name, Phone Number and Available starts with ID. Dropping its
        // row 0 at position 0 gives ID, Name, Phone Number, the list OK must store.
        ASSERT_TRUE(dialog.acceptDrop({dialog.dragOwner(), ColumnChooserModel::Available, {0}}, ColumnChooserModel::Shown, 0));
        // The owner number differs from this dialog's own, so the drop counts as coming from
        // elsewhere and is refused.
        EXPECT_FALSE(dialog.acceptDrop({dialog.dragOwner() + 1000, ColumnChooserModel::Available, {0}},
                                       ColumnChooserModel::Shown, 0));
        dialog.ok();
        EXPECT_TRUE(dialog.response());
    }
    // Stops the test before the dereference below if OK stored nothing.
    ASSERT_TRUE(memory.selected);
    EXPECT_EQ(*memory.selected, (Strings{"ID", "Name", "Phone Number"}));
}

TEST_F(ColumnDialog, ATypeEntryIsNotListedAndOKDropsIt) {
    MemoryStore memory;
    memory.selected = Strings{"Name", "Type"};
    CustomizeViewController dialog(memory.store());
    dialog.begin();
    // Nothing was edited, yet OK still writes the list back, now without Type.
    dialog.ok();
    EXPECT_EQ(*memory.selected, (Strings{"Name"}));
}

} // namespace
} // namespace edittest
