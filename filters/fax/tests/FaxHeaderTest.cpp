// The fax job header: line order, recipients, delay, password, size mismatch, line safety and
// the trace, read back through the job-stream decoder's view of PJL lines.
#include <faxfilter/FaxHeader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velmora::faxfilter;

namespace {

// The header's PJL lines without CR LF, the job record left off.
std::vector<std::string> lines(const std::string& stream) {
    // Stops at the first missing CR LF or right after the ENTER LANGUAGE line. The binary job
    // record follows that line, so reading on could turn its bytes into bogus text lines. Text
    // after the last CR LF is dropped.
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t end = stream.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        out.push_back(stream.substr(pos, end - pos));
        pos = end + 2;
        if (out.back() == "@PJL ENTER LANGUAGE=HBPL")
            break;
    }
    return out;
}

// The input holds pointers to m_page and m_settings, so a test can change either one after
// construction and the next buildFaxHeader call sees it. Each test gets a fresh fixture, so no
// change leaks into another.
class FaxHeaderTest : public ::testing::Test {
protected:
    FaxHeaderTest() {
        // The CUPS header is a plain C struct without a constructor. Zeroing it leaves Duplex
        // false, which is why the default header says DUPLEX=OFF.
        std::memset(&m_page, 0, sizeof m_page);
        m_page.HWResolution[0] = 203;
        m_page.HWResolution[1] = 196;
        m_page.NumCopies = 1;
        m_settings.names = {"Bob"};
        m_settings.numbers = {"5550100"};
        // The index of the last recipient, not a count: 0 goes with one name and number, 2 with
        // three.
        m_settings.lastIndex = 0;
        m_input.page = &m_page;
        m_input.title = "Quarterly";
        m_input.user = "anna";
        m_input.hostName = "desk";
        m_input.settings = &m_settings;
    }
    cups_page_header2_t m_page;
    FaxSettings m_settings;
    FaxHeaderInput m_input;
};

TEST_F(FaxHeaderTest, OneRecipientInTheDeviceOrderThenTheJobRecord) {
    FaxHeader h = buildFaxHeader(m_input);
    // The escape sequence has no CR LF of its own, so it shares the first element with JOB NAME.
    // The delay fields are untouched by the fixture, and still DELY=No, HOUR=0 and MINU=0 are
    // written.
    const std::vector<std::string> expected = {
        "\x1b%-12345X@PJL JOB NAME=FAX",      "@PJL SET JOBATTR=\"DELY=No\"",   "@PJL SET JOBATTR=\"HOUR=0\"",
        "@PJL SET JOBATTR=\"MINU=0\"",        "@PJL SET JOBATTR=\"RCPT=Bob\"",  "@PJL SET JOBATTR=\"PHON=5550100\"",
        "@PJL SET JOBATTR=\"COMP=\"",         "@PJL SET JOBATTR=\"HOST=desk\"", "@PJL SET JOBATTR=\"USER=anna\"",
        "@PJL SET JOBATTR=\"DOCU=Quarterly\"", "@PJL SET JOBATTR=\"OWNR=anna\"", "@PJL SET JOBATTR=\"MMSI=OFF\"",
        "@PJL SET DUPLEX=OFF",                "@PJL SET MEDIASOURCE=0",         "@PJL SET RESOLUTION=203",
        "@PJL SET QTY=1",                     "@PJL ENTER LANGUAGE=HBPL"};
    EXPECT_EQ(lines(h.stream), expected);
    // Without this stop, a short stream would make size() - 64 wrap around and substr throw.
    ASSERT_GE(h.stream.size(), 64u);
    const std::string record = h.stream.substr(h.stream.size() - 64);
    // The explicit length 8 is needed because the literal contains NUL bytes; built from the
    // pointer alone, the string would end after \x01.
    EXPECT_EQ(record.substr(0, 8), std::string("\x1bJP<\x01\x00\x00\x01", 8));
    EXPECT_EQ(record.substr(8), std::string(56, '\0'));
    // The searched text is 19 characters plus CR LF, so adding 21 gives the first byte after the
    // line. It must be where the last 64 bytes begin, with nothing in between.
    EXPECT_EQ(h.stream.find("ENTER LANGUAGE=HBPL\r\n") + 21, h.stream.size() - 64);
}

TEST_F(FaxHeaderTest, RecipientPairsDelayAndDuplexFollowTheSettings) {
    m_settings.names = {"A", "<NONAME>", "C"};
    m_settings.numbers = {"1", "2", "3"};
    m_settings.lastIndex = 2;
    m_settings.delaySend = "Yes";
    m_settings.hour = "21";
    m_settings.minute = "30";
    m_page.Duplex = CUPS_TRUE;
    m_page.HWResolution[0] = 406;
    auto l = lines(buildFaxHeader(m_input).stream);
    ASSERT_GE(l.size(), 13u);
    // Skips the JOB NAME line and takes ten: three delay lines, three RCPT and PHON pairs, then
    // COMP. Each number must directly follow its own name, and <NONAME> goes out unchanged.
    EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.begin() + 11),
              (std::vector<std::string>{"@PJL SET JOBATTR=\"DELY=Yes\"", "@PJL SET JOBATTR=\"HOUR=21\"",
                                        "@PJL SET JOBATTR=\"MINU=30\"", "@PJL SET JOBATTR=\"RCPT=A\"",
                                        "@PJL SET JOBATTR=\"PHON=1\"", "@PJL SET JOBATTR=\"RCPT=<NONAME>\"",
                                        "@PJL SET JOBATTR=\"PHON=2\"", "@PJL SET JOBATTR=\"RCPT=C\"",
                                        "@PJL SET JOBATTR=\"PHON=3\"", "@PJL SET JOBATTR=\"COMP=\""}));
    EXPECT_NE(std::find(l.begin(), l.end(), "@PJL SET DUPLEX=ON"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "@PJL SET RESOLUTION=406"), l.end());
}

// The password is expected on the PASS line exactly as given here; line tells whether that line
// should exist at all.
struct PassCase {
    const char* name;
    const char* password;
    bool line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

// Adds only WithParamInterface, because the fixture already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class FaxHeaderPassword : public FaxHeaderTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(FaxHeaderPassword, GoesToTheDeviceBetweenUserAndDocumentButNeverToTheTrace) {
    m_settings.password = GetParam().password;
    FaxHeader h = buildFaxHeader(m_input);
    auto l = lines(h.stream);
    auto user = std::find(l.begin(), l.end(), "@PJL SET JOBATTR=\"USER=anna\"");
    ASSERT_NE(user, l.end());
    if (GetParam().line) {
        EXPECT_EQ(*(user + 1), std::string("@PJL SET JOBATTR=\"PASS=") + GetParam().password + "\"");
        EXPECT_EQ(*(user + 2), "@PJL SET JOBATTR=\"DOCU=Quarterly\"");
        // Must stay in the branch with a password: find("") returns 0 for every string, so the
        // empty case would fail on each trace line.
        for (const std::string& t : h.trace)
            EXPECT_EQ(t.find(GetParam().password), std::string::npos) << t;
    } else {
        // An empty password leaves no PASS line behind, not even one with an empty value, so the
        // document follows the user directly.
        EXPECT_EQ(*(user + 1), "@PJL SET JOBATTR=\"DOCU=Quarterly\"");
    }
    // Runs for both kinds of case, so the trace may not even reveal that a password was set.
    for (const std::string& t : h.trace)
        EXPECT_EQ(t.find("PASS"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxHeaderPassword,
                         ::testing::Values(PassCase{"Absent", "", false}, PassCase{"FourDigits", "OTg3Ng==", true},
                                           PassCase{"OneDigit", "OQ==", true}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// The lines member lists exactly what must stand between the OWNR line and the DUPLEX line.
struct MmsiCase {
    const char* name;
    SizeMismatch mismatch;
    std::vector<std::string> lines;
};

void PrintTo(const MmsiCase& c, std::ostream* os) { *os << c.name; }

class FaxHeaderMmsi : public FaxHeaderTest, public ::testing::WithParamInterface<MmsiCase> {};

TEST_P(FaxHeaderMmsi, SizeMismatchLinesFollowTheOwner) {
    m_input.mismatch = GetParam().mismatch;
    auto l = lines(buildFaxHeader(m_input).stream);
    auto owner = std::find(l.begin(), l.end(), "@PJL SET JOBATTR=\"OWNR=anna\"");
    ASSERT_NE(owner, l.end());
    std::vector<std::string> got(owner + 1, owner + 1 + GetParam().lines.size());
    EXPECT_EQ(got, GetParam().lines);
    // Catches surplus lines that the comparison above can't see. In the Off case, for instance, a
    // stray MMTY line would sit here instead of DUPLEX.
    EXPECT_EQ(*(owner + 1 + GetParam().lines.size()), "@PJL SET DUPLEX=OFF");
}

// With the first value 0 there is no MMTY line. With it at 1, the second value picks the type: 1
// gives MMTY=1, while 2 gives MMTY=0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxHeaderMmsi,
    ::testing::Values(MmsiCase{"Off", {0, 0}, {"@PJL SET JOBATTR=\"MMSI=OFF\""}},
                      MmsiCase{"A4Letter", {1, 1}, {"@PJL SET JOBATTR=\"MMSI=ON\"", "@PJL SET JOBATTR=\"MMTY=1\""}},
                      MmsiCase{"All", {1, 2}, {"@PJL SET JOBATTR=\"MMSI=ON\"", "@PJL SET JOBATTR=\"MMTY=0\""}}),
    [](const ::testing::TestParamInfo<MmsiCase>& info) { return std::string(info.param.name); });

TEST_F(FaxHeaderTest, ValuesFromOutsideStayInsideTheirLineAndQuotes) {
    // A raw line break could start a new PJL line and a raw double quote could end the value
    // early. CR and LF each become a space and double quotes become apostrophes, hence the
    // trailing space in the expected RCPT value.
    m_settings.names = {"Line\nFeed \"Bob\"\r"};
    m_input.title = std::string(300, 'T');
    m_input.user = "an\nna";
    FaxHeader h = buildFaxHeader(m_input);
    auto l = lines(h.stream);
    EXPECT_NE(std::find(l.begin(), l.end(), "@PJL SET JOBATTR=\"RCPT=Line Feed 'Bob' \""), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "@PJL SET JOBATTR=\"USER=an na\""), l.end());
    // Matched by prefix, since rfind at position 0 is a starts-with test and the title may be cut
    // short.
    auto docu = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("@PJL SET JOBATTR=\"DOCU=", 0) == 0; });
    ASSERT_NE(docu, l.end());
    // The limit includes the CR LF that lines() strips, hence the 2. The long title fills the line
    // exactly to the limit, and the closing quote must survive the cut.
    EXPECT_EQ(docu->size() + 2, kMaxHeaderLine);
    EXPECT_EQ(docu->back(), '"');
    for (const std::string& line : l)
        EXPECT_LE(line.size() + 2, kMaxHeaderLine);
    // Trace lines name their writer and are each one line.
    EXPECT_EQ(h.trace.front(), "pjlOutputUEL()=\x1b%-12345X@PJL JOB NAME=FAX");
    // The trace shows the cleaned user name, so a line feed in it can't split a trace entry.
    EXPECT_NE(std::find(h.trace.begin(), h.trace.end(), "username=an na"), h.trace.end());
    EXPECT_NE(std::find(h.trace.begin(), h.trace.end(), "pjlOutputSetInt()=@PJL SET QTY=1"), h.trace.end());
    EXPECT_EQ(h.trace.back(), "pjlOutputEnterGDI()=@PJL ENTER LANGUAGE=HBPL");
    for (const std::string& t : h.trace)
        EXPECT_EQ(t.find('\n'), std::string::npos) << t;
}

// A null page is a valid input that yields an empty result: no escape sequence, no job record and
// no trace.
TEST_F(FaxHeaderTest, NoPageHeaderWritesNothing) {
    m_input.page = nullptr;
    FaxHeader h = buildFaxHeader(m_input);
    EXPECT_TRUE(h.stream.empty());
    EXPECT_TRUE(h.trace.empty());
}

} // namespace
