// The entry pasteboard: codec round trip, the acceptance matrix, room checks and conversions.
#include "EditTestSupport.h"

#include "edit/EntryPasteboard.h"
#include "ui/Pasteboard.h"

namespace edittest {
namespace {

using velmora::dialbook::edit::canPasteData;
using velmora::dialbook::edit::EntryData;
using velmora::dialbook::edit::EntryPasteboard;
using velmora::dialbook::edit::encodeEntries;
using velmora::dialbook::edit::pasteEntryData;
using velmora::dialbook::edit::PasteResult;
using velmora::dialbook::edit::pasteTargetType;

// Gives each test an empty in-memory pasteboard. Tests either call the codec functions directly
// with encoded bytes, or go through EntryPasteboard, which uses the installed board.
class PasteTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        board = std::make_shared<ui::MemoryPasteboard>();
        ui::setPasteboard(board);
    }
    // Uninstalls the board before the base class tears down, so that no later test finds entries
    // copied here.
    void TearDown() override {
        ui::setPasteboard(nullptr);
        DialogTest::TearDown();
    }
    // Pasting leaves the actual insertion to this callback, which records each entry with the undo
    // manager. The lambda captures the fixture, so it must not outlive the test.
    std::function<void(const ab::EntryPtr&)> adder() {
        return [this](const ab::EntryPtr& e) { manager.addEntry(e, &undo, true); };
    }
    std::shared_ptr<ui::MemoryPasteboard> board;
};

TEST_F(PasteTest, CopiedEntriesComeBackAsCopiesWithFreshIDs) {
    auto alice = person(1, "Alice", "111", "a@example.com");
    auto fax = group(ab::CatalogFaxGroup, 2, "Team", {1, 5});
    auto srv = server(3, "Files", ab::ServerEntry::FTPServer, 21, "secret");
    ASSERT_TRUE(manager.addAddressEntry(alice));
    ASSERT_TRUE(manager.addAddressEntry(fax));
    ASSERT_TRUE(manager.addAddressEntry(srv));

    EntryData data = encodeEntries({alice, fax, srv});
    // Guards the eight reads below; the header alone takes eight bytes.
    ASSERT_GE(data.size(), 8u);
    // The header holds one count per entry type: one person at 0, one fax group at 1 and one
    // server at 3.
    EXPECT_EQ((std::vector<int>{data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]}),
              (std::vector<int>{1, 1, 0, 1, 0, 0, 0, 0}));

    // Each of the three insertions records its own undo action. The enclosing group turns them
    // into one step, which is why a single undo() further down gets back to the three originals.
    undo.beginUndoGrouping();
    auto outcome = pasteEntryData(data, ab::CatalogDeviceBook, manager, adder());
    undo.endUndoGrouping();
    EXPECT_EQ(outcome.result, PasteResult::Pasted);
    EXPECT_EQ(outcome.added, 3);
    // ID 1 is still held by Alice, so her copy gets 2. The group copied from ID 2 and the server
    // copied from ID 3 both get 1, because each kind has its own numbering and 1 is free there.
    auto copy = std::dynamic_pointer_cast<ab::PersonalEntry>(manager.findAddressEntryByIdentifier(2, ab::CatalogPersonal));
    ASSERT_TRUE(copy) << "the copy takes the next free ID";
    EXPECT_EQ(copy->name(), alice->name());
    EXPECT_EQ(copy->faxNumber(), alice->faxNumber());
    EXPECT_EQ(copy->emailAddress(), alice->emailAddress());
    // A pasted entry has to count as modified, although its content equals that of its source.
    EXPECT_TRUE(copy->isDirty());
    auto groupCopy = std::dynamic_pointer_cast<ab::GroupEntry>(manager.findAddressEntryByIdentifier(1, ab::CatalogGroups));
    ASSERT_TRUE(groupCopy);
    EXPECT_EQ(groupCopy->members(), (std::vector<std::uint16_t>{1, 5})) << "a pasted group keeps its member IDs";
    auto serverCopy = std::dynamic_pointer_cast<ab::ServerEntry>(manager.findAddressEntryByIdentifier(1, ab::CatalogServer));
    ASSERT_TRUE(serverCopy);
    EXPECT_EQ(serverCopy->password(), srv->password());

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(manager.getEntryCountOfType(ab::CatalogDeviceBook), 3u) << "one undo takes the whole paste back";
}

// Type is a single catalog bit and mask the sum of the bits a node accepts; 15, for instance, is 1
// + 2 + 4 + 8. Target is the type the entry has after the paste.
struct MatrixCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t mask;
    std::uint32_t target; // 0: refused
};

class AcceptanceMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Asks the same question twice: once of the rule for a single type, once of the check on encoded
// data. The two must agree, or the Paste command would be enabled for data that is then refused.
TEST_P(AcceptanceMatrix, NodeTakesOrConvertsOrRefuses) {
    const MatrixCase& c = GetParam();
    EXPECT_EQ(pasteTargetType(c.type, c.mask), c.target);
    // Only the header matters to the check, so a zeroed block with a single count is enough. The
    // position of a type in kPasteTypes is also the position of its count byte, which the loop
    // looks up.
    EntryData data(16, 0);
    size_t index = 0;
    for (; index < velmora::dialbook::edit::kPasteTypes.size(); ++index)
        if (velmora::dialbook::edit::kPasteTypes[index] == c.type)
            break;
    data[index] = 1;
    EXPECT_EQ(canPasteData(data, c.mask), c.target != 0);
}

// A type whose bit is in the mask stays as it is: 32 into 255 remains 32, although persons are
// accepted there too. Otherwise only persons convert, 1 into 240 becoming 32 and 32 into 7
// becoming 1, provided the node takes the other kind; node 8 takes neither, so the result is 0.
// Groups and servers are refused outside their own nodes, as with 64 into 15.
INSTANTIATE_TEST_SUITE_P(Rows, AcceptanceMatrix,
                         ::testing::Values(MatrixCase{"PersonIntoDevice", 1, 15, 1},
                                           MatrixCase{"PersonIntoFaxAndMail", 1, 7, 1},
                                           MatrixCase{"PersonIntoServers", 1, 8, 0},
                                           MatrixCase{"PersonIntoPCFax", 1, 240, 32},
                                           MatrixCase{"PersonIntoAll", 1, 255, 1},
                                           MatrixCase{"PCPersonIntoDevice", 32, 15, 1},
                                           MatrixCase{"PCPersonIntoFaxAndMail", 32, 7, 1},
                                           MatrixCase{"PCPersonIntoServers", 32, 8, 0},
                                           MatrixCase{"PCPersonIntoAll", 32, 255, 32},
                                           MatrixCase{"PCGroupIntoDevice", 64, 15, 0},
                                           MatrixCase{"PCGroupIntoPCFax", 64, 240, 64},
                                           MatrixCase{"ServerIntoServers", 8, 8, 8},
                                           MatrixCase{"ServerIntoFaxAndMail", 8, 7, 0},
                                           MatrixCase{"FaxGroupIntoPCFax", 2, 240, 0},
                                           MatrixCase{"MailGroupIntoFaxAndMail", 4, 7, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven bytes fall one short of the header even though each count is set, and 32 zero bytes are
// long enough but count no entry. Both mean nothing to paste, not damaged data.
TEST(PasteData, ShortEmptyOrZeroHeaderIsNothingToPaste) {
    EXPECT_FALSE(canPasteData(std::nullopt, 255));
    EXPECT_FALSE(canPasteData(EntryData{}, 255));
    EXPECT_FALSE(canPasteData(EntryData(7, 1), 255));
    EXPECT_FALSE(canPasteData(EntryData(32, 0), 255));
    ab::AddressBookManager manager;
    // The callback fails the test if it is ever reached, which proves that no entry is made from a
    // header without counts.
    EXPECT_EQ(pasteEntryData(EntryData(32, 0), 255, manager, [](const ab::EntryPtr&) { FAIL(); }).result,
              PasteResult::Nothing);
}

// Neither source entry is in the book, only its encoded bytes are. Both copies therefore get ID 1
// in their new catalog, whatever the source IDs 4 and 9 were.
TEST_F(PasteTest, PersonsCrossBooksWithNameAndNumberOnly) {
    auto alice = person(4, "Alice", "111", "a@example.com");
    auto bob = pcPerson(9, "Bob", "222");
    bob->setCompany(std::string("Acme"));
    EntryData toPC = encodeEntries({alice});
    EntryData toDevice = encodeEntries({bob});

    EXPECT_EQ(pasteEntryData(toPC, ab::CatalogLocalBook, manager, adder()).added, 1);
    auto converted = std::dynamic_pointer_cast<ab::LocalPersonalEntry>(manager.findAddressEntryByIdentifier(1, ab::CatalogLocalPersonal));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->name(), alice->name());
    EXPECT_EQ(converted->faxNumber(), alice->faxNumber());

    EXPECT_EQ(pasteEntryData(toDevice, 7, manager, adder()).added, 1);
    auto back = std::dynamic_pointer_cast<ab::PersonalEntry>(manager.findAddressEntryByIdentifier(1, ab::CatalogPersonal));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), bob->name());
    EXPECT_EQ(back->faxNumber(), bob->faxNumber());
    // No address and an empty address are both accepted; only a filled one would be wrong, as Bob
    // has none to bring along.
    EXPECT_FALSE(back->emailAddress().has_value() && !back->emailAddress()->empty());
}

TEST_F(PasteTest, RoomIsCheckedPerTargetCatalogWithConvertedPersonsCounted) {
    // 98 persons in the device book: one more person fits, not two. Both the person and the
    // PC-fax person become persons in the device node, so together they do not fit.
    for (std::uint16_t id = 1; id <= 98; ++id)
        ASSERT_TRUE(manager.addAddressEntry(person(id, "P" + std::to_string(id), "1")));
    // Looked at separately, each record would fit. Counted by what they become, they make 98 + 2 =
    // 100 persons, one more than the catalog holds.
    EntryData mixed = encodeEntries({person(1, "A", "1"), pcPerson(1, "B", "2")});
    auto outcome = pasteEntryData(mixed, ab::CatalogDeviceBook, manager, adder());
    EXPECT_EQ(outcome.result, PasteResult::NoRoom);
    EXPECT_EQ(manager.getEntryCountOfType(ab::CatalogPersonal), 98u) << "nothing pasted";

    // The same PC-fax person alone gives 98 + 1 = 99, which still fits, so the limit itself is
    // allowed.
    EntryData one = encodeEntries({pcPerson(1, "B", "2")});
    EXPECT_EQ(pasteEntryData(one, ab::CatalogDeviceBook, manager, adder()).result, PasteResult::Pasted);
    EXPECT_EQ(manager.getEntryCountOfType(ab::CatalogPersonal), 99u);
}

TEST_F(PasteTest, CountsStopAt255AndTheRoomCheckCountsTheRecords) {
    ab::EntryList many;
    for (std::uint16_t id = 1; id <= 300; ++id)
        many.push_back(pcPerson(id, "N" + std::to_string(id), "5"));
    // 300 does not fit in one byte; wrapping would store 300 - 256 = 44. The records themselves
    // are not cut off at 255.
    EntryData data = encodeEntries(many);
    EXPECT_EQ(data[4], 255) << "a count byte saturates instead of wrapping to 44";
    // 250 PC-fax persons leave room for 250, fewer than the 300 records.
    for (std::uint16_t id = 1; id <= 250; ++id)
        ASSERT_TRUE(manager.addAddressEntry(pcPerson(id, "X", "1")));
    // All or nothing: 250 of the persons would fit, but none is added when the whole set does not.
    EXPECT_EQ(pasteEntryData(data, ab::CatalogLocalBook, manager, adder()).result, PasteResult::NoRoom);
    EXPECT_EQ(manager.getEntryCountOfType(ab::CatalogLocalPersonal), 250u);
}

// Records are decoded and inserted one after the other, so damage found in the second does not
// take back the first. Callers have to look at added even when the result is Damaged.
TEST_F(PasteTest, ARecordThatDoesNotDecodeEndsThePasteAfterTheOnesBefore) {
    EntryData data = encodeEntries({person(1, "A", "1"), person(2, "B", "2")});
    // Cut the second record's body so that its string runs past the end.
    data.resize(data.size() - 3);
    auto outcome = pasteEntryData(data, ab::CatalogDeviceBook, manager, adder());
    EXPECT_EQ(outcome.result, PasteResult::Damaged);
    EXPECT_EQ(outcome.added, 1);
}

TEST_F(PasteTest, CommandsGoThroughThePasteboardAndClearItAtTheEnd) {
    EntryPasteboard commands;
    // Nothing has been copied yet, so the board holds no data to offer.
    EXPECT_FALSE(commands.canPaste(ab::CatalogDeviceBook));
    commands.copy({person(1, "A", "1")});
    EXPECT_TRUE(commands.canPaste(ab::CatalogDeviceBook));
    EXPECT_FALSE(commands.canPaste(ab::CatalogServer));
    EXPECT_EQ(commands.pbCounter()[0], 1);
    // Stands for a paste that is still running. The paste below must return without adding, and it
    // must leave both the lock and the copied data alone, since the same paste succeeds once the
    // lock is released.
    ASSERT_TRUE(commands.lockPasteboard());
    EXPECT_EQ(commands.paste(ab::CatalogDeviceBook, manager, adder()).added, 0) << "a second command while one runs";
    commands.unlockPasteboard();
    EXPECT_EQ(commands.paste(ab::CatalogDeviceBook, manager, adder()).added, 1);

    // The paste above took ID 1, so these 98 persons fill the catalog to its limit of 99 and the
    // next paste finds no room.
    for (std::uint16_t id = 2; id <= 99; ++id)
        ASSERT_TRUE(manager.addAddressEntry(person(id, "P", "1")));
    EXPECT_EQ(commands.paste(ab::CatalogDeviceBook, manager, adder()).result, PasteResult::NoRoom);
    EXPECT_EQ(lastAlert(), "Cannot add.");

    commands.clearPasteboard();
    // Clearing leaves the type declared with empty data instead of removing it. That is why
    // canPaste() has to examine the content and cannot rely on the type being present.
    ASSERT_TRUE(board->data(velmora::dialbook::edit::AddressBookPBoardType));
    EXPECT_TRUE(board->data(velmora::dialbook::edit::AddressBookPBoardType)->empty());
    EXPECT_FALSE(commands.canPaste(ab::CatalogDeviceBook));
}

// Copy declares the type only; the data is made when a reader asks, once, on the real
// clipboard as well as the test pasteboard.
TEST_F(PasteTest, CopyHandsItsDataOverOnlyWhenAReaderAsks) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "system clipboard" : "test pasteboard");
        if (system)
            ui::setPasteboard(std::make_shared<ui::QtPasteboard>());
        // A new object for each pass, so that the hand-over count starts at zero again.
        EntryPasteboard commands;
        commands.copy({person(1, "A", "1"), person(2, "B", "2")});
        EXPECT_EQ(commands.handedOverCount(), 0);
        EXPECT_TRUE(ui::pasteboard().hasType(velmora::dialbook::edit::AddressBookPBoardType));
        EXPECT_EQ(commands.handedOverCount(), 0) << "asking for the types makes no data";
        // To answer, canPaste() needs the header counts, so this is the first call that makes the
        // data. The read below is served from what was already handed over and leaves the count at
        // 1.
        EXPECT_TRUE(commands.canPaste(ab::CatalogDeviceBook));
        EXPECT_EQ(commands.handedOverCount(), 1);
        auto data = ui::pasteboard().data(velmora::dialbook::edit::AddressBookPBoardType);
        ASSERT_TRUE(data);
        EXPECT_EQ((*data)[0], 2) << "two personal entries";
        EXPECT_EQ(commands.handedOverCount(), 1) << "each copy's data is handed over at most once";
        // Done while commands still exists: it supplies the data on request, so the clipboard
        // should not keep its promise beyond this pass.
        commands.clearPasteboard();
    }
    // Takes the system clipboard out of use again and puts back the fixture's board.
    ui::setPasteboard(board);
}

} // namespace
} // namespace edittest
