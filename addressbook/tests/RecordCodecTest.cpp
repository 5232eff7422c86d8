// Record strings, file record bodies and the factory.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Checks the bytes of address book records in both directions: single texts, whole record bodies,
// and the factory that picks a class from a catalog code. Tables of cases drive the text,
// round-trip, damage and factory tests. Whole records come from encodeEntryFileRecord, which puts
// 8 bytes before the body, the body's size first and then the catalog, so decoding starts at
// offset 8. Decoders answer with the number of bytes they used, and 0 means that the record is
// refused.
struct EncodeCase {
    const char* name;
    Text text;
    std::size_t bufferSize;
    std::string expected; // hex of the whole buffer
    std::size_t answer;
};

class RecordStringEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RecordStringEncode, WritesLengthBytesAndNul) {
    const auto& c = GetParam();
    // The filler shows which bytes the encoder touched. It clears the buffer beyond the text too,
    // as "Empty" uses 2 bytes of 4 and all four come back 00, but leaves a buffer too small for
    // the length untouched.
    Bytes buffer(c.bufferSize, 0xEE);
    EXPECT_EQ(encodeRecordString(c.text, buffer.data(), buffer.size()), c.answer);
    EXPECT_EQ(buffer, hex(c.expected));
}

// The length is two bytes, low byte first, and counts the closing NUL: "abc" gives 04 00, three
// letters and 00, six bytes in all. With room for 5, three bytes are left after the length, so
// "abcdef" keeps two letters and its NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordStringEncode,
    ::testing::Values(EncodeCase{"Absent", std::nullopt, 2, "00 00", 2},
                      EncodeCase{"Empty", std::string(), 4, "00 00 00 00", 2},
                      EncodeCase{"ThreeLetters", std::string("abc"), 6, "04 00 61 62 63 00", 6},
                      EncodeCase{"CutToBufferEnd", std::string("abcdef"), 5, "03 00 61 62 00", 5},
                      EncodeCase{"NotAsciiIsEmpty", std::string("caf\xc3\xa9"), 3, "00 00 00", 2},
                      EncodeCase{"BufferTooSmall", std::string("a"), 1, "ee", 0}),
    [](const auto& info) { return info.param.name; });

struct DecodeCase {
    const char* name;
    std::string bytes;
    Text expected;
    std::size_t consumed;
    bool withoutASCIIForm = false;
};

class RecordStringDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RecordStringDecode, ReadsWithinTheRecord) {
    const auto& c = GetParam();
    const Bytes bytes = hex(c.bytes);
    // Starts with a text of its own, so a decoder that leaves the field alone is noticed: with one
    // byte left the result must be none, not "old".
    Text field = std::string("old");
    // Starts as the opposite of the expected answer, so the decoder must write the flag in every
    // case, even when it uses no bytes.
    bool lost = !c.withoutASCIIForm;
    EXPECT_EQ(decodeRecordString(&field, bytes.data(), bytes.size(), &lost), c.consumed);
    EXPECT_EQ(field, c.expected);
    EXPECT_EQ(lost, c.withoutASCIIForm) << "an empty text is told from one that had no ASCII form";
}

// A length of 9 with three bytes left is cut to 3, and the last of these is taken as the place of
// the NUL: 61 62 63 reads as "ab" and all 5 bytes are used.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordStringDecode,
    ::testing::Values(DecodeCase{"TwoLetters", "03 00 48 69 00", std::string("Hi"), 5},
                      DecodeCase{"ZeroLength", "00 00 41", std::string(), 2},
                      DecodeCase{"NulAlone", "01 00 00", std::string(), 3},
                      DecodeCase{"LengthPastRecordIsCut", "09 00 61 62 63", std::string("ab"), 5},
                      DecodeCase{"NotAsciiGivesEmpty", "03 00 c3 a9 00", std::string(), 5, true},
                      DecodeCase{"OneByteLeft", "05", std::nullopt, 0}),
    [](const auto& info) { return info.param.name; });

// Every class's record, written and read back into a fresh object of the same catalog.
struct RoundTripCase {
    const char* name;
    // Returns the record base class, because e-mail settings have a record but are not an entry.
    std::function<std::shared_ptr<RiffRecord>()> make;
    std::vector<std::string> keys; // values compared after the round trip
};

class RecordRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RecordRoundTrip, ReadsBackWhatWasWritten) {
    auto original = GetParam().make();
    const Bytes frame = encodeEntryFileRecord(*original);
    ASSERT_EQ(frame.size(), original->sizeOfRiffFmtData() + 8);
    // The first four bytes hold the size of the body alone, low byte first, without the 8 bytes in
    // front.
    EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24, original->sizeOfRiffFmtData());
    EXPECT_EQ(frame[4], original->typeOfCatalog());

    auto copy = BaseEntry::createEntryByType(original->typeOfCatalog());
    ASSERT_TRUE(copy);
    const std::size_t body = frame.size() - 8;
    // The reader must use exactly the bytes the writer made; a shorter answer would mean that the
    // two disagree on a field.
    EXPECT_EQ(copy->decodeRiffFmtData(frame.data() + 8, body), body);
    // Both casts give null for e-mail settings, which have no columns or ID; their two texts are
    // compared in the other branch.
    auto* a = dynamic_cast<BaseEntry*>(original.get());
    auto* b = dynamic_cast<BaseEntry*>(copy.get());
    if (a && b) {
        for (const auto& key : GetParam().keys)
            EXPECT_EQ(a->valueForKey(key), b->valueForKey(key)) << "field " << key;
        EXPECT_EQ(a->identifier(), b->identifier());
    } else {
        auto* ea = dynamic_cast<EMail*>(original.get());
        auto* eb = dynamic_cast<EMail*>(copy.get());
        ASSERT_TRUE(ea && eb);
        EXPECT_EQ(ea->subject(), eb->subject());
        EXPECT_EQ(ea->content(), eb->content());
    }
}

const std::vector<std::string> kPersonKeys = {"ID", "Name", "Phone Number", "E-Mail Address"};
const std::vector<std::string> kServerKeys = {"ID",   "Name",       "Server Type", "Server Name/IP Address", "Share Name",
                                              "Path", "Login Name", "Password",    "Port Number"};

INSTANTIATE_TEST_SUITE_P(
    Classes, RecordRoundTrip,
    ::testing::Values(
        RoundTripCase{"Personal", [] { return person(42, "Ann", "0311", "ann@example.com"); }, kPersonKeys},
        // Records do not tell an absent text from an empty one: absent texts come back empty.
        RoundTripCase{"PersonalAbsentTexts", [] { return person(1, std::string()); }, kPersonKeys},
        RoundTripCase{"FaxGroup", [] { return group(GroupEntry::FaxGroup, 3, "Team", {1, 9, 99}); },
                      {"ID", "Name", "Register"}},
        RoundTripCase{"EmailGroup", [] { return group(GroupEntry::EmailGroup, 9, "Mail", {5}); },
                      {"ID", "Name", "Register"}},
        RoundTripCase{"PCFaxGroup", [] { return group(GroupEntry::PCFaxGroup, 500, "Local", {1, 400}); },
                      {"ID", "Name", "Register", "Updated On"}},
        RoundTripCase{"Server", [] { return server(32, "Archive", ServerEntry::SMBComputer, 445); }, kServerKeys},
        RoundTripCase{"LocalPerson", [] { return localPerson(7, "Bob", "031", "ACME", "night shift"); },
                      {"ID", "Name", "Phone Number", "Company", "Note", "Updated On"}},
        RoundTripCase{"EMailSettings",
                      [] {
                          auto e = std::make_shared<EMail>();
                          e->setSubject("Hi");
                          e->setContent("Body text");
                          return e;
                      },
                      {}}),
    [](const auto& info) { return info.param.name; });

TEST(RecordBody, EMailOfTwoLetterSubjectIsSevenBytes) {
    EMail email;
    email.setSubject("Hi");
    email.setContent(std::string());
    const Bytes frame = encodeEntryFileRecord(email);
    // "Hi" takes a length of 3, two letters and a NUL, five bytes; the empty content is a length
    // of 0, two bytes.
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.end()), hex("03 00 48 69 00 00 00"));
    // Written and read again and again, the texts stay exactly as they were.
    EMail copy;
    for (int i = 0; i < 3; ++i) {
        // The first round writes the original, the later ones write what was read before, so a
        // text that grew or shrank in one round would show at the end.
        const Bytes again = encodeEntryFileRecord(i == 0 ? email : copy);
        ASSERT_EQ(copy.decodeRiffFmtData(again.data() + 8, again.size() - 8), again.size() - 8);
    }
    EXPECT_EQ(copy.subject(), Text("Hi"));
    EXPECT_EQ(copy.content(), Text(""));
}

TEST(RecordBody, NonAsciiNameCountsOneByteMoreThanWritten) {
    auto entry = person(5, "J\xc3\xb6rg", "0311");
    const Bytes frame = encodeEntryFileRecord(*entry);
    ASSERT_FALSE(frame.empty());
    const std::size_t body = frame.size() - 8;
    PersonalEntry copy;
    // A name that is not ASCII is written as an empty text, but the record's size still counts one
    // byte for it. That byte stays unused at the end, so a reader must not insist on using the
    // whole body.
    EXPECT_EQ(copy.decodeRiffFmtData(frame.data() + 8, body), body - 1);
    EXPECT_EQ(copy.name(), Text(""));
    EXPECT_EQ(copy.faxNumber(), Text("0311"));
    EXPECT_EQ(copy.identifier(), 5);
    EXPECT_FALSE(copy.nameWithoutASCIIForm()) << "the encoder wrote no bytes for the name";
}

// A record from elsewhere whose name bytes are not ASCII: each class reads the name as empty
// and says so, so that readers can refuse the record.
TEST(RecordBody, NameBytesOutsideASCIIAreToldApart) {
    for (const auto& make : std::vector<std::function<EntryPtr()>>{
             [] { return person(5, "Jxx", "0311"); }, [] { return localPerson(5, "Jxx", "0311"); },
             [] { return group(GroupEntry::FaxGroup, 2, "Jxx", {1}); }, [] { return group(GroupEntry::PCFaxGroup, 2, "Jxx", {1}); },
             [] { return server(3, "Jxx"); }}) {
        EntryPtr entry = make();
        SCOPED_TRACE(entry->typeOfCatalog());
        Bytes frame = encodeEntryFileRecord(*entry);
        const auto at = std::search(frame.begin(), frame.end(), std::begin("Jxx"), std::end("Jxx") - 1);
        ASSERT_NE(at, frame.end());
        // Overwrites two letters in place, so the lengths in the record stay right and only the
        // name stops being ASCII.
        at[1] = 0xC3;
        at[2] = 0xA9;
        EntryPtr copy = BaseEntry::createEntry(entry->typeOfCatalog());
        // The record still decodes, with an empty name; the flag checked below is what tells it
        // from a record whose name really was empty.
        ASSERT_NE(copy->decodeRiffFmtData(frame.data() + 8, frame.size() - 8), 0u);
        EXPECT_EQ(copy->name(), Text(""));
        EXPECT_TRUE(copy->nameWithoutASCIIForm());
        copy->setName(std::string("Jo"));
        EXPECT_FALSE(copy->nameWithoutASCIIForm()) << "a name set anew is the entry's own";
    }
}

TEST(RecordBody, EmailGroupStoresItsShownNumber) {
    auto mail = group(GroupEntry::EmailGroup, 9, "M");
    const Bytes frame = encodeEntryFileRecord(*mail);
    // The identifier 9 is stored as the number shown, 9 - 6 = 3, low byte first. Decoding as an
    // e-mail group adds the 6 again.
    EXPECT_EQ(frame[8], 3);
    EXPECT_EQ(frame[9], 0);
    auto copy = BaseEntry::createEntry(CatalogEmailGroup);
    ASSERT_GT(copy->decodeRiffFmtData(frame.data() + 8, frame.size() - 8), 0u);
    EXPECT_EQ(copy->identifier(), 9);
    EXPECT_EQ(copy->valueForKey("ID"), Text("003"));
}

TEST(RecordBody, GroupMembersComeBackAscendingWithoutDuplicates) {
    // count 3: 9, 1, 9 (0x10009 keeps its low 16 bits)
    const Bytes body = hex("02 00 00 00 03 00 00 00 09 00 01 00 01 00 00 00 09 00 00 00");
    GroupEntry g;
    // The kind is not in the body, and e-mail groups shift their stored number, so it has to be
    // set before decoding.
    g.setAsFaxGroup();
    ASSERT_EQ(g.decodeRiffFmtData(body.data(), body.size()), body.size());
    EXPECT_EQ(g.members(), (std::vector<std::uint16_t>{1, 9}));
}

struct DamagedCase {
    const char* name;
    std::uint32_t catalog;
    std::string body;
};

class DamagedRecord : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedRecord, IsRefused) {
    const auto& c = GetParam();
    const Bytes body = hex(c.body);
    auto record = BaseEntry::createEntryByType(c.catalog);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->decodeRiffFmtData(body.data(), body.size()), 0u);
    // No data is refused whatever size is claimed for it.
    EXPECT_EQ(record->decodeRiffFmtData(nullptr, 100), 0u);
}

// Some bodies fall one byte short of the minimum, such as 7 of 8 for a person. Others pass that
// check and fail further in: the local person has 19 bytes, but its ID and texts use 15, which
// leaves 4 of the 8 needed for the time. A group count of 2 with one member behind it is refused
// as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecord,
    ::testing::Values(
        DamagedCase{"PersonalShorterThanItsFields", CatalogPersonal, "01 00 00 00 00 00 00"},
        DamagedCase{"PersonalStringsRunPastEnd", CatalogPersonal, "01 00 05 00 61 62 63 64 00 00"},
        DamagedCase{"GroupCountPastEnd", CatalogFaxGroup, "01 00 00 00 02 00 00 00 01 00 00 00"},
        DamagedCase{"GroupNegativeCount", CatalogFaxGroup, "01 00 00 00 ff ff ff ff 01 00 00 00"},
        DamagedCase{"PCFaxGroupWithoutTime", CatalogLocalGroup, "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        DamagedCase{"LocalPersonTimeCut", CatalogLocalPersonal,
                    "01 00 05 00 41 42 43 44 00 00 00 00 00 00 00 01 02 03 04"},
        DamagedCase{"ServerShort", CatalogServer, "01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 15"},
        DamagedCase{"EMailShort", CatalogEMail, "00 00 00"}),
    [](const auto& info) { return info.param.name; });

TEST(RecordBody, EncoderRefusesABufferBelowTheRecordSize) {
    auto entry = server(1, "S");
    // One byte less than the record needs: the encoder must refuse it and not write a cut record.
    Bytes buffer(entry->sizeOfRiffFmtData() - 1);
    EXPECT_EQ(entry->encodeRiffFmtData(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(entry->encodeRiffFmtData(nullptr, 1000), 0u);
}

TEST(RecordBody, MinimumSizesOfEmptyRecords) {
    // An empty text still takes its two length bytes, so a person needs 2 for the ID and 3 times 2
    // for the texts. A fax group has ID, name and a four-byte count, also 8; the PC-fax group adds
    // 8 bytes of time.
    EXPECT_EQ(PersonalEntry().sizeOfRiffFmtData(), 8u);
    EXPECT_EQ(BaseEntry::createEntry(CatalogFaxGroup)->sizeOfRiffFmtData(), 8u);
    EXPECT_EQ(BaseEntry::createEntry(CatalogLocalGroup)->sizeOfRiffFmtData(), 16u);
    EXPECT_EQ(ServerEntry().sizeOfRiffFmtData(), 18u);
    EXPECT_EQ(LocalPersonalEntry().sizeOfRiffFmtData(), 18u);
    EXPECT_EQ(EMail().sizeOfRiffFmtData(), 4u);
}

TEST(PCFaxSaveTime, OnlyDirtyRecordsTakeTheTimeOfTheSave) {
    const Date stored = dateFromSeconds(1000000000);
    const Date saveTime = dateFromSeconds(1700000000);
    // Fixes the current time, so that the time written for a dirty record can be compared exactly.
    FixedClock clock(saveTime);
    for (bool dirty : {false, true}) {
        std::shared_ptr<BaseEntry> entries[] = {localPerson(1, "A", "1"), group(GroupEntry::PCFaxGroup, 1, "G")};
        for (auto& entry : entries) {
            entry->setUpdatedOn(stored);
            // Set after the other fields, so the flag has the value under test when the record is
            // encoded.
            entry->setDirty(dirty);
            const Bytes frame = encodeEntryFileRecord(*entry);
            auto copy = BaseEntry::createEntry(entry->typeOfCatalog());
            ASSERT_GT(copy->decodeRiffFmtData(frame.data() + 8, frame.size() - 8), 0u);
            EXPECT_EQ(copy->updatedOn(), dirty ? saveTime : stored) << entry->typeOfCatalog() << " dirty " << dirty;
        }
    }
}

struct FactoryCase {
    const char* name;
    std::uint32_t code;
    std::uint32_t catalog; // 0: no object
};

class Factory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(Factory, MakesTheClassOfTheCode) {
    const auto& c = GetParam();
    auto record = BaseEntry::createEntryByType(c.code);
    if (c.catalog == 0) {
        EXPECT_FALSE(record);
        return;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->typeOfCatalog(), c.catalog);
    // E-mail settings fail this cast and skip the checks, as they have neither an ID nor a name.
    if (auto entry = std::dynamic_pointer_cast<BaseEntry>(record)) {
        EXPECT_EQ(entry->identifier(), 0);
        EXPECT_FALSE(entry->name());
        EXPECT_FALSE(entry->isDirty());
    }
}

// The code 6 is the fax group bit 2 and the e-mail group bit 4 together, and the e-mail group
// wins. 0 and 128 name no class and give no object.
INSTANTIATE_TEST_SUITE_P(Codes, Factory,
                         ::testing::Values(FactoryCase{"Personal", 1, 1}, FactoryCase{"FaxGroup", 2, 2},
                                           FactoryCase{"EmailGroup", 4, 4}, FactoryCase{"BothGroupsGiveEmail", 6, 4},
                                           FactoryCase{"Server", 8, 8}, FactoryCase{"EMailSettings", 16, 16},
                                           FactoryCase{"LocalPerson", 32, 32}, FactoryCase{"LocalGroup", 64, 64},
                                           FactoryCase{"Zero", 0, 0}, FactoryCase{"Unknown128", 128, 0}),
                         [](const auto& info) { return info.param.name; });

// createEntryByType does make an object for this catalog, but createEntry returns entries only, so
// its callers must expect null here.
TEST(FactoryEntries, EMailIsNotAnEntry) { EXPECT_FALSE(BaseEntry::createEntry(CatalogEMail)); }

} // namespace
} // namespace velmora::ab::test
