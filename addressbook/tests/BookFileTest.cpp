// Backup and PC-fax book files: golden bytes, round trips, magic checks and damaged files.
#include "TestSupport.h"

#include "addressbook/AddressBookFile.h"

#include "foundation/AtomicFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// googletest builds a new fixture object for each test, so every test works in its own TempFolder.
// The byte helpers go around the book classes, so a test can plant or inspect raw content without
// relying on the code it checks.
class BookFileTest : public ::testing::Test {
protected:
    std::filesystem::path file(const char* name) const { return m_folder.path() / name; }
    // The stream closes when the function returns, so the content is complete before a book class
    // opens the file.
    void writeBytes(const std::filesystem::path& path, const Bytes& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened gives empty Bytes, so comparing with expected content fails
    // instead of throwing.
    Bytes readBytes(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    TempFolder m_folder;
};

// Pins the file format byte by byte. A round trip alone would still pass if writer and reader
// changed together.
TEST_F(BookFileTest, BackupGoldenBytes) {
    AddressBookFile backup;
    ASSERT_TRUE(backup.openFile(file("book.dmb"), false));
    auto bob = person(7, "Bob", "031");
    EMail email;
    email.setSubject("Hi");
    ASSERT_TRUE(backup.writeEntry(*bob));
    ASSERT_TRUE(backup.writeEntry(email));
    ASSERT_TRUE(backup.closeFile());
    // After the eight magic bytes, each record has a four-byte size and a four-byte catalog type,
    // low byte first. Bob's body is ID 2, "Bob" 2 + 4, "031" 2 + 4 and an empty address 2,
    // together 16 or hex 10. String lengths count the terminator, and an empty string is only a
    // zero length. The e-mail body is 2 + 3 for "Hi" and 2 for the empty content, so 7.
    Bytes expected = bytesOf("CVRN0100");
    for (const Bytes& part : {hex("10 00 00 00 01 00 00 00"), hex("07 00 04 00 42 6f 62 00 04 00 30 33 31 00 00 00"),
                              hex("07 00 00 00 10 00 00 00 03 00 48 69 00 00 00")})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(readBytes(file("book.dmb")), expected);
    struct stat st {};
    ASSERT_EQ(::stat(file("book.dmb").c_str(), &st), 0);
    // The backup may be readable and writable by its owner only. The mask removes the file type
    // bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Judges the restored book by its device form: both managers must encode to the same bytes for
// each list, which covers the fields a device would receive.
TEST_F(BookFileTest, FullBackupRoundTrip) {
    AddressBookManager original;
    fillFullDeviceBook(original);
    AddressBookFile out;
    ASSERT_TRUE(out.openFile(file("full.dmb"), false));
    for (const auto& entry : original.addressEntriesOfType(CatalogDeviceBook))
        ASSERT_TRUE(out.writeEntry(*entry));
    ASSERT_TRUE(out.writeEntry(*original.email()));
    ASSERT_TRUE(out.closeFile());

    AddressBookManager restored;
    AddressBookFile in;
    ASSERT_TRUE(in.openFile(file("full.dmb"), true));
    int records = 0;
    // A null record ends the loop for a clean end and for damage alike, so the status check after
    // it is what proves the file was read through.
    while (auto record = in.readNextEntry()) {
        ++records;
        // One stream carries both kinds of record, told apart by their class. Anything that is no
        // BaseEntry has to be the e-mail text.
        if (auto entry = std::dynamic_pointer_cast<BaseEntry>(record)) {
            ASSERT_TRUE(restored.addAddressEntry(entry)) << entry->typeOfCatalog() << " " << entry->identifier();
        } else {
            auto email = std::dynamic_pointer_cast<EMail>(record);
            ASSERT_TRUE(email);
            restored.setEmailSubject(email->subject(), nullptr);
            restored.setEmailContent(email->content(), nullptr);
        }
    }
    EXPECT_EQ(in.lastReadStatus(), EntryRecordFile::ReadStatus::End);
    // 147 entries and the single e-mail record, 148 in all.
    EXPECT_EQ(records, 99 + 16 + 32 + 1);
    for (std::uint32_t code : {1u, 6u, 8u, 16u}) {
        // Both buffers start with the same fill, so bytes the encoder leaves alone cannot cause a
        // difference.
        Bytes a(AddressBookManager::sizeOfDeviceFmtData(code), 0xFF), b(a);
        ASSERT_TRUE(original.encodeDeviceFmtData(a.data(), a.size(), code));
        ASSERT_TRUE(restored.encodeDeviceFmtData(b.data(), b.size(), code));
        EXPECT_EQ(a, b) << "list " << code;
    }
}

TEST_F(BookFileTest, PCFaxBookRoundTripKeepsTimesAndMembers) {
    // A whole number of seconds, because dateWithFileTime drops fractions and the comparison below
    // is exact.
    const Date stored = dateFromSeconds(1600000000);
    std::vector<EntryPtr> entries;
    for (std::uint16_t id = 1; id <= 500; ++id) {
        auto p = localPerson(id, "Person " + std::to_string(id), "0" + std::to_string(id), "Co", "note");
        p->setUpdatedOn(stored);
        entries.push_back(p);
    }
    // The members are the first, a middle and the last of the 500 people, and the group is written
    // after all of them.
    auto g = group(GroupEntry::PCFaxGroup, 3, "Branch", {1, 250, 500});
    g->setUpdatedOn(stored);
    entries.push_back(g);
    LocalBookFile out;
    ASSERT_TRUE(out.openFile(file("default.dma"), false));
    for (const auto& e : entries)
        ASSERT_TRUE(out.writeEntry(*e));
    ASSERT_TRUE(out.closeFile());

    LocalBookFile in;
    ASSERT_TRUE(in.openFile(file("default.dma"), true));
    // Reads in step with the written list, so the order of the records is checked as well as their
    // content.
    for (const auto& e : entries) {
        auto read = std::dynamic_pointer_cast<BaseEntry>(in.readNextEntry());
        ASSERT_TRUE(read);
        for (const char* key : {"ID", "Name", "Phone Number", "Company", "Note", "Register", "Updated On"})
            ASSERT_EQ(read->valueForKey(key), e->valueForKey(key)) << e->identifier() << " " << key;
        // Compares the date itself too, since the text formatUpdatedOn makes stops at the minute
        // and would hide lost seconds.
        EXPECT_EQ(read->updatedOn(), stored);
    }
    EXPECT_FALSE(in.readNextEntry());
    EXPECT_EQ(in.lastReadStatus(), EntryRecordFile::ReadStatus::End);
}

struct MagicCase {
    const char* name;
    bool pcFax;
    std::string content;
    bool opens;
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from Test
// and a second Test base would be ambiguous.
class MagicCheck : public BookFileTest, public ::testing::WithParamInterface<MagicCase> {};

TEST_P(MagicCheck, DecidesWhetherTheFileOpens) {
    const auto& c = GetParam();
    writeBytes(file("f"), bytesOf(c.content));
    AddressBookFile backup;
    LocalBookFile book;
    // The cast gives both branches a common base type; the two book classes do not convert to each
    // other.
    EntryRecordFile& f = c.pcFax ? static_cast<EntryRecordFile&>(book) : backup;
    EXPECT_EQ(f.openFile(file("f"), true), c.opens);
    EXPECT_EQ(f.isOpen(), c.opens);
    // No case holds a record, so reading gives null and status End whether the file opened or was
    // refused.
    EXPECT_FALSE(f.readNextEntry());
    EXPECT_EQ(f.lastReadStatus(), EntryRecordFile::ReadStatus::End);
}

// The two formats differ in how much they compare. The backup accepts "CVRN010X" yet refuses the
// seven bytes "CVRN010", so the eighth byte must exist but may have any value. The PC-fax book
// compares all eight. The names become part of the test names, where googletest allows no blanks.
INSTANTIATE_TEST_SUITE_P(Cases, MagicCheck,
                         ::testing::Values(MagicCase{"BackupMagicOnly", false, "CVRN0100", true},
                                           MagicCase{"BackupEighthByteNotExamined", false, "CVRN010X", true},
                                           MagicCase{"BackupWrongMagic", false, "CVCF0100", false},
                                           MagicCase{"BackupSevenBytes", false, "CVRN010", false},
                                           MagicCase{"PCFaxMagicOnly", true, "CVCF0100", true},
                                           MagicCase{"PCFaxEighthByteDiffers", true, "CVCF010X", false},
                                           MagicCase{"PCFaxEmpty", true, "", false}),
                         [](const auto& info) { return info.param.name; });

// One object goes through all the refusals, which also shows that a failed open leaves it closed
// and usable for the next try.
TEST_F(BookFileTest, MissingFileOrFolderIsRefused) {
    LocalBookFile f;
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not refuse it
    // could hang the test here.
    ASSERT_EQ(::mkfifo(file("fifo.dma").c_str(), 0600), 0);
    EXPECT_FALSE(f.openFile(file("fifo.dma"), true));
    EXPECT_FALSE(f.openFile(file("missing.dma"), true));
    EXPECT_FALSE(f.openFile(m_folder.path(), true));
    // A missing folder is not created, and the refusal comes at opening, before any entry is
    // handed over.
    EXPECT_FALSE(f.openFile(file("no/such/folder.dma"), false));
    EXPECT_FALSE(f.openFile(m_folder.path(), false));
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.readNextEntry());
    EXPECT_FALSE(f.writeEntry(*localPerson(1, "x")));
    // Closing with nothing open counts as success, while reading gives null and writing gives
    // false.
    EXPECT_TRUE(f.closeFile());
}

struct DamagedFileCase {
    const char* name;
    std::string records; // hex after the magic
    int entriesBefore;   // records read before the reading stops
    EntryRecordFile::ReadStatus status;
};

class DamagedFile : public BookFileTest, public ::testing::WithParamInterface<DamagedFileCase> {};

// One good personal record, 16 bytes of body.
const std::string kGood = "10 00 00 00 01 00 00 00 07 00 04 00 42 6f 62 00 04 00 30 33 31 00 00 00 ";

// Reading stops at the first bad record and does not search for a good one behind it. The status
// tells this stop from a clean end and has to stay the same on a further call.
TEST_P(DamagedFile, StopsAndTellsDamageFromTheEnd) {
    const auto& c = GetParam();
    Bytes content = bytesOf("CVRN0100");
    const Bytes records = hex(c.records);
    content.insert(content.end(), records.begin(), records.end());
    writeBytes(file("d.dmb"), content);
    AddressBookFile f;
    ASSERT_TRUE(f.openFile(file("d.dmb"), true));
    int read = 0;
    while (f.readNextEntry())
        ++read;
    EXPECT_EQ(read, c.entriesBefore);
    EXPECT_EQ(f.lastReadStatus(), c.status);
    // The reading has ended: asking again changes nothing.
    EXPECT_FALSE(f.readNextEntry());
    EXPECT_EQ(f.lastReadStatus(), c.status);
}

// Several damaged cases put kGood behind the bad record to show that it is never reached.
// SizePastTheEnd claims 17 bytes (hex 11) where 16 follow. TruncatedHeader has three of the eight
// header bytes. OversizedCount claims almost 4 GB. UnknownCatalogEndsTheReading has a body of the
// stated length but type 0, and BodyRefused has a complete four-byte body that is too short for a
// person.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(DamagedFileCase{"CleanEnd", kGood + kGood, 2, EntryRecordFile::ReadStatus::End},
                      DamagedFileCase{"TruncatedHeader", kGood + "10 00 00", 1, EntryRecordFile::ReadStatus::Damaged},
                      DamagedFileCase{"SizePastTheEnd", kGood + "11 00 00 00 01 00 00 00 07 00 04 00 42 6f 62 00 04 00 30 33 31 00 00 00", 1,
                                      EntryRecordFile::ReadStatus::Damaged},
                      DamagedFileCase{"OversizedCount", "f0 ff ff ff 01 00 00 00 " + kGood, 0,
                                      EntryRecordFile::ReadStatus::Damaged},
                      DamagedFileCase{"UnknownCatalogEndsTheReading", "02 00 00 00 00 00 00 00 00 00 " + kGood, 0,
                                      EntryRecordFile::ReadStatus::Damaged},
                      DamagedFileCase{"BodyRefused", "04 00 00 00 01 00 00 00 01 00 00 00 " + kGood, 0,
                                      EntryRecordFile::ReadStatus::Damaged},
                      DamagedFileCase{"GroupCountPastItsRecord",
                                      "0c 00 00 00 02 00 00 00 01 00 00 00 05 00 00 00 01 00 00 00 " + kGood, 0,
                                      EntryRecordFile::ReadStatus::Damaged}),
    [](const auto& info) { return info.param.name; });

// Entries are gathered while the file is open and reach the path only at close, so an interrupted
// export leaves the previous book as it was.
TEST_F(BookFileTest, WritingReplacesTheOldFileOnlyAtClose) {
    writeBytes(file("b.dma"), bytesOf("old content"));
    LocalBookFile f;
    ASSERT_TRUE(f.openFile(file("b.dma"), false));
    ASSERT_TRUE(f.writeEntry(*localPerson(1, "A", "1")));
    EXPECT_EQ(readBytes(file("b.dma")), bytesOf("old content"));
    ASSERT_TRUE(f.openFile(file("b.dma"), false)); // closes (writes) the first, starts again
    ASSERT_TRUE(f.closeFile());
    // The second session wrote no entries, so only the magic remains. The record of the first
    // session is gone because each session replaces the whole file and does not append.
    EXPECT_EQ(readBytes(file("b.dma")), bytesOf("CVCF0100"));
}

TEST_F(BookFileTest, FailedWriteLeavesTheOldFileWhole) {
    writeBytes(file("keep.dma"), bytesOf("CVCF0100"));
    // The hook makes the atomic write fail on demand. It is set for the whole process, not for
    // this file object, and so has to be cleared again.
    setAtomicWriteHookForTesting([](const std::filesystem::path&) { return false; });
    LocalBookFile f;
    ASSERT_TRUE(f.openFile(file("keep.dma"), false));
    ASSERT_TRUE(f.writeEntry(*localPerson(1, "A", "1")));
    // The result is kept in a variable so that the hook is cleared before the checks run.
    const bool closed = f.closeFile();
    setAtomicWriteHookForTesting(nullptr);
    EXPECT_FALSE(closed);
    EXPECT_EQ(readBytes(file("keep.dma")), bytesOf("CVCF0100"));
    // Counts the folder's entries: the kept file alone, with no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.path()), {}), 1);
}

// A record that cannot encode itself.
class RefusingRecord : public RiffRecord {
public:
    // Type and size look like those of an ordinary personal record, so the 0 from
    // encodeRiffFmtData is the only sign of refusal the writer gets.
    std::uint32_t typeOfCatalog() const override { return CatalogPersonal; }
    std::size_t sizeOfRiffFmtData() const override { return 8; }
    std::size_t encodeRiffFmtData(std::uint8_t*, std::size_t) override { return 0; }
    std::size_t decodeRiffFmtData(const std::uint8_t*, std::size_t) override { return 0; }
};

// The refused record must not leave a header or part of a body behind. If it did, the reader would
// meet it before the good entry and would not report one record and a clean end.
TEST_F(BookFileTest, RecordThatCannotEncodeIsNotWritten) {
    AddressBookFile f;
    ASSERT_TRUE(f.openFile(file("r.dmb"), false));
    RefusingRecord refusing;
    EXPECT_FALSE(f.writeEntry(refusing));
    EXPECT_TRUE(f.writeEntry(*person(1, "A", "1")));
    ASSERT_TRUE(f.closeFile());
    AddressBookFile in;
    ASSERT_TRUE(in.openFile(file("r.dmb"), true));
    EXPECT_TRUE(in.readNextEntry());
    EXPECT_FALSE(in.readNextEntry());
    EXPECT_EQ(in.lastReadStatus(), EntryRecordFile::ReadStatus::End);
}

} // namespace
} // namespace velmora::ab::test
