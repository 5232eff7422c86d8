// String tables: syntax, escapes and encodings accepted; broken files refused with a line.
#include "foundation/StringTable.h"

#include <gtest/gtest.h>

namespace {

using velmora::StringTable;

// UTF-8 text as UTF-16 bytes, with or without a byte-order mark.
std::string utf16(const std::string& utf8, bool bigEndian, bool mark) {
    // Works in two steps, from UTF-8 to code points and then to 16-bit units, so that a character
    // above 0xFFFF can be split into a surrogate pair.
    std::u32string points;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: 0xE2 lies below 0xF0, so it starts three bytes.
        // The input must be valid UTF-8, as continuation bytes are not checked.
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; each later byte adds six. E2 82 AC goes from 2
        // to 0x82 and then to 0x20AC.
        char32_t p = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k)
            p = (p << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        points += p;
        i += n;
    }
    std::string out;
    // Appends one 16-bit unit in the chosen byte order. The mark goes through it as well, so it
    // comes out as FF FE in little-endian text and FE FF in big-endian.
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (mark)
        put(0xFEFF);
    for (char32_t p : points) {
        if (p >= 0x10000) {
            // For 0x1F600 the remainder is 0xF600: its upper bits give 0xD83D and its lower ten
            // bits give 0xDE00.
            put(static_cast<char16_t>(0xD800 + ((p - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((p - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(p));
        }
    }
    return out;
}

struct Valid {
    const char* name;
    std::string bytes;
    std::string key;
    std::string value;
    // Counts distinct keys, so a table that repeats a key, as in LastKeyWins, has one entry.
    size_t entries;
};

void PrintTo(const Valid& v, std::ostream* os) {
    *os << v.name;
}

class ValidTableTest : public ::testing::TestWithParam<Valid> {};

TEST_P(ValidTableTest, GivesTheValue) {
    const Valid& c = GetParam();
    std::string error;
    auto table = StringTable::parse(c.bytes, &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->size(), c.entries);
    const std::string* v = table->find(c.key);
    // Stops here if the key is missing, since the next line dereferences the pointer.
    ASSERT_NE(v, nullptr) << "no key " << c.key;
    EXPECT_EQ(*v, c.value);
}

// Has both comment styles, two entries and characters of three and four UTF-8 bytes. The UTF-16
// rows reuse it, so surrogate pairs are covered there as well.
const std::string kSample = "/* Dialbook */\n\"Restore has been completed.\" = \"Wiederherstellung "
                            "beendet \xe2\x82\xac \xf0\x9f\x98\x80\";\n"
                            "// a line comment\n\"Cancel\" = \"Abbrechen\";\n";

// In the escape rows, \101 and \60 are octal for "A" and "0". \UD83D\UDE00 joins into one
// character, while a lone \UD83D becomes the replacement character. A key without a value stands
// for itself.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ValidTableTest,
    ::testing::Values(
        Valid{"Simple", "\"OK\" = \"OK!\";", "OK", "OK!", 1},
        Valid{"CommentsEverywhere", "/* a */ \"k\" /* b */ = // c\n \"v\" /* d */ ; // e", "k", "v",
              1},
        Valid{"QuoteBackslashNewlineTab", R"("say \"hi\"\\" = "a\nb\tc\'d";)", "say \"hi\"\\",
              "a\nb\tc'd", 1},
        Valid{"UnicodeEscape", R"("e" = "caf\U00e9 \u20AC";)", "e", "caf\xc3\xa9 \xe2\x82\xac", 1},
        Valid{"SurrogatePairEscape", R"("s" = "\UD83D\UDE00";)", "s", "\xf0\x9f\x98\x80", 1},
        Valid{"LoneSurrogateBecomesReplacement", R"("s" = "a\UD83Db";)", "s",
              "a\xef\xbf\xbd"
              "b",
              1},
        Valid{"OctalEscape", R"("o" = "\101\60";)", "o", "A0", 1},
        Valid{"UnquotedKeyAndValue", "POWER_OFF = \"Power is off\"; level = 3.5;", "level", "3.5",
              2},
        Valid{"KeyAlone", "\"Yes\";\n\"No\" = \"Nein\";", "Yes", "Yes", 2},
        Valid{"LiteralNewlineInValue", "\"k\" = \"one\ntwo\";", "k", "one\ntwo", 1},
        Valid{"LastKeyWins", "\"k\" = \"first\"; \"k\" = \"second\";", "k", "second", 1},
        Valid{"LastSemicolonMissing", "\"a\" = \"1\";\n\"b\" = \"2\"\n", "b", "2", 2},
        Valid{"EqualsAndSemicolonInsideQuotes", "\"a=b;\" = \"c;d=\";", "a=b;", "c;d=", 1},
        Valid{"Utf8WithMark", "\xef\xbb\xbf" + kSample, "Cancel", "Abbrechen", 2},
        Valid{"Utf16LittleEndianWithMark", utf16(kSample, false, true),
              "Restore has been completed.",
              "Wiederherstellung beendet \xe2\x82\xac \xf0\x9f\x98\x80", 2},
        Valid{"Utf16BigEndianWithMark", utf16(kSample, true, true), "Restore has been completed.",
              "Wiederherstellung beendet \xe2\x82\xac \xf0\x9f\x98\x80", 2},
        Valid{"Utf16LittleEndianWithoutMark", utf16(kSample, false, false), "Cancel", "Abbrechen",
              2}),
    [](const auto& info) { return std::string(info.param.name); });

struct Broken {
    const char* name;
    std::string bytes;
    // For an unclosed string or comment this is the line where it opens, not where the text ends.
    // For a missing semicolon it is the line of the next key, where the parser notices.
    const char* line; // "line N" expected in the error
};

void PrintTo(const Broken& b, std::ostream* os) {
    *os << b.name;
}

class BrokenTableTest : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenTableTest, IsRefusedNamingTheLine) {
    std::string error;
    EXPECT_FALSE(StringTable::parse(GetParam().bytes, &error));
    // Prints the whole error on failure, so a wrong line number can be seen directly.
    EXPECT_NE(error.find(GetParam().line), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, BrokenTableTest,
    ::testing::Values(Broken{"StringNotClosed", "\"a\" = \"b\";\n\"c\" = \"d;\n", "line 2"},
                      Broken{"BackslashAtTheEnd", "\"a\" = \"b\\", "line 1"},
                      Broken{"CommentNotClosed", "\"a\" = \"b\";\n/* never closed", "line 2"},
                      Broken{"MissingEquals", "\"a\" \"b\";", "line 1"},
                      Broken{"MissingSemicolonBetween", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2"},
                      Broken{"MissingValue", "\"a\" = ;", "line 1"},
                      Broken{"StrayCharacter", "\"a\" = \"b\";\n\n# not a comment", "line 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, MissingKeyAnswersTheKeyAndEmptyTextIsAnEmptyTable) {
    auto table = StringTable::parse("\"Cancel\" = \"Abbrechen\";");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->lookup("Cancel"), "Abbrechen");
    // lookup falls back to the key itself, so a caller always has text to show. find answers null
    // for the same key and lets a caller detect the gap.
    EXPECT_EQ(table->lookup("SCANNER_IN_USE"), "SCANNER_IN_USE");
    EXPECT_EQ(table->find("SCANNER_IN_USE"), nullptr);

    // Blanks and comments alone are a valid table with no entries, unlike a file that cannot be
    // loaded, which gives no table at all.
    auto empty = StringTable::parse("  /* nothing */ \n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_FALSE(StringTable::load("/nonexistent/Localizable.strings"));
}

} // namespace
