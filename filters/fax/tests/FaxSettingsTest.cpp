// The fax settings readers: recipient lists, name pairing, the names' Base64, delay, password,
// the defaults for missing settings and the option echo without the password.
#include <faxfilter/FaxSettings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::faxfilter;

namespace {

// Parsed job options, freed with the test.
struct Options {
    // cupsAddOption may move the array as it grows, so the count and the pointer are both carried
    // from call to call. Their initialisers below run before this body and give the first call 0
    // and null.
    explicit Options(const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& [k, v] : pairs)
            count = cupsAddOption(k.c_str(), v.c_str(), count, &options);
    }
    ~Options() { cupsFreeOptions(count, options); }
    int count = 0;
    cups_option_t* options = nullptr;
};

struct Captured {
    std::vector<std::string> lines;
    // The sink points at this object, so the object has to stay in place until the reader returns.
    // The view is copied because its text need not outlive the call.
    TraceSink sink() {
        return [this](std::string_view l) { lines.emplace_back(l); };
    }
};

// Base64 of text, 64 characters a line with a line feed after each, as the fax panel sends it,
// then with the line feeds turned into spaces as CUPS hands them on.
std::string panelBase64(const std::string& text) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < text.size(); i += 3) {
        // The cast through uint8_t keeps bytes from 0x80 up, as in UTF-8 names, from being
        // sign-extended over the other bits of the group.
        uint32_t n = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size())
            n |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size())
            n |= uint8_t(text[i + 2]);
        // Three bytes become four 6-bit indexes: ";An" is 3B 41 6E, giving 14, 52, 5 and 46, hence
        // O0Fu. In a short last group the absent bytes count as zero bits and their characters
        // become '=', so the last n of ";Ann" gives bg==.
        flat += alphabet[n >> 18 & 63];
        flat += alphabet[n >> 12 & 63];
        flat += i + 1 < text.size() ? alphabet[n >> 6 & 63] : '=';
        flat += i + 2 < text.size() ? alphabet[n & 63] : '=';
    }
    std::string out;
    // 64 is a multiple of four, so a break falls between groups. The 51-byte list of
    // NamesAsThePanelSendsThem encodes to 68 characters and so gets one blank inside and one at
    // the end.
    for (size_t i = 0; i < flat.size(); i += 64)
        out += flat.substr(i, 64) + " ";
    return out;
}

struct SettingsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    bool ok;
    std::vector<std::string> names, numbers;
    std::string hour, minute, delay, company, password;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class FaxSettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(FaxSettingsTable, ReadsTheRecordOrItsDefaults) {
    const SettingsCase& c = GetParam();
    Options o(c.options);
    FaxSettings s;
    Captured trace;
    EXPECT_EQ(readFaxSettings(o.count, o.options, s, trace.sink()), c.ok);
    EXPECT_EQ(s.names, c.names);
    EXPECT_EQ(s.numbers, c.numbers);
    // The index of the last recipient, not a count: two numbers give 1, and the default record
    // with its single 123 gives 0.
    EXPECT_EQ(s.lastIndex, static_cast<int32_t>(c.numbers.size()) - 1);
    EXPECT_EQ(s.hour, c.hour);
    EXPECT_EQ(s.minute, c.minute);
    EXPECT_EQ(s.delaySend, c.delay);
    EXPECT_EQ(s.company, c.company);
    EXPECT_EQ(s.password, c.password);
}

const std::string k200Digits(200, '7');

// Empty pieces between separators are dropped, so ;;111;;222; is two numbers. Anna is valid Base64
// for the bytes 02 79 DA and still has to come back as typed. The eleven characters MTIzNA==XYZ
// are kept undecoded and cut to nine. A delay of 7 has no colon and gets minute 0. When numbers or
// names are missing or empty, the whole record is the default one, without delay or password even
// if those options were given. The case names become test name suffixes, so they must be unique
// and use letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaxSettingsTable,
    ::testing::Values(
        SettingsCase{"TwoPairs", {{"SenderPhoneNumber", ";111;222"}, {"SenderName", ";Ann;Bob"}}, true,
                     {"Ann", "Bob"}, {"111", "222"}, "0", "0", "No", "", ""},
        SettingsCase{"RunsOfSeparators", {{"SenderPhoneNumber", ";;111;;222;"}, {"SenderName", "Ann;;Bob;"}}, true,
                     {"Ann", "Bob"}, {"111", "222"}, "0", "0", "No", "", ""},
        SettingsCase{"FewerNamesThanNumbers", {{"SenderPhoneNumber", ";111;222"}, {"SenderName", ";Ann"}}, true,
                     {"Ann", "<NONAME>"}, {"111", "222"}, "0", "0", "No", "", ""},
        SettingsCase{"ExtraNamesUnused", {{"SenderPhoneNumber", ";111"}, {"SenderName", ";Ann;Bob"}}, true,
                     {"Ann"}, {"111"}, "0", "0", "No", "", ""},
        SettingsCase{"NamesAsThePanelSendsThem",
                     {{"SenderPhoneNumber", ";111;222;333"},
                      {"SenderName", panelBase64(";Ann Smith;<NONAME>;J\xc3\xb6rg M\xc3\xbcller-Schmidt & Partner")}},
                     true, {"Ann Smith", "<NONAME>", "J\xc3\xb6rg M\xc3\xbcller-Schmidt & Partner"},
                     {"111", "222", "333"}, "0", "0", "No", "", ""},
        SettingsCase{"NameThatOnlyLooksLikeBase64", {{"SenderPhoneNumber", ";1"}, {"SenderName", "Anna"}}, true,
                     {"Anna"}, {"1"}, "0", "0", "No", "", ""},
        SettingsCase{"DelaySend", {{"SenderPhoneNumber", ";1"}, {"SenderName", ";A"}, {"DelaySend", "21:30"}}, true,
                     {"A"}, {"1"}, "21", "30", "Yes", "", ""},
        SettingsCase{"DelayKeepsItsText", {{"SenderPhoneNumber", ";1"}, {"SenderName", ";A"}, {"DelaySend", "09:05"}},
                     true, {"A"}, {"1"}, "09", "05", "Yes", "", ""},
        SettingsCase{"DelayWithoutMinute", {{"SenderPhoneNumber", ";1"}, {"SenderName", ";A"}, {"DelaySend", "7"}},
                     true, {"A"}, {"1"}, "7", "0", "Yes", "", ""},
        SettingsCase{"PasswordAsGivenCutToNine",
                     {{"SenderPhoneNumber", ";1"}, {"SenderName", ";A"}, {"PASS", "MTIzNA==XYZ"}}, true, {"A"}, {"1"},
                     "0", "0", "No", "", "MTIzNA==X"},
        SettingsCase{"LongNumberCut", {{"SenderPhoneNumber", ";" + k200Digits}, {"SenderName", ";A"}}, true, {"A"},
                     {k200Digits.substr(0, 127)}, "0", "0", "No", "", ""},
        SettingsCase{"NumbersOnlySeparators",
                     {{"SenderPhoneNumber", ";;;"}, {"SenderName", ";A"}, {"DelaySend", "10:00"}, {"PASS", "MTIz"}},
                     false, {"<NONAME>"}, {"123"}, "0", "0", "No", "<NOCOM>", ""},
        SettingsCase{"NoNumbers", {{"SenderName", ";A"}}, false, {"<NONAME>"}, {"123"}, "0", "0", "No", "<NOCOM>", ""},
        SettingsCase{"NoNamesDropsTheDelayToo",
                     {{"SenderPhoneNumber", ";1;2"}, {"DelaySend", "10:00"}, {"PASS", "MTIz"}}, false, {"<NONAME>"},
                     {"123"}, "0", "0", "No", "<NOCOM>", ""},
        SettingsCase{"EmptyNames", {{"SenderPhoneNumber", ";1"}, {"SenderName", ""}}, false, {"<NONAME>"}, {"123"},
                     "0", "0", "No", "<NOCOM>", ""}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(FaxSettings, HundredRecipientsAtMostAndTheirTraceLines) {
    std::string numbers, names;
    // One recipient more than is kept: the numbers run from 1000 to 1100, and the last pair, 1100
    // with N100, has to be dropped.
    for (int i = 0; i < 101; ++i) {
        numbers += ";" + std::to_string(1000 + i);
        names += ";N" + std::to_string(i);
    }
    Options o({{"SenderPhoneNumber", numbers}, {"SenderName", names}});
    FaxSettings s;
    Captured trace;
    ASSERT_TRUE(readFaxSettings(o.count, o.options, s, trace.sink()));
    ASSERT_EQ(s.numbers.size(), 100u);
    EXPECT_EQ(s.lastIndex, 99);
    EXPECT_EQ(s.numbers.back(), "1099");
    EXPECT_EQ(s.names.back(), "N99");
    // One hundred number lines come first and then one hundred recipient lines, so index 100 is
    // the first name. No delay is set here, so no delay line stands between them.
    ASSERT_EQ(trace.lines.size(), 200u);
    EXPECT_EQ(trace.lines[0], "PhoneNumber[0]=1000");
    EXPECT_EQ(trace.lines[99], "PhoneNumber[99]=1099");
    EXPECT_EQ(trace.lines[100], "INFO: Recipient[0]=N0");
}

TEST(FaxSettings, TraceOfDelayAndOfMissingSettingsNeverShowsThePassword) {
    {
        Options o({{"SenderPhoneNumber", ";1"}, {"SenderName", ";A"}, {"DelaySend", "21:30"}, {"PASS", "OTg3Ng=="}});
        FaxSettings s;
        Captured trace;
        ASSERT_TRUE(readFaxSettings(o.count, o.options, s, trace.sink()));
        // The whole list is compared, so an extra line showing PASS would fail here. It also fixes
        // the place of the delay line, between numbers and recipients.
        EXPECT_EQ(trace.lines, (std::vector<std::string>{"PhoneNumber[0]=1", "INFO: Delay= 21:30", "INFO: Recipient[0]=A"}));
    }
    // The echo of the options leaves PASS out whatever its case; a value that merely holds the
    // password text elsewhere stays (it is not the password option).
    Options o({{"Title", "my fax"}, {"pass", "OTg3Ng=="}, {"PASS", "OTg3Ng=="}, {"Company", "it's"}});
    FaxSettings s;
    Captured trace;
    ASSERT_FALSE(readFaxSettings(o.count, o.options, s, trace.sink()));
    ASSERT_EQ(trace.lines.size(), 2u);
    EXPECT_EQ(trace.lines[0], "INFO: Fax Setting error!!");
    // rfind with start 0 can match only at the beginning, which makes this a prefix test. The
    // prefix is 14 characters long, the number cut off below before the echo is parsed.
    EXPECT_EQ(trace.lines[1].rfind("INFO: argv[5]=", 0), 0u);
    EXPECT_EQ(trace.lines[1].find("OTg3Ng"), std::string::npos) << trace.lines[1];
    EXPECT_NE(trace.lines[1].find("Title='my fax'"), std::string::npos) << trace.lines[1];
    // The apostrophe has to be escaped, or the quoted value would end at it and the echo would not
    // parse back.
    EXPECT_NE(trace.lines[1].find("Company='it\\'s'"), std::string::npos) << trace.lines[1];
    // The echo parses back to the same options, less the password.
    cups_option_t* back = nullptr;
    int n = cupsParseOptions(trace.lines[1].substr(14).c_str(), 0, &back);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(cupsGetOption("Company", n, back), "it's");
    EXPECT_EQ(cupsGetOption("PASS", n, back), nullptr);
    cupsFreeOptions(n, back);
}

struct Base64Case {
    const char* name;
    const char* text;
    bool ok;
    const char* decoded;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64Table : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Table, DecodesStrictlyButSkipsBlanks) {
    std::string out;
    EXPECT_EQ(decodeBase64(GetParam().text, out), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(out, GetParam().decoded);
    }
}

// O0Fub ends one character into a group, and O=== has 6 bits where a byte needs 8, so both are
// refused. O0F= is accepted although its last two bits are 01 rather than zero: the 16 bits before
// them are 3B 41, which is ;A.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Table,
    ::testing::Values(Base64Case{"Plain", "O0Fubg==", true, ";Ann"}, Base64Case{"OneFill", "O0FubmE=", true, ";Anna"},
                      Base64Case{"NoFill", "O0Fu", true, ";An"},
                      Base64Case{"BlanksAnywhere", " O0 Fu\nbg=\t= ", true, ";Ann"},
                      Base64Case{"Empty", "", true, ""}, Base64Case{"ForeignCharacter", "O0Fu*mE=", false, ""},
                      Base64Case{"PartialGroup", "O0Fub", false, ""}, Base64Case{"DataAfterFill", "O0Fubg==O0Fu", false, ""},
                      Base64Case{"LoneFill", "O0F=", true, ";A"}, Base64Case{"FillTooEarly", "O===", false, ""},
                      Base64Case{"TooMuchFill", "O0Fubg===", false, ""}),
    [](const ::testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

TEST(FaxSettings, RecipientTextIsCutOnACharacterBoundary) {
    // 126 ASCII bytes and a two-byte character: the character would straddle byte 127.
    std::string name(126, 'a');
    name += "\xc3\xa9";
    // The name is 126 + 2 = 128 bytes, one over the 127 kept. A cut at 127 would leave C3 without
    // its A9, so the whole character goes and 126 bytes stay.
    auto tokens = splitRecipientList(";" + name + ";b");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], std::string(126, 'a'));
    EXPECT_EQ(tokens[1], "b");
}

} // namespace
