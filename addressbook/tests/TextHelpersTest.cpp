// Character checks, FileTime conversion and the debug log.
#include "TestSupport.h"

#include "addressbook/Log.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Checks the text validators, the FileTime conversions and the debug log against fixed expected
// results. Validators and date conversions run from tables, where each row becomes one named test
// that feeds its input to the function and compares the answer. The log tests share a fixture that
// points the program-wide log path at a temporary file, write through Log and then read that file
// back. Because that path is shared state, it is reset after each log test.
constexpr std::string_view kFaxSet = "0123456789*#:=-";

// Holding the check as a std::function lets one test body serve all the validators. The input is a
// Text so that a row can pass an absent value as well as an empty one.
struct CheckCase {
    const char* name;
    std::function<bool(const Text&)> check;
    Text text;
    bool expected;
};

class CharacterCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CharacterCheck, Answers) {
    const auto& c = GetParam();
    EXPECT_EQ(c.check(c.text), c.expected);
}

// Each wrapper gives its validator the one-argument form a table row needs; faxChars also binds
// the allowed set.
const auto symbols = [](const Text& t) { return IsAlphanumericAndSymbols(t); };
const auto faxChars = [](const Text& t) { return IsUsedFromStringTable(t, kFaxSet); };
const auto address = [](const Text& t) { return IsValidIPAddress(t); };
const auto email = [](const Text& t) { return IsValidEmailAddress(t); };

// Rows with an embedded NUL give the length explicitly, since a plain C string would end there.
// "03\0" "1" is split because "\01" would read as a single octal escape; its 4 characters are 0,
// 3, NUL and 1. The length rows lie on both sides of the limit: 200 + 4 = 204 characters pass, 252
// + 4 = 256 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterCheck,
    ::testing::Values(
        CheckCase{"SymbolsTilde", symbols, std::string("a~b"), true},
        CheckCase{"SymbolsDelete", symbols, std::string("a\x7f"), false},
        CheckCase{"SymbolsUmlaut", symbols, std::string("J\xc3\xb6rg"), false},
        CheckCase{"SymbolsEmpty", symbols, std::string(), true},
        CheckCase{"SymbolsAbsent", symbols, std::nullopt, true},
        CheckCase{"FaxAllowedSigns", faxChars, std::string("03*#=:-12"), true},
        CheckCase{"FaxSpace", faxChars, std::string("03 12"), false},
        CheckCase{"FaxPlus", faxChars, std::string("+4930"), false},
        CheckCase{"FaxNulSkipped", faxChars, std::string("03\0" "1", 4), true},
        CheckCase{"AddressIPv6", address, std::string("fe80::1"), true},
        CheckCase{"AddressName", address, std::string("nas-01.example.org"), true},
        CheckCase{"AddressSlash", address, std::string("a/b"), false},
        CheckCase{"AddressUnderscore", address, std::string("a_b"), false},
        CheckCase{"EmailPlain", email, std::string("ann.lee@example.com"), true},
        CheckCase{"EmailDomainWithoutDot", email, std::string("root@localhost"), true},
        CheckCase{"EmailEmpty", email, std::string(), true},
        CheckCase{"EmailDoubleDot", email, std::string("a..b@x.y"), false},
        CheckCase{"EmailLeadingDot", email, std::string(".a@x.y"), false},
        CheckCase{"EmailTrailingDot", email, std::string("a.@x.y"), false},
        CheckCase{"EmailDomainTrailingDot", email, std::string("a@x."), false},
        CheckCase{"EmailSpace", email, std::string("a b@x.y"), false},
        CheckCase{"EmailTwoAtSigns", email, std::string("a@b@x.y"), false},
        CheckCase{"EmailStartsWithAt", email, std::string("@x.y"), false},
        CheckCase{"EmailEndsWithAt", email, std::string("a@"), false},
        CheckCase{"EmailNoAt", email, std::string("ax.y"), false},
        CheckCase{"EmailNonAscii", email, std::string("j\xc3\xb6@x.y"), false},
        CheckCase{"EmailLongPartCheckedWhole", email, std::string(200, 'a') + "@x.y", true},
        CheckCase{"EmailOver255Refused", email, std::string(252, 'a') + "@x.y", false},
        CheckCase{"EmailHiddenAfterNul", email, std::string("a@x\0 bad", 8), false}),
    [](const auto& info) { return info.param.name; });

TEST(EmailParts, DotAtomRuleOnCText) {
    EXPECT_FALSE(checklocalpart(nullptr));
    // An empty local part passes this helper, although the table above expects the whole address
    // "@x.y" to be refused.
    EXPECT_TRUE(checklocalpart(""));
    EXPECT_TRUE(checklocalpart("a.b.c"));
    EXPECT_FALSE(checklocalpart("a@b"));
    // Null is accepted here, in contrast to checklocalpart, which answers false for it.
    EXPECT_TRUE(checkemailaddr(nullptr));
    EXPECT_TRUE(checkemailaddr("x@y"));
}

TEST(Texts, RecordBytesBecomeTextOnlyWhenAscii) {
    const std::uint8_t ascii[] = {'O', 'K'};
    const std::uint8_t latin[] = {'O', 0xE9};
    EXPECT_EQ(MakeNSStringWithBuffer(ascii, 2), "OK");
    // One byte above 0x7F empties the whole result; the valid "O" before it is not kept.
    EXPECT_EQ(MakeNSStringWithBuffer(latin, 2), "");
    EXPECT_FALSE(isUTF8());
    // Leading blanks are skipped and reading stops at the first non-digit. Text without a leading
    // number gives 0, and a value too large for 32 bits is held at INT32_MAX.
    EXPECT_EQ(intValueOfText(" -12ab"), -12);
    EXPECT_EQ(intValueOfText("x1"), 0);
    EXPECT_EQ(intValueOfText("99999999999"), INT32_MAX);
}

struct FileTimeCase {
    const char* name;
    std::int64_t microsSince1970;
    FileTime ticks;
};

class FileTimeOfDate : public ::testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimeOfDate, Converts) {
    const auto& c = GetParam();
    EXPECT_EQ(Utils::fileTimeSinceDate(Date(std::chrono::microseconds(c.microsSince1970))), c.ticks);
}

// A tick is 100 ns, so microseconds are multiplied by 10: 1500000 becomes 15000000 ticks after
// 1970. Ticks count from 1601 and are unsigned, so a date one second before that start has no
// value of its own and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTimeOfDate,
    ::testing::Values(FileTimeCase{"Epoch1970", 0, kFileTimeOf1970},
                      FileTimeCase{"OneAndAHalfSecondsLater", 1500000, kFileTimeOf1970 + 15000000},
                      FileTimeCase{"BeforeNineteenSeventy", -2000000, kFileTimeOf1970 - 20000000},
                      FileTimeCase{"Year1601", -11644473600000000LL, 0},
                      FileTimeCase{"Before1601ClampsToZero", -11644473600000000LL - 1000000, 0}),
    [](const auto& info) { return info.param.name; });

TEST(DateOfFileTime, WholeSecondsRoundedDownSignedBefore1970) {
    // dateWithFileTime takes the low 32 bits first, then the high 32 bits.
    auto seconds = [](FileTime t) {
        return std::chrono::floor<std::chrono::seconds>(
                   Utils::dateWithFileTime(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)))
            .time_since_epoch()
            .count();
    };
    // 19999999 ticks are 1.9999999 seconds, which round down to 1.
    EXPECT_EQ(seconds(kFileTimeOf1970 + 19999999), 1);
    EXPECT_EQ(seconds(kFileTimeOf1970), 0);
    // Signed: a time before 1970 is a date before 1970, not a wrapped one far in the future.
    EXPECT_EQ(seconds(kFileTimeOf1970 - 1), -1);
    // Exactly one second before 1970, so it shares the result -1 with the single tick above;
    // rounding toward zero would have given 0 there.
    EXPECT_EQ(seconds(kFileTimeOf1970 - 10000000), -1);
    EXPECT_EQ(seconds(0), -11644473600LL);
    // The 1970 offset has to be taken off while the value is still unsigned; as a signed number
    // UINT64_MAX would be -1.
    EXPECT_EQ(seconds(UINT64_MAX), static_cast<std::int64_t>((UINT64_MAX - kFileTimeOf1970) / 10000000));
    // Round trip keeps whole seconds.
    const Date d = dateFromSeconds(1234567890) + std::chrono::milliseconds(999);
    const FileTime t = Utils::fileTimeSinceDate(d);
    // Compared without the floor used above, so dateWithFileTime itself has to drop the 999 ms.
    EXPECT_EQ(Utils::dateWithFileTime(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)),
              dateFromSeconds(1234567890));
}

TEST(PCFaxFolder, FilesLiveInDocuments) {
    EXPECT_EQ(Utils::fullPathName("default.dma"), std::filesystem::path(std::getenv("HOME")) / "Documents/default.dma");
}

// googletest builds a new fixture for each test, so every test starts with an empty folder.
// m_folder outlives TearDown, which means the log path is reset before the folder is deleted.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override { Log::setLogPathForTesting(m_folder.path() / "Addressbook.log"); }
    void TearDown() override { Log::setLogPathForTesting({}); }
    std::string logText() const {
        std::ifstream in(m_folder.path() / "Addressbook.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempFolder m_folder;
};

TEST_F(DebugLog, TextFormatAndDumpAppendInOrder) {
    // The reported path stays the default one even while writes are redirected to the test folder.
    EXPECT_EQ(Log::getLogPath(), "/tmp/Addressbook.log");
    // Plain text is not treated as a format, so "%d" must arrive unchanged.
    Log::writeDebugTextLog("100%d\n");
    Log::writeDebugLogWithFormat("%s=%d\n", "n", 5);
    Bytes bytes(20);
    // Multiples of 17 give 00, 11 up to ff, then wrap: 16 * 17 = 272 is stored as 0x10. Twenty
    // bytes make one full row of 16 and a short row of 4.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 17);
    Log::writeDebugDataLog(bytes.data(), bytes.size());
    // A zero length adds nothing, not even an empty line; the expected text holds one dump only.
    Log::writeDebugDataLog(bytes.data(), 0);
    const std::string dump = "   00 11 22 33 44 55 66 77   88 99 aa bb cc dd ee ff\n"
                             "   10 21 32 43\n";
    EXPECT_EQ(logText(), "100%d\nn=5\n" + dump);
    // Each group of eight takes 3 blanks, 16 digits and 7 separators, which is 26 characters, and
    // two groups make 52.
    EXPECT_EQ(dump.find('\n'), 52u); // 53 characters with the line feed
    struct stat st {};
    ASSERT_EQ(::stat((m_folder.path() / "Addressbook.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, LongFormattedTextIsCut) {
    Log::writeDebugLogWithFormat("%s", std::string(2000, 'x').c_str());
    // Formatted text has a length limit: of 2000 characters the first 1019 are kept, with no line
    // feed or mark added at the cut.
    EXPECT_EQ(logText(), std::string(1019, 'x'));
}

TEST_F(DebugLog, ServerTableDumpNeverHoldsThePassword) {
    AddressBookManager manager;
    auto s = server(2, "Files");
    s->setPassword("Zq9!");
    ASSERT_TRUE(manager.addAddressEntry(s));
    Bytes table(kDeviceServerTableSize, 0xFF);
    ASSERT_TRUE(manager.encodeDeviceFmtData(table.data(), table.size(), CatalogServer));
    // The secret ranges tell the dump which bytes of the table to mask, so they must be computed
    // for the same list type and size as the data.
    Log::writeDebugDataLog(table.data(), table.size(),
                           AddressBookManager::secretRangesOfDeviceFmtData(CatalogServer, table.size()));
    const std::string text = logText();
    // "Zq9!" in hex, as the dump would write it on one line
    EXPECT_EQ(text.find("5a 71 39 21"), std::string::npos);
    // These are the bytes of "File", the start of the entry's name, which shows that masking
    // covers only part of the record.
    EXPECT_NE(text.find("46 69 6c 65"), std::string::npos); // the name is still there
    EXPECT_NE(text.find("**"), std::string::npos);
    // Masked bytes still take their place, so the dump keeps one line per 16 bytes.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kDeviceServerTableSize / 16));
}

TEST_F(DebugLog, LinesFromSeveralThreadsLandWhole) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread fills its lines with its own letter, so a line mixed from two threads
            // would show more than one.
            for (int i = 0; i < kLines; ++i)
                Log::writeDebugLogWithFormat("thread %d line %03d %s\n", t, i, std::string(40, 'a' + t).c_str());
        });
    // All writers must be finished before the file is read, or the count would fall short.
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(logText());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), 58u) << line;
        const char fill = line.back();
        EXPECT_EQ(line.substr(18), std::string(40, fill)) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(DebugLog, RefusesALinkInItsPlace) {
    const auto target = m_folder.path() / "elsewhere";
    { std::ofstream(target) << ""; }
    // The target was created and closed first, so the link points to an existing empty file. Had
    // the log followed the link, the target would no longer be 0 bytes long.
    std::filesystem::create_symlink(target, m_folder.path() / "Addressbook.log");
    Log::writeDebugTextLog("secret\n");
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

} // namespace
} // namespace velmora::ab::test
