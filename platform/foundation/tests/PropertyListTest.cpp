// Property lists: every type and the key order survive XML and binary round trips.
#include "foundation/PropertyList.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmora;
using namespace std::chrono;

// Builds the value that the round trips compare. It holds both int64_t limits, doubles that need
// full precision, dates, empty containers, and text with markup, quotes, a newline and multi-byte
// characters. A type added to the property lists belongs here too, or the round trips will not
// cover it.
PlistValue everyType() {
    // Includes a zero byte, bytes above 0x7f and the markup characters '<' and '&', so data
    // treated as text would come back changed.
    const uint8_t raw[] = {0, 1, 2, 0x7f, 0x80, 0xff, '<', '&'};
    // The keys are deliberately out of alphabetical order at each level, so a writer or parser
    // that sorts them is caught.
    PlistDictionary nested{
        {"zz", 1}, {"aa", 2}, {"mm", PlistDictionary{{"y", true}, {"b", false}}}};
    return PlistDictionary{
        {"zeta", "last letter first"},
        {"alpha", int64_t{-5}},
        {"Mid", 3.25},
        {"max", std::numeric_limits<int64_t>::max()},
        {"min", std::numeric_limits<int64_t>::min()},
        {"tenth", 0.1},
        {"huge", -1.5e300},
        {"yes", true},
        {"no", false},
        {"bytes", PlistData(raw, raw + sizeof raw)},
        {"noBytes", PlistData()},
        {"when", PlistDate{system_clock::time_point(seconds(1600000000))}},
        {"before2001", PlistDate{system_clock::time_point(seconds(900000000))}},
        {"markup", "a&b <c> \"q\" 'a' ]]> \xc3\xa9\xe2\x82\xac\nsecond line\ttab"},
        {"empty", ""},
        {"list", PlistArray{1, "two", PlistArray{}, PlistDictionary{}, nested}},
        {"nested", nested},
    };
}

// Names the first place where two values differ, so a failed round trip says what broke.
std::string firstDifference(const PlistValue& a, const PlistValue& b, const std::string& at = "/") {
    // Types are compared first because the accessors answer null for another type. Once the types
    // agree, db and ab below can be dereferenced without a check of their own.
    if (a.type() != b.type())
        return at + ": type " + std::to_string(int(a.type())) + " vs " +
               std::to_string(int(b.type()));
    if (const auto* da = a.dictionary()) {
        const auto* db = b.dictionary();
        // Comparing the key lists covers order as well as content. It also guarantees that find(k)
        // below has an entry to return.
        if (da->keys() != db->keys())
            return at + ": keys or their order differ";
        // The path grows by one key per level, so a differing "y" deep in the sample is reported
        // as "/nested/mm/y/: values differ".
        for (const auto& [k, v] : *da)
            if (auto d = firstDifference(v, *db->find(k), at + k + "/"); !d.empty())
                return d;
        return "";
    }
    if (const auto* aa = a.array()) {
        const auto* ab = b.array();
        // Equal sizes are needed before the loop, which indexes both arrays by the same i.
        if (aa->size() != ab->size())
            return at + ": array sizes differ";
        for (size_t i = 0; i < aa->size(); ++i)
            if (auto d = firstDifference((*aa)[i], (*ab)[i], at + std::to_string(i) + "/");
                !d.empty())
                return d;
        return "";
    }
    // Only scalar values get this far; containers have already returned from their own branch.
    return a == b ? "" : at + ": values differ";
}

// One row per encoding: a label for the test name and the function that writes that form. Reading
// needs no counterpart, since parsePropertyList takes either form.
struct Format {
    const char* name;
    std::string (*write)(const PlistValue&);
};

void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}

class RoundTripTest : public ::testing::TestWithParam<Format> {};

TEST_P(RoundTripTest, EveryTypeAndKeyOrderSurvive) {
    const PlistValue original = everyType();
    const std::string encoded = GetParam().write(original);
    std::string error;
    // The parser is not told which form it gets, so this also checks that it recognises the
    // encoding from the bytes alone.
    auto back = parsePropertyList(encoded, &error);
    ASSERT_TRUE(back) << error;
    // The walk comes first because it names the place of a mismatch. The operator== check after it
    // covers the comparison of whole containers, which the walk does not use.
    EXPECT_EQ(firstDifference(original, *back), "");
    EXPECT_TRUE(original == *back);
    // Writing what was read gives the same bytes: nothing reorders on the way.
    EXPECT_EQ(GetParam().write(*back), encoded);
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(Format{"Xml", toXmlPropertyList},
                                           Format{"Binary", toBinaryPropertyList}),
                         [](const auto& info) { return std::string(info.param.name); });

// The XML form holds dates to the second; the binary form keeps the microseconds.
TEST(PropertyList, DatePrecisionPerForm) {
    // The fraction of 123456 microseconds must come back from the binary form and be dropped by
    // the XML form, leaving exactly 1600000000 seconds.
    const auto t = system_clock::time_point(seconds(1600000000)) + microseconds(123456);
    const PlistValue v = PlistArray{PlistDate{t}};
    auto binary = parsePropertyList(toBinaryPropertyList(v));
    ASSERT_TRUE(binary);
    EXPECT_EQ((*binary->array())[0].date()->time, t);
    auto xml = parsePropertyList(toXmlPropertyList(v));
    ASSERT_TRUE(xml);
    EXPECT_EQ((*xml->array())[0].date()->time, system_clock::time_point(seconds(1600000000)));
}

TEST(PropertyList, ReadsAHandWrittenFileInDocumentOrder) {
    // The keys are in neither sorted nor reverse order, and the array holds one element of each of
    // five scalar types, so order and type mapping are checked together.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>Dialbook</string>
	<key>CFBundleIdentifier</key>
	<string>com.velmora.dialbook</string>
	<key>Items</key>
	<array>
		<integer>3</integer>
		<real>2.5</real>
		<date>2020-01-02T03:04:05Z</date>
		<data>AAEC/w==</data>
		<true/>
	</array>
	<key>Another</key>
	<dict/>
</dict>
</plist>
)";
    auto v = parsePropertyList(xml);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->dictionary());
    // A parser that sorted its keys would put "Another" first and fail here.
    EXPECT_EQ(v->dictionary()->keys(),
              (std::vector<std::string>{"CFBundleName", "CFBundleIdentifier", "Items", "Another"}));
    EXPECT_EQ(*v->find("CFBundleIdentifier")->string(), "com.velmora.dialbook");
    const PlistArray& items = *v->find("Items")->array();
    // Has to stop the test on a wrong count, since the lines below index up to items[4].
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].integer(), 3);
    EXPECT_EQ(items[1].real(), 2.5);
    // 2020-01-01 UTC is 1577836800; one more day adds 86400 and 03:04:05 adds 11045, which gives
    // 1577934245. Reading the time as local would shift it.
    EXPECT_EQ(items[2].date()->time, system_clock::time_point(seconds(1577934245)));
    // The base64 text AAEC/w== stands for the four bytes 00 01 02 ff.
    EXPECT_EQ(*items[3].data(), (PlistData{0, 1, 2, 0xff}));
    EXPECT_EQ(items[4].boolean(), true);
    EXPECT_TRUE(v->find("Another")->dictionary()->empty());
    EXPECT_EQ(v->find("Missing"), nullptr);
    EXPECT_EQ(items[0].string(), nullptr); // asking for the wrong type answers nothing
}

struct Malformed {
    const char* name;
    // A std::string rather than a C string, because some inputs contain NUL bytes and must keep
    // their full length.
    std::string bytes;
};

void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.name;
}

// Turns each pair of hex digits into one byte, so "6270" gives "bp". An odd last digit is dropped,
// and std::stoi throws if a pair does not start with a hex digit.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

class MalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, IsRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(parsePropertyList(GetParam().bytes, &error));
    // A refusal must also explain itself: an empty error string fails the test even when the parse
    // was rejected.
    EXPECT_FALSE(error.empty());
}

// Wraps nothing in the given number of array tags, giving well-formed XML whose only offence is
// its depth.
std::string deeplyNested(int levels) {
    std::string s = "<plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        s += "<array>";
    for (int i = 0; i < levels; ++i)
        s += "</array>";
    return s + "</plist>";
}

std::string deeplyNestedBinary(int levels) {
    // Moved, not copied, level by level: every test process builds this table at start-up.
    PlistValue v = PlistArray{};
    // Starts from an empty array and wraps it once per pass, so the result is levels + 1 arrays
    // deep. v is moved from and then assigned again in the same pass, which leaves it valid for
    // the next one.
    for (int i = 0; i < levels; ++i) {
        PlistArray outer;
        outer.push_back(std::move(v));
        v = PlistValue(std::move(outer));
    }
    return toBinaryPropertyList(v);
}

// Where a hex escape is followed by a letter such as 'b', the literal is split in two, because the
// compiler would otherwise read the letter as another hex digit. BinaryGarbage passes its length
// of 16 explicitly to keep its NUL bytes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedTest,
    ::testing::Values(Malformed{"Empty", ""}, Malformed{"PlainText", "hello, world"},
                      Malformed{"BinaryHeaderOnly", "bplist00"},
                      Malformed{"BinaryGarbage",
                                std::string("bplist00\xd1\x01\x02\x00\x00\x00\xff\xff", 16)},
                      Malformed{"NestedTooDeeply", deeplyNested(5000)},
                      // Text that is no UTF-8 would be written back as a binary list nobody
                      // can read (found by fuzzing).
                      Malformed{"StringNotUtf8", "<plist><dict><key>a</key><string>\xe9\x94" "b</string></dict></plist>"},
                      Malformed{"KeyNotUtf8", "<plist><dict><key>\xc0\xaf</key><string>a</string></dict></plist>"},
                      Malformed{"SurrogateInString", "<plist><string>\xed\xa0\x80</string></plist>"},
                      Malformed{"CutSequence", "<plist><string>ab\xe2\x82</string></plist>"},
                      // A NUL inside a binary list's key made libplist abort the program.
                      Malformed{"BinaryKeyWithNul", fromHex("62706c6973743030d20102030453610062526f6b10015178080d11141600"
                                                            "00000000000101000000000000000500000000000000000000000000000018")},
                      Malformed{"BinaryUtf16KeyWithNul", fromHex("62706c6973743030d1010263006b000000e91001080b12000000000000"
                                                                 "0101000000000000000300000000000000000000000000000014")},
                      Malformed{"BinaryNestedTooDeeply", deeplyNestedBinary(2000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, DictionaryReplacesInPlaceAndRemoves) {
    PlistDictionary d{{"b", 1}, {"a", 2}, {"c", 3}};
    // Setting an existing key changes its value, here even its type, but keeps its position; a new
    // key goes to the end. That gives b, a, c, d.
    d.set("a", "two");
    d.set("d", 4);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(*d.find("a")->string(), "two");
    EXPECT_TRUE(d.remove("b"));
    // The second removal finds nothing and says so by returning false.
    EXPECT_FALSE(d.remove("b"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(PropertyList, FileRoundTripWithModeAndMissingFile) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-plist-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Settings.plist";
    std::string error;
    ASSERT_TRUE(writePropertyList(file, everyType(), 0600, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the permission bits are compared, as st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = readPropertyList(file, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(firstDifference(everyType(), *back), "");

    EXPECT_FALSE(readPropertyList(dir / "absent.plist", &error));
    // The error has to name the file, so that a caller can report which one could not be read.
    EXPECT_NE(error.find("absent.plist"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace

TEST(PropertyList, Utf8TextOfEveryLengthIsKept) {
    // Covers UTF-8 sequences of one, two, three and four bytes. The literal is split before "e"
    // because the escape \x9f would otherwise take that letter as a hex digit.
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80";
    // The text has no markup characters, so it can be placed in the XML unescaped, as key and as
    // value.
    auto value = parsePropertyList("<plist><dict><key>" + text + "</key><string>" + text + "</string></dict></plist>");
    ASSERT_TRUE(value);
    ASSERT_NE(value->find(text), nullptr);
    EXPECT_EQ(*value->find(text)->string(), text);
    // Text accepted from XML must also be readable after it is written in the binary form.
    EXPECT_TRUE(parsePropertyList(toBinaryPropertyList(*value)));
}
