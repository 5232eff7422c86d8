// CSV export and import: golden lines, accepted and refused lines, quoting round trips.
#include "TestSupport.h"

#include "addressbook/CSVFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Export and import share one path in the fixture's folder, which lets a test import what it has
// just exported.
class CSVTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return m_folder.path() / "book.csv"; }
    // Returns the raw file after closing. Binary mode keeps the CR LF line ends visible to the
    // comparison.
    std::string exported(CSVTextFile& file, const std::vector<EntryPtr>& entries) {
        EXPECT_TRUE(file.openFile(path(), false));
        for (const auto& e : entries)
            EXPECT_TRUE(file.writePersonalAddress(*e));
        EXPECT_TRUE(file.closeFile());
        std::ifstream in(path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The inner block closes the stream, so the content is on disk before the reader opens it. The
    // result holds the entries up to the first null, which may be the end of the file or a refused
    // line.
    std::vector<EntryPtr> imported(CSVTextFile& file, const std::string& content) {
        {
            std::ofstream out(path(), std::ios::binary);
            out << content;
        }
        std::vector<EntryPtr> entries;
        EXPECT_TRUE(file.openFile(path(), true));
        while (auto e = file.readNextPersonalAddress())
            entries.push_back(e);
        file.closeFile();
        return entries;
    }
    TempFolder m_folder;
};

struct ExportCase {
    const char* name;
    std::function<EntryPtr()> make;
    std::string line;
};

class CSVExport : public CSVTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(CSVExport, WritesOneLine) {
    const auto& c = GetParam();
    auto entry = c.make();
    CSVFile device;
    CSVPCFaxFile local;
    // The entry's catalog picks the format: local people go to the PC-fax file, others to the
    // device file. The cast gives both branches the same type.
    CSVTextFile& file = entry->typeOfCatalog() == CatalogLocalPersonal ? static_cast<CSVTextFile&>(local) : device;
    EXPECT_EQ(exported(file, {entry}), c.line);
}

// Identifiers are padded to three digits, so 7 becomes 007. A name outside ASCII leaves its column
// empty but keeps the line. A comma puts the value in quotes, and quotes inside are doubled, while
// a line break becomes a blank, so one entry stays on one line. Device lines have four columns and
// PC-fax lines five, with empty ones still marked by their commas.
INSTANTIATE_TEST_SUITE_P(
    Lines, CSVExport,
    ::testing::Values(
        ExportCase{"FaxOnly", [] { return person(7, "Bob", "031"); }, "007,Bob,031,\r\n"},
        ExportCase{"AllFields", [] { return person(12, "Ann Lee", "03-1", "a@b.c"); }, "012,Ann Lee,03-1,a@b.c\r\n"},
        ExportCase{"NotAsciiLeftOut", [] { return person(1, "J\xc3\xb6rg", "1"); }, "001,,1,\r\n"},
        ExportCase{"CommaQuoted", [] { return person(2, "Lee, Ann", "1"); }, "002,\"Lee, Ann\",1,\r\n"},
        ExportCase{"QuoteDoubled", [] { return person(3, "The \"Boss\"", "1"); }, "003,\"The \"\"Boss\"\"\",1,\r\n"},
        ExportCase{"LineBreakBecomesBlank", [] { return person(4, "Two\nLines", "1"); }, "004,Two Lines,1,\r\n"},
        ExportCase{"LocalPerson", [] { return localPerson(3, "Ann", "0311", "ACME", "desk"); },
                   "003,Ann,0311,ACME,desk\r\n"},
        ExportCase{"LocalPersonEmpty", [] { return localPerson(4, "Z"); }, "004,Z,,,\r\n"}),
    [](const auto& info) { return info.param.name; });

struct ImportCase {
    const char* name;
    bool pcFax;
    std::string content;
    // "name|fax|email-or-company" of each entry read, in order
    std::vector<std::string> expected;
};

class CSVImport : public CSVTest, public ::testing::WithParamInterface<ImportCase> {};

// An absent value shows as "?", so it cannot pass for an empty one. Local entries get the company
// in third place and the note as a fourth part.
std::string describe(const EntryPtr& e) {
    const bool local = e->typeOfCatalog() == CatalogLocalPersonal;
    auto text = [&](const char* key) { return e->valueForKey(key).value_or("?"); };
    return text("Name") + "|" + text("Phone Number") + "|" + text(local ? "Company" : "E-Mail Address") +
           (local ? "|" + text("Note") : "");
}

TEST_P(CSVImport, ReadsUntilTheFirstRefusedLine) {
    const auto& c = GetParam();
    CSVFile device;
    CSVPCFaxFile local;
    const auto entries = imported(c.pcFax ? static_cast<CSVTextFile&>(local) : device, c.content);
    std::vector<std::string> got;
    for (const auto& e : entries) {
        got.push_back(describe(e));
        // The number in the first column is read past but not used: imported entries have
        // identifier 0.
        EXPECT_EQ(e->identifier(), 0);
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CSVImport,
    ::testing::Values(
        ImportCase{"NoFourthField", false, "5,Bob,03-1234-5678\r\n", {"Bob|03-1234-5678|"}},
        ImportCase{"EmptyFaxInvalidAddress", false, "5,Bob,,x\r\n", {}},
        ImportCase{"EmptyName", false, "5,,031\r\n", {}},
        ImportCase{"BadFaxDroppedValidAddressKept", false, "1,A,03 12,a@b.c\r\n2,B,+49,b@c.d\r\n3,C,x1,c@d.e\r\n",
                   {"A||a@b.c", "B||b@c.d", "C||c@d.e"}},
        ImportCase{"EqualsAndColonInFax", false, "1,A,=12:3\n", {"A|=12:3|"}},
        ImportCase{"RefusedLineEndsTheImport", false, "1,A,1\r\n2,,2\r\n3,C,3\r\n", {"A|1|"}},
        ImportCase{"BlankLinesSkippedLastLineWithoutEnd", false, "\r\n1,A,1\r\n\r\n\n2,B,2", {"A|1|", "B|2|"}},
        ImportCase{"CarriageReturnsOnlyJoinLines", false, "1,A,1\r2,B,2\r3,C,3\r", {"A|12|"}},
        ImportCase{"NonAsciiNameRefusesItsLine", false, "1,A,1\r\n2,B,2\r\n3,C\xe9,3\r\n4,D,4\r\n", {"A|1|", "B|2|"}},
        ImportCase{"NonAsciiInAnIgnoredFieldKept", false, "1,A,1,a@b.c,caf\xc3\xa9\r\n", {"A|1|a@b.c"}},
        ImportCase{"NameAboveTilde", false, "1,A\x7f,1\r\n", {}},
        ImportCase{"SpacesKept", false, "1, A ,1\r\n", {" A |1|"}},
        ImportCase{"UnquotedCommaSplitsTheName", false, "2,Lee, Ann,1\r\n", {}},
        ImportCase{"QuotedValuesReadWhole", false, "2,\"Lee, Ann\",1\r\n3,\"The \"\"Boss\"\"\",,b@x\r\n",
                   {"Lee, Ann|1|", "The \"Boss\"||b@x"}},
        ImportCase{"UnclosedQuoteTakenAsItStands", false, "2,\"Lee,1\r\n", {"\"Lee|1|"}},
        ImportCase{"PCFaxCompanyWithoutFax", true, "3,Ann,,ACME\r\n", {"Ann||ACME|"}},
        ImportCase{"PCFaxNameOnly", true, "3,Ann\r\n", {}},
        ImportCase{"PCFaxAllFields", true, "3,Ann,031,ACME,desk 4,extra\r\n", {"Ann|031|ACME|desk 4"}},
        ImportCase{"EmptyFile", false, "", {}}),
    [](const auto& info) { return info.param.name; });

// The 99 people vary so that each line stays importable. Every third has no fax and another third
// no address, but none lacks both. Each tenth name holds a comma and quotes, so quoting has to
// survive the trip.
TEST_F(CSVTest, ExportedBookReadsBack) {
    std::vector<EntryPtr> people;
    for (std::uint16_t id = 1; id <= 99; ++id)
        people.push_back(person(id, id % 10 ? "Person " + std::to_string(id) : "Last, \"First\" " + std::to_string(id),
                                id % 3 ? Text("03-" + std::to_string(id)) : Text(),
                                id % 3 != 1 ? Text("p" + std::to_string(id) + "@example.com") : Text()));
    CSVFile out;
    exported(out, people);
    CSVFile in;
    ASSERT_TRUE(in.openFile(path(), true));
    // Compares in writing order. The identifier only labels a failure, because it is not taken
    // over by the import.
    for (const auto& p : people) {
        auto read = in.readNextPersonalAddress();
        ASSERT_TRUE(read) << p->identifier();
        for (const char* key : {"Name", "Phone Number", "E-Mail Address"})
            EXPECT_EQ(read->valueForKey(key), p->valueForKey(key)) << p->identifier() << " " << key;
    }
    EXPECT_FALSE(in.readNextPersonalAddress());
}

TEST_F(CSVTest, OpeningRules) {
    CSVFile f;
    // With no file open, reading gives null and writing gives false, so callers need not ask first
    // whether the opening worked.
    EXPECT_FALSE(f.openFile(path(), true)); // missing
    EXPECT_FALSE(f.readNextPersonalAddress());
    EXPECT_FALSE(f.writePersonalAddress(*person(1, "A", "1")));
    EXPECT_FALSE(f.openFile(m_folder.path() / "none" / "x.csv", false));
    // A read-only export still imports.
    exported(f, {person(1, "A", "1")});
    // Removes the write permission to show that importing needs read access only. The mode is
    // checked again at the end, since reading must not change it.
    ASSERT_EQ(::chmod(path().c_str(), 0400), 0);
    ASSERT_TRUE(f.openFile(path(), true));
    EXPECT_TRUE(f.readNextPersonalAddress());
    f.closeFile();
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// Calls the two splitting steps directly. Both consume the front of the string they are given, so
// repeated calls walk through it.
TEST(CSVSteps, LineAndFieldSplitting) {
    std::string source = "a\r\nb\rc\nd";
    std::string line;
    EXPECT_EQ(CSVTextFile::fillLineText(line, source), 1);
    EXPECT_EQ(line, "a");
    // Returns 0 because the piece ended at a lone CR and the line is not complete. The text is
    // appended, not replaced, which is why "a" from the first call is still there; a caller must
    // clear the line before starting a new one.
    EXPECT_EQ(CSVTextFile::fillLineText(line, source), 0);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(CSVTextFile::fillLineText(line, source), 1);
    EXPECT_EQ(line, "abc");
    // The taken part, line ends included, is removed from the source, so only the unread "d"
    // remains.
    EXPECT_EQ(source, "d");

    // An empty field and an exhausted string both answer absent, so the result alone does not show
    // that the fields have run out; fields.empty() does.
    std::string fields = ",x,,y";
    EXPECT_FALSE(CSVTextFile::decodeValue(fields));
    EXPECT_EQ(CSVTextFile::decodeValue(fields), std::optional<std::string>("x"));
    EXPECT_FALSE(CSVTextFile::decodeValue(fields));
    EXPECT_EQ(CSVTextFile::decodeValue(fields), std::optional<std::string>("y"));
    EXPECT_TRUE(fields.empty());
    EXPECT_FALSE(CSVTextFile::decodeValue(fields));
}

} // namespace
} // namespace velmora::ab::test

namespace velmora::ab::test {
namespace {

// Regression: a refused line and the end of the file both answered null, so an import that
// stopped at a bad line said it had completed.
TEST_F(CSVTest, TheReaderTellsARefusedLineFromTheEndOfTheFile) {
    // The name with the o-umlaut is written as two adjacent literals because a hex escape takes
    // all hex digits that follow, and the next letter, b, is one.
    struct Case {
        const char* name;
        std::string content;
        std::size_t entries;
        CSVTextFile::ReadStatus status;
        // Counts lines in the file, blank ones included: the refused line after the blank one is
        // number 3. After a clean end it is the number of the last line, with or without a line
        // end.
        int line;
        // Stays empty when no single column is reported, as at a clean end or for "3,,,", so those
        // rows can omit it.
        std::string column = {};
    } cases[] = {
        {"clean file", "1,Ann,031,\r\n2,Bob,032,\r\n", 2, CSVTextFile::ReadStatus::End, 2},
        {"last line without line end", "1,Ann,031,\r\n2,Bob,032,", 2, CSVTextFile::ReadStatus::End, 2},
        {"refused third line after a blank one", "1,Ann,031,\r\n\r\n3,,,\r\n4,Dan,034,\r\n", 1,
         CSVTextFile::ReadStatus::Refused, 3},
        {"name outside ASCII", "1,Ann,031,\r\n2,B\xc3\xb6" "b,032,\r\n", 1, CSVTextFile::ReadStatus::Refused, 2, "Name"},
        {"name above the tilde", "1,A\x7f,031,\r\n", 0, CSVTextFile::ReadStatus::Refused, 1, "Name"},
        {"quoted fax outside ASCII", "1,Ann,\"0\xc2\xb2\",\r\n", 0, CSVTextFile::ReadStatus::Refused, 1, "Phone Number"},
        {"address outside ASCII", "1,Ann,,\xc3\xa4@b.c\r\n", 0, CSVTextFile::ReadStatus::Refused, 1, "E-Mail Address"},
    };
    for (const Case& c : cases) {
        // Adds the case name to failure messages, which would otherwise not show which row of the
        // loop failed.
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(path(), std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        // A new reader for each case, so no status, line number or column carries over from the
        // one before.
        CSVFile file;
        ASSERT_TRUE(file.openFile(path(), true));
        std::size_t read = 0;
        // The loop ends with null in every case. The checks that follow rely on status, line and
        // column still being available after that null and before closeFile.
        while (file.readNextPersonalAddress())
            ++read;
        EXPECT_EQ(read, c.entries);
        EXPECT_EQ(file.lastReadStatus(), c.status);
        EXPECT_EQ(file.lastLineNumber(), c.line);
        EXPECT_EQ(file.lastRefusedColumn(), c.column);
        file.closeFile();
    }
}

} // namespace
} // namespace velmora::ab::test
