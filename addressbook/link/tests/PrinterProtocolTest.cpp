// Tests of the address-book protocol against a scripted link: the bytes of every command, how
// each reply is judged, and the gathering of list replies.
#include "TestSupport.h"
#include "addressbook/AddressBookManager.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora::ab;
using velmora::ab::testing::RecordingCodec;
using velmora::ab::testing::ScriptedLink;

namespace {

// Checks Printer's side of the protocol without a socket. ProtocolTest gives Printer two factories
// that make a ScriptedLink, which plays back the replies a test has queued and records writes,
// read sizes, closes and cancels. A test opens the printer, logs in if it needs a token, queues
// replies, runs an operation, and then judges its result or the recorded traffic. For list
// transfers a RecordingCodec stands at the other end and shows what was decoded or asked for. The
// table-driven suites share this fixture and bring their scripts as lambdas, one to a row.
std::vector<uint8_t> header(uint8_t command, uint32_t length, uint32_t token) {
    auto h = DeviceCommandHeader{command, length, token}.encode();
    return {h.begin(), h.end()};
}

// Least significant byte first, whatever the order of the machine running the test: 0xA1B2C3D4
// becomes D4 C3 B2 A1.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class ProtocolTest : public ::testing::Test {
protected:
    ProtocolTest()
        : printer(LinkFactories{[this] { return make("usb"); }, [this] { return make("net"); }}) {}

    std::unique_ptr<PrinterLink> make(const char* kind) {
        auto l = std::make_unique<ScriptedLink>();
        // Printer takes ownership through the returned pointer. This raw one lets the test script
        // and inspect the link, and it always names the link made last.
        link = l.get();
        madeKinds.push_back(kind);
        return l;
    }
    // The socket scheme selects the "net" factory, and the address is never contacted. A failed
    // ASSERT here ends this helper but not the test that called it.
    void open() { ASSERT_TRUE(printer.openPrinter("socket://127.0.6.1")); }
    // Logs in through a scripted reply, then empties the records, so that later checks see just
    // the traffic of the operation under test.
    void loginWithToken(uint32_t token) {
        link->reply(DeviceCommandLogin, 0, le32(token));
        ASSERT_EQ(printer.login("1234"), 0);
        link->writes.clear();
        link->readSizes.clear();
    }

    // Null until a URI first makes a factory run. Printer owns the object, so the pointer is good
    // just as long as Printer keeps that link.
    ScriptedLink* link = nullptr;
    std::vector<std::string> madeKinds;
    // Declared last, so it is destroyed first: link and madeKinds, which the factories write to,
    // are then still there.
    Printer printer;
};

TEST_F(ProtocolTest, OpenChoosesLinkByScheme) {
    // An empty URI must be refused before a factory is called, which is why the list of kinds
    // below has five entries for six attempts.
    EXPECT_FALSE(printer.openPrinter(""));
    EXPECT_EQ(printer.link(), nullptr);
    for (const char* uri : {"USB://Maker/Model", "usb://Maker/Model"})
        EXPECT_TRUE(printer.openPrinter(uri));
    for (const char* uri : {"socket://10.0.0.1", "ipp://h/x", "dnssd://Name._printer._tcp.local./"})
        EXPECT_TRUE(printer.openPrinter(uri));
    EXPECT_EQ(madeKinds, (std::vector<std::string>{"usb", "usb", "net", "net", "net"}));
    EXPECT_EQ(link->openedUri, "dnssd://Name._printer._tcp.local./");
}

// The first half calls each operation before any link exists, where login has its own answer, 3.
// The second half has an open link but lacks a place for the answer, lacks a codec, or names an
// unknown catalog. The empty record at the end shows that arguments are checked before anything is
// sent.
TEST_F(ProtocolTest, NothingIsSentWithoutLinkOrOutPointer) {
    bool flag = false;
    uint32_t d = 1, t = 1;
    RecordingCodec codec;
    EXPECT_FALSE(printer.isPasswordNotNeeded(&flag));
    EXPECT_EQ(printer.login("1234"), 3);
    EXPECT_FALSE(printer.readAddressBookFromPrinter(1, &codec));
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, &codec));
    EXPECT_FALSE(printer.getTimestampDate(&d, &t));
    EXPECT_FALSE(printer.readAddressBookLocked(&flag));
    EXPECT_FALSE(printer.isPrinterOpen());
    open();
    EXPECT_FALSE(printer.isPasswordNotNeeded(nullptr));
    EXPECT_FALSE(printer.getTimestampDate(&d, nullptr));
    EXPECT_FALSE(printer.readAddressBookLocked(nullptr));
    // The casts say which pointer type the null stands for: a list codec here, a manager in the
    // next call.
    EXPECT_FALSE(printer.readAddressBookFromPrinter(1, static_cast<DeviceListCodec*>(nullptr)));
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, static_cast<AddressBookManager*>(nullptr)));
    // 2 and 4 are not list catalogs; the lists go by 1, 6, 8 and 16.
    EXPECT_FALSE(printer.readAddressBookFromPrinter(2, &codec));
    EXPECT_FALSE(printer.writeAddressBookToPrinter(4, &codec));
    EXPECT_TRUE(link->writes.empty());
}

// The exact bytes each operation writes, with a session token of 0xA1B2C3D4 in force.
struct CommandCase {
    const char* name;
    std::function<void(Printer&, ScriptedLink&)> run;
    std::vector<uint8_t> expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four different bytes, so a wrong byte order in the header would show.
constexpr uint32_t kToken = 0xA1B2C3D4;

// WithParamInterface instead of TestWithParam, because ProtocolTest already derives from
// testing::Test and a second copy of that base would make its members ambiguous.
class CommandBytesTest : public ProtocolTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytesTest, WritesExactly) {
    open();
    loginWithToken(kToken);
    // The login used up its reply and no other is queued, so the operation may fail after sending.
    // That does not matter here, as just the first write is compared.
    GetParam().run(printer, *link);
    ASSERT_FALSE(link->writes.empty());
    EXPECT_EQ(link->writes.front(), GetParam().expected);
}

// The password query and the login carry token 0 although a session is in force; the other
// commands carry kToken. A password always takes four bytes: "12" is sent as 31 32 00 00, and
// "123456" is cut to 31 32 33 34.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandBytesTest,
    ::testing::Values(
        CommandCase{"PasswordQueryCarriesNoToken",
                    [](Printer& p, ScriptedLink&) {
                        bool b;
                        p.isPasswordNotNeeded(&b);
                    },
                    header(0x10, 0, 0)},
        CommandCase{"LoginFourCharacters", [](Printer& p, ScriptedLink&) { p.login("1234"); },
                    concat(header(0x11, 4, 0), {'1', '2', '3', '4'})},
        CommandCase{"LoginShortIsNulPadded", [](Printer& p, ScriptedLink&) { p.login("12"); },
                    concat(header(0x11, 4, 0), {'1', '2', 0, 0})},
        CommandCase{"LoginLongSendsFourBytesOnly", [](Printer& p, ScriptedLink&) { p.login("123456"); },
                    concat(header(0x11, 4, 0), {'1', '2', '3', '4'})},
        CommandCase{"LogoutCarriesToken", [](Printer& p, ScriptedLink&) { p.logout(); }, header(0x1F, 0, kToken)},
        CommandCase{"ReadGroups",
                    [](Printer& p, ScriptedLink&) {
                        RecordingCodec c;
                        p.readAddressBookFromPrinter(6, &c);
                    },
                    header(0x22, 0, kToken)},
        CommandCase{"ReadEMail",
                    [](Printer& p, ScriptedLink&) {
                        RecordingCodec c;
                        p.readAddressBookFromPrinter(16, &c);
                    },
                    header(0x24, 0, kToken)},
        CommandCase{"Timestamp",
                    [](Printer& p, ScriptedLink&) {
                        uint32_t d, t;
                        p.getTimestampDate(&d, &t);
                    },
                    header(0xD0, 0, kToken)},
        CommandCase{"Lock",
                    [](Printer& p, ScriptedLink&) {
                        bool b;
                        p.readAddressBookLocked(&b);
                    },
                    header(0xD1, 0, kToken)},
        CommandCase{"WriteEMailIsHeaderAndWholeRecord",
                    [](Printer& p, ScriptedLink&) {
                        RecordingCodec c;
                        c.toEncode[16] = {'S', 'u', 'b'};
                        p.writeAddressBookToPrinter(16, &c);
                    },
                    [] {
                        // The codec supplies three bytes, and the other 253 of the 256 keep the
                        // fill value 0xFF. Header and record are expected together in a single
                        // write.
                        std::vector<uint8_t> payload(256, 0xFF);
                        payload[0] = 'S';
                        payload[1] = 'u';
                        payload[2] = 'b';
                        return concat(header(0x44, 256, kToken), payload);
                    }()}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListSizeCase {
    const char* name;
    int catalog;
    uint8_t command;
    size_t size;
};

void PrintTo(const ListSizeCase& c, std::ostream* os) { *os << c.name; }

class ListWriteSizeTest : public ProtocolTest, public ::testing::WithParamInterface<ListSizeCase> {};

TEST_P(ListWriteSizeTest, SendsWholeTableFilledWith0xFF) {
    open();
    loginWithToken(7);
    // This codec is given nothing to encode, so the table that goes out is pure fill.
    RecordingCodec codec;
    link->reply(GetParam().command, 0);
    EXPECT_TRUE(printer.writeAddressBookToPrinter(GetParam().catalog, &codec));
    ASSERT_EQ(link->writes.size(), 1u);
    const auto& w = link->writes[0];
    // The 16 header bytes and the table go out in one write; for the groups that is 16 + 768 = 784
    // bytes.
    ASSERT_EQ(w.size(), 16 + GetParam().size);
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 16), header(GetParam().command, uint32_t(GetParam().size), 7));
    EXPECT_TRUE(std::all_of(w.begin() + 16, w.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(codec.encodeCalls, std::vector<int>{GetParam().catalog});
}

// The catalog numbers have gaps but the commands do not: 1, 6, 8 and 16 go with 0x41, 0x42, 0x43
// and 0x44.
INSTANTIATE_TEST_SUITE_P(Lists, ListWriteSizeTest,
                         ::testing::Values(ListSizeCase{"Personal", 1, 0x41, 15840}, ListSizeCase{"Groups", 6, 0x42, 768},
                                           ListSizeCase{"Servers", 8, 0x43, 11776}, ListSizeCase{"EMail", 16, 0x44, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, ListWriteFailures) {
    open();
    loginWithToken(7);
    RecordingCodec codec;
    codec.encodeResult = false;
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, &codec));
    EXPECT_TRUE(link->writes.empty()) << "a list the codec refused must not reach the device";

    codec.encodeResult = true;
    link->reply(0x42, 0);  // echo of another command
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, &codec));
    // Clears whatever the failed attempt left unread, as it would otherwise be taken for the start
    // of the next reply.
    link->input.clear();
    link->reply(0x41, DeviceStatusLocked);
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, &codec));

    // Regression: the write's result was not looked at, so a failed send still read a reply.
    link->input.clear();
    link->readSizes.clear();
    link->reply(0x41, 0);
    // The status is an error although 100 bytes are counted as sent. The good reply queued above
    // must stay unread.
    link->writeResults.push_back(MakeIOResult(EPIPE, 100));
    EXPECT_FALSE(printer.writeAddressBookToPrinter(1, &codec));
    EXPECT_TRUE(link->readSizes.empty());
}

struct PasswordCase {
    const char* name;
    std::function<void(ScriptedLink&)> script;
    bool answered;
    bool notNeeded;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordQueryTest : public ProtocolTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordQueryTest, JudgesReply) {
    open();
    GetParam().script(*link);
    bool notNeeded = false, untouched = true;
    // The flag that is passed depends on the expected outcome: a success has to set its answer,
    // while a failure must not write to it.
    bool* out = GetParam().answered ? &notNeeded : &untouched;
    EXPECT_EQ(printer.isPasswordNotNeeded(out), GetParam().answered);
    if (GetParam().answered) {
        EXPECT_EQ(notNeeded, GetParam().notNeeded);
    } else {
        EXPECT_TRUE(untouched) << "a failed query must leave the answer alone";
    }
}

// Just the first of the four data bytes decides: 0 means that no password is needed, so {0, 9, 9,
// 9} gives true. WrongLength announces three bytes, while ShortData announces four and delivers
// two; both fail. WriteFailed has a good reply waiting, which must not be used once sending has
// failed.
INSTANTIATE_TEST_SUITE_P(
    Replies, PasswordQueryTest,
    ::testing::Values(PasswordCase{"FirstByteZeroNeedsNone", [](ScriptedLink& l) { l.reply(0x10, 0, {0, 9, 9, 9}); },
                                   true, true},
                      PasswordCase{"OtherFirstByteNeedsOne", [](ScriptedLink& l) { l.reply(0x10, 0, {1, 0, 0, 0}); },
                                   true, false},
                      PasswordCase{"StatusFailure", [](ScriptedLink& l) { l.reply(0x10, 1, {0, 0, 0, 0}); }, false,
                                   false},
                      PasswordCase{"WrongLength", [](ScriptedLink& l) { l.reply(0x10, 0, {0, 0, 0}); }, false, false},
                      PasswordCase{"ShortData", [](ScriptedLink& l) { l.reply(0x10, 0, {0, 0}, false, 4); }, false,
                                   false},
                      PasswordCase{"WriteFailed",
                                   [](ScriptedLink& l) {
                                       l.writeResults.push_back(MakeIOResult(EPIPE, 0));
                                       l.reply(0x10, 0, {0, 0, 0, 0});
                                   },
                                   false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoginCase {
    const char* name;
    std::function<void(ScriptedLink&)> script;
    int result;
    // Set for the row TokenOfThreeBytes, where a token of four bytes is announced but three are
    // there.
    bool shortReadsSucceed = false;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginTest : public ProtocolTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, Answers) {
    open();
    link->shortReadsSucceed = GetParam().shortReadsSucceed;
    GetParam().script(*link);
    EXPECT_EQ(printer.login("1234"), GetParam().result);
    EXPECT_EQ(printer.isLoggedIn(), GetParam().result == 0);
    // The token bytes 4, 3, 2, 1 are read with the lowest first, giving 0x01020304. After any
    // other outcome the token must be 0.
    EXPECT_EQ(printer.token(), GetParam().result == 0 ? 0x01020304u : 0u);
}

// The answer 1 means that the command did not go out whole, and 2 that no usable acceptance came
// back, be it a refusal, a short token or silence. WritePartial reports status 0 but 16 bytes of
// 20, the header without the password, so the count has to be checked along with the status.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginTest,
    ::testing::Values(
        LoginCase{"Accepted", [](ScriptedLink& l) { l.reply(0x11, 0, {4, 3, 2, 1}); }, 0},
        LoginCase{"RefusedReadsNoToken",
                  [](ScriptedLink& l) {
                      l.reply(0x11, 2);
                      l.input.insert(l.input.end(), {4, 3, 2, 1});
                  },
                  2},
        LoginCase{"TokenOfThreeBytes", [](ScriptedLink& l) { l.reply(0x11, 0, {4, 3, 2}, false, 4); }, 2, true},
        LoginCase{"NoReply", [](ScriptedLink&) {}, 2},
        LoginCase{"WriteFailed", [](ScriptedLink& l) { l.writeResults.push_back(MakeIOResult(ETIMEDOUT, 0)); }, 1},
        LoginCase{"WritePartial", [](ScriptedLink& l) { l.writeResults.push_back(MakeIOResult(0, 16)); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, RefusedLoginLeavesTokenBytesUnread) {
    open();
    link->reply(0x11, 2);
    // The refusal itself carries no data, so these bytes belong to whatever comes next and must
    // still be in the stream afterwards.
    link->input.insert(link->input.end(), {4, 3, 2, 1});
    EXPECT_EQ(printer.login("0000"), 2);
    EXPECT_EQ(link->input.size(), 4u);
}

// Regression: a refused query whose reply announced data left that data in the stream, so the
// next reply was read from the middle of it.
TEST_F(ProtocolTest, RefusedQueryDropsTheDataItsReplyAnnounced) {
    open();
    // The failure status comes with eight bytes of data. They must be read and dropped, or the
    // lock reply's header would be looked for inside them.
    link->reply(DeviceCommandGetTimestamp, 3, {1, 2, 3, 4, 5, 6, 7, 8});
    link->reply(DeviceCommandGetLock, 0, {1, 0, 0, 0});
    uint32_t date = 0, time = 0;
    EXPECT_FALSE(printer.getTimestampDate(&date, &time));
    bool locked = false;
    ASSERT_TRUE(printer.readAddressBookLocked(&locked)) << "the next reply is read from its header";
    EXPECT_TRUE(locked);
    EXPECT_TRUE(link->input.empty());

    // More than any reply of ours can hold: nothing is read, and nothing more is sent.
    link->reply(DeviceCommandGetTimestamp, 3, {}, false, 1u << 30);
    EXPECT_FALSE(printer.getTimestampDate(&date, &time));
    // A close normally sends a logout, even without a login, so an unchanged count shows that
    // Printer remembered the broken stream.
    size_t writes = link->writes.size();
    printer.closePrinter();
    EXPECT_EQ(link->writes.size(), writes) << "no logout on a stream out of step";
}

TEST_F(ProtocolTest, LogoutClearsTokenEvenWhenNotSent) {
    open();
    loginWithToken(99);
    // The logout fails to go out, but the session has to end on this side all the same, or later
    // commands would carry a token already given up.
    link->writeResults.push_back(MakeIOResult(EPIPE, 0));
    printer.logout();
    EXPECT_EQ(printer.token(), 0u);
    EXPECT_FALSE(printer.isLoggedIn());
    EXPECT_TRUE(link->readSizes.empty()) << "no reply is awaited for a logout that was not sent";
}

// Closing an open link sends the logout whether or not anyone logged in. With no session the
// header carries token 0, and the link is then closed once.
TEST_F(ProtocolTest, CloseWithoutLoginSendsLogoutWithTokenZero) {
    open();
    link->reply(0x1F, 0);
    printer.closePrinter();
    ASSERT_EQ(link->writes.size(), 1u);
    EXPECT_EQ(link->writes[0], header(0x1F, 0, 0));
    EXPECT_EQ(link->closes, 1);
    EXPECT_FALSE(printer.isPrinterOpen());
}

struct TimestampCase {
    const char* name;
    std::function<void(ScriptedLink&)> script;
    bool ok;
    uint32_t date;
    uint32_t time;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

class TimestampTest : public ProtocolTest, public ::testing::WithParamInterface<TimestampCase> {};

TEST_P(TimestampTest, ReadsTwoWords) {
    open();
    GetParam().script(*link);
    // 77 is neither 0 nor an expected value, so the failing rows prove that both outputs are set
    // to zero. This differs from the password query, which leaves its output alone on failure.
    uint32_t date = 77, time = 77;
    EXPECT_EQ(printer.getTimestampDate(&date, &time), GetParam().ok);
    EXPECT_EQ(date, GetParam().date);
    EXPECT_EQ(time, GetParam().time);
}

// The data must be exactly eight bytes: two little-endian words, the date first. le32(5) is a
// whole reply of four bytes and is refused for its length. ShortDataZeroes announces eight and
// delivers four, and the one word that did arrive must not be passed on.
INSTANTIATE_TEST_SUITE_P(
    Replies, TimestampTest,
    ::testing::Values(TimestampCase{"LittleEndianWords",
                                    [](ScriptedLink& l) { l.reply(0xD0, 0, concat(le32(0x07EA0C15), le32(0x00123456))); },
                                    true, 0x07EA0C15, 0x00123456},
                      TimestampCase{"WrongLengthZeroes", [](ScriptedLink& l) { l.reply(0xD0, 0, le32(5)); }, false, 0, 0},
                      TimestampCase{"StatusFailureZeroes",
                                    [](ScriptedLink& l) { l.reply(0xD0, 1, concat(le32(1), le32(2))); }, false, 0, 0},
                      TimestampCase{"ShortDataZeroes", [](ScriptedLink& l) { l.reply(0xD0, 0, le32(1), false, 8); },
                                    false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct LockCase {
    const char* name;
    std::function<void(ScriptedLink&)> script;
    bool answered;
    bool locked;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockTest : public ProtocolTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, JudgesReply) {
    open();
    GetParam().script(*link);
    // Starts as the opposite of the expected answer, so a call that reports success without
    // storing anything fails the check.
    bool locked = !GetParam().locked;
    EXPECT_EQ(printer.readAddressBookLocked(&locked), GetParam().answered);
    if (GetParam().answered) {
        EXPECT_EQ(locked, GetParam().locked);
    }
}

// The book counts as in use if the status says locked or if the first data byte is exactly 1; a 2
// there means free. The locked status is a full answer even without data, but another failure
// status such as 3, or no reply, is not, and the call returns false.
INSTANTIATE_TEST_SUITE_P(
    Replies, LockTest,
    ::testing::Values(LockCase{"FreeBook", [](ScriptedLink& l) { l.reply(0xD1, 0, {0, 0, 0, 0}); }, true, false},
                      LockCase{"DataSaysInUse", [](ScriptedLink& l) { l.reply(0xD1, 0, {1, 0, 0, 0}); }, true, true},
                      LockCase{"OtherDataByteIsFree", [](ScriptedLink& l) { l.reply(0xD1, 0, {2, 0, 0, 0}); }, true,
                               false},
                      LockCase{"StatusLockedWithoutData", [](ScriptedLink& l) { l.reply(0xD1, DeviceStatusLocked); },
                               true, true},
                      LockCase{"OtherStatusFails", [](ScriptedLink& l) { l.reply(0xD1, 3); }, false, false},
                      LockCase{"NoReplyFails", [](ScriptedLink&) {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// List reads: the pieces a device answers, and what reaches the codec.
struct ReadCase {
    const char* name;
    std::function<void(ScriptedLink&)> script;
    bool ok;
    std::vector<uint8_t> decoded;  // the one buffer handed to the codec when ok
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ListReadTest : public ProtocolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ListReadTest, GathersThenDecodesOnce) {
    open();
    loginWithToken(5);
    GetParam().script(*link);
    RecordingCodec codec;
    // Catalog 6 is read with command 0x22, which the replies in the table have to echo.
    EXPECT_EQ(printer.readAddressBookFromPrinter(6, &codec), GetParam().ok);
    if (GetParam().ok) {
        // One call to the codec is expected, however many pieces the list came in.
        ASSERT_EQ(codec.decoded.size(), 1u);
        EXPECT_EQ(codec.decoded[0].first, 6);
        EXPECT_EQ(codec.decoded[0].second, GetParam().decoded);
    } else {
        EXPECT_TRUE(codec.decoded.empty()) << "a failed read must not hand part of a list to the book";
    }
}

// In these scripts the fourth argument of reply says that more pieces follow, and the fifth
// announces a length other than that of the data given. Each piece has to echo the command, report
// success and deliver what it announces, or the whole read fails. A list with no bytes is a
// failure too.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListReadTest,
    ::testing::Values(
        ReadCase{"OnePiece", [](ScriptedLink& l) { l.reply(0x22, 0, {1, 2, 3}); }, true, {1, 2, 3}},
        // Regression: each piece was decoded on its own, so slot positions (the group and
        // server IDs) restarted at the second piece.
        ReadCase{"TwoPiecesJoined",
                 [](ScriptedLink& l) {
                     l.reply(0x22, 0, {1, 2}, true);
                     l.reply(0x22, 0, {3, 4, 5});
                 },
                 true,
                 {1, 2, 3, 4, 5}},
        ReadCase{"SecondEchoDiffers",
                 [](ScriptedLink& l) {
                     l.reply(0x22, 0, {1, 2}, true);
                     l.reply(0x23, 0, {3});
                 },
                 false,
                 {}},
        ReadCase{"ZeroLength", [](ScriptedLink& l) { l.reply(0x22, 0, {}); }, false, {}},
        ReadCase{"PieceStatusFailure", [](ScriptedLink& l) { l.reply(0x22, 1, {1}); }, false, {}},
        ReadCase{"ShortPiece", [](ScriptedLink& l) { l.reply(0x22, 0, {1, 2}, false, 3); }, false, {}},
        ReadCase{"AnnouncedBeyondBound",
                 [](ScriptedLink& l) { l.reply(0x22, 0, {}, false, uint32_t(kMaxListReplyBytes + 1)); }, false, {}},
        ReadCase{"AnnouncedHuge", [](ScriptedLink& l) { l.reply(0x22, 0, {}, false, 0xFFFFFFF0u); }, false, {}},
        ReadCase{"PiecesAddUpBeyondBound",
                 [](ScriptedLink& l) {
                     // This piece is one byte below the bound and would pass alone. The two bytes
                     // that follow bring the sum to one above it, so the bound has to be applied
                     // to the total and not just to each piece.
                     l.reply(0x22, 0, std::vector<uint8_t>(kMaxListReplyBytes - 1, 7), true);
                     l.reply(0x22, 0, {1, 2});
                 },
                 false,
                 {}},
        ReadCase{"EndlessMoreFlag",
                 [](ScriptedLink& l) {
                     // Queues kMaxListReplyPieces + 1 replies, each saying that more follow, so a
                     // device that never finishes cannot keep the read going.
                     for (unsigned i = 0; i <= kMaxListReplyPieces; ++i)
                         l.reply(0x22, 0, {1}, true);
                 },
                 false,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, ListReadStopsReadingOnBadAnnouncement) {
    open();
    loginWithToken(5);
    link->reply(0x22, 0, {}, false, 0xFFFFFFF0u);
    RecordingCodec codec;
    EXPECT_FALSE(printer.readAddressBookFromPrinter(6, &codec));
    // 12 is the size of a reply header. With no other entry in the record, the announced length
    // was judged before any data was asked for.
    EXPECT_EQ(link->readSizes, std::vector<uint32_t>{12}) << "no data read may follow an impossible length";
}

TEST_F(ProtocolTest, ListReadFailsWhenCommandNotSentOrCodecRefuses) {
    open();
    loginWithToken(5);
    RecordingCodec codec;
    link->writeResults.push_back(MakeIOResult(EPIPE, 0));
    // A good reply is waiting although the command did not go out. It must stay unread, as the
    // empty record of read sizes confirms.
    link->reply(0x21, 0, {1});
    EXPECT_FALSE(printer.readAddressBookFromPrinter(1, &codec));
    EXPECT_TRUE(link->readSizes.empty());
    link->input.clear();
    link->reply(0x21, 0, {1});
    codec.decodeResult = false;
    EXPECT_FALSE(printer.readAddressBookFromPrinter(1, &codec));
    // The data did reach the codec, once; it is the codec's refusal that makes the read fail.
    EXPECT_EQ(codec.decoded.size(), 1u);
}

TEST_F(ProtocolTest, CancelReachesLink) {
    // Without a link there is nothing to stop, and the answer is still 0. Once a link is open, the
    // call is passed on to it.
    EXPECT_EQ(printer.cancel(), 0);
    open();
    EXPECT_EQ(printer.cancel(), 0);
    EXPECT_EQ(link->cancels, 1);
}

} // namespace
