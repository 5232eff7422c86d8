// The scanner operator's binding, device search, open and close under the token, and the
// feeder check, against the scripted low-level library.
#include "ScannerTestSupport.h"

#include "scanner/DiscoveryHooks.h"
#include "scanner/LLDOperator.h"

#include <scandiscovery/NetworkDiscovery.h>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::scanner;
using namespace velmora::scanner::testing;
using namespace std::chrono_literals;

namespace {

using velmora::scanner::testing::PrintTo;

// Shortens the opens of the USB tests: with no arguments, open() searches by USB ids, with neither
// an address nor a location.
class OperatorTest : public OperatorFixture {
protected:
    using OperatorFixture::OperatorFixture;
    int open(std::string address = "", bool network = false, uint32_t location = 0) {
        // The operator may rewrite the address it is given, so it gets a member that outlives the
        // call and not a temporary.
        m_address = address;
        return m_op->DevMon_Open(network, m_address, location);
    }
    std::string m_address;
};

// --- binding ----------------------------------------------------------------------------------

struct BindCase {
    const char* name;
    const char* path;
    // The answer of InitInterface: 1 when bound, 0 when not.
    int expected;
};

class BindingTest : public ::testing::TestWithParam<BindCase> {};

// Runs each library through a first binding and then a second one. The second must not change the
// outcome: a bound operator ignores the new path, and a failed one fails again.
TEST_P(BindingTest, BindsWhenEveryRequiredEntryIsThere) {
    CLLDOperator op;
    EXPECT_EQ(op.InitInterface(GetParam().path), GetParam().expected);
    if (GetParam().expected == 1) {
        EXPECT_EQ(op.m_UsbDeviceIds[0].vendor, kMakerUsbVendorId);
        EXPECT_EQ(op.m_UsbDeviceIds[0].product, kScannerUsbProductId);
        // The zero vendor in the second slot ends the id list, so by default there is just one
        // pair to search for.
        EXPECT_EQ(op.m_UsbDeviceIds[1].vendor, 0);
        EXPECT_EQ(op.InitInterface("/nonexistent/VRLLD.so"), 1) << "binding again keeps the bound library";
    } else {
        EXPECT_EQ(op.InitInterface(GetParam().path), 0) << "an incomplete binding stays a failure";
        std::vector<uint8_t> line(8);
        uint32_t count = 0;
        // Without a complete binding, device calls must answer -1 and not go through an entry that
        // was never found.
        EXPECT_EQ(op.DevMon_ReadDataScale(line.data(), 8, &count), -1);
        EXPECT_EQ(op.DevMon_StartScan(true), -1);
    }
}

// The optional entries are the scope search and the location search; a library lacking them still
// binds, while one lacking ReadScan does not.
const BindCase kBindCases[] = {
    {"Complete", FAKE_VRLLD_FULL, 1},
    {"WithoutOptionalEntries", FAKE_VRLLD_NOOPT, 1},
    {"WithoutReadScan", FAKE_VRLLD_NOREAD, 0},
    {"Missing", "/nonexistent/VRLLD.so", 0},
};
INSTANTIATE_TEST_SUITE_P(Libraries, BindingTest, ::testing::ValuesIn(kBindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The module variant is given only a folder and calls InitInterface without a path, so the
// operator itself supplies the file name. The same folder setting then points at the library
// without ReadScan, which has to fail.
TEST(ModuleBinding, TakesTheLibraryFromTheResourcesFolder) {
    std::string folder = std::filesystem::path(FAKE_VRLLD_NOOPT).parent_path().string() + "/";
    DeviceLayerHooks hooks;
    hooks.variant = DeviceLayerVariant::ImageCaptureModule;
    hooks.resourceFolder = folder;
    CLLDOperator op(hooks);
    EXPECT_TRUE(op.InitInterface()) << "the location search is optional for the module";
    hooks.resourceFolder = std::filesystem::path(FAKE_VRLLD_NOREAD).parent_path().string() + "/";
    CLLDOperator broken(hooks);
    EXPECT_FALSE(broken.InitInterface());
}

// Builds a small bundle on disk with 25 entries, more than the 20 the operator takes, and reads
// the ids back through the bundle.
TEST(UsbIdsFromPlist, ReadsUpToTwentyPairsAndSkipsTextsThatAreNotIds) {
    PrivatePreferences prefs;
    std::filesystem::path bundlePath = prefs.root() / "kwscn2btwn.ds";
    std::filesystem::create_directories(bundlePath / "Contents");
    using velmora::PlistArray;
    using velmora::PlistDictionary;
    using velmora::PlistValue;
    // The first two pairs are valid: hexadecimal with either case of the prefix, and decimal up to
    // 65535. The other three are refused: no number at all, one too large for 16 bits, and a
    // negative one.
    PlistArray devices = {
        PlistValue(PlistDictionary{{"vendor", "0x2F1E"}, {"product", "0X0305"}}),
        PlistValue(PlistDictionary{{"vendor", "1234"}, {"product", "65535"}}),
        PlistValue(PlistDictionary{{"vendor", "0xZZ"}, {"product", "1"}}),
        PlistValue(PlistDictionary{{"vendor", "70000"}, {"product", "1"}}),
        PlistValue(PlistDictionary{{"vendor", "-1"}, {"product", "1"}}),
    };
    // Each product equals its own index in the array, so a slot's content shows which entry it
    // came from.
    for (int i = 5; i < 25; ++i)
        devices.push_back(PlistValue(PlistDictionary{{"vendor", "7"}, {"product", std::to_string(i)}}));
    PlistDictionary info{{"usb", PlistValue(PlistDictionary{{"IOUSBDevice", PlistValue(devices)}})}};
    ASSERT_TRUE(velmora::writePropertyList(bundlePath / "Contents" / "Info.plist", PlistValue(info)));
    auto bundle = velmora::Bundle::withPath(bundlePath);
    ASSERT_TRUE(bundle.has_value());

    CLLDOperator op;
    op.GetUSBDeviceIDFromPlist(&*bundle);
    EXPECT_EQ(op.m_UsbDeviceIds[0].vendor, 0x2f1e);
    EXPECT_EQ(op.m_UsbDeviceIds[0].product, 0x0305);
    EXPECT_EQ(op.m_UsbDeviceIds[1].vendor, 1234);
    EXPECT_EQ(op.m_UsbDeviceIds[1].product, 65535);
    // A refused entry leaves its slot at zero and the later ones do not move up. That is why slot
    // 19 still holds product 19 below.
    for (int i : {2, 3, 4})
        EXPECT_EQ(op.m_UsbDeviceIds[i].vendor, 0) << "entry " << i << " is not an id";
    EXPECT_EQ(op.m_UsbDeviceIds[19].product, 19);
    EXPECT_EQ(op.m_UsbDeviceIds[20].vendor, 0) << "the last pair ends the list";
    EXPECT_EQ(op.m_UsbDeviceIds[20].product, 0);
}

// --- open and close ---------------------------------------------------------------------------

TEST_F(OperatorTest, OpenHoldsTheTokenUntilCloseAndClosingTwiceReleasesOnce) {
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(m_op->m_bOpened);
    EXPECT_TRUE(m_op->m_bNextPage);
    EXPECT_FALSE(tokenFree());
    EXPECT_EQ(searches(), std::vector<std::string>{"FindScannerEx(usb,2f1e:0305)"});
    EXPECT_EQ(m_lib.count("InitializeDriver"), 1);
    EXPECT_EQ(m_lib.count("InitializeScanner"), 1);

    // The id is kept in a local because closing sets the operator's own copy to -1, and the
    // token's value is still to be read afterwards.
    const int id = m_op->semDeviceTocken();
    EXPECT_EQ(open(), 0) << "a second open while open is a no-op";
    EXPECT_EQ(m_lib.count("InitializeDriver"), 1);
    EXPECT_EQ(m_op->semDeviceTocken(), id);

    EXPECT_EQ(m_op->DevMon_Close(), 0);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_EQ(m_op->semDeviceTocken(), -1);
    EXPECT_EQ(m_op->DevMon_Close(), 0);
    EXPECT_EQ(m_lib.count("TerminateDriver"), 1);
    // 1 means free and 0 taken. A second release would raise the value to 2 and let two holders in
    // at once.
    EXPECT_EQ(tokenValue(id), 1) << "closing twice must not give the token back twice";
    EXPECT_TRUE(m_sink.shown.empty());
}

struct OpenFailureCase {
    const char* name;
    void (*script)(FakeLLDControl&);
    const char* message; // shown message key, or null for none
    // How often TerminateDriver must run: it is owed only once InitializeDriver has succeeded, so
    // a refusing scanner needs one call and the earlier failures need none.
    int terminateCalls;
};

class OpenFailureTest : public OperatorTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// Whatever step fails, the open has to undo the steps before it: no open mark, no token id and a
// free token.
TEST_P(OpenFailureTest, FailedOpenHoldsNothing) {
    GetParam().script(m_lib.control());
    // The check runs inside the message callback, while the open is still under way. Looking at
    // the token only after the return could not show whether it was released before the message.
    m_sink.onShow = [&] { EXPECT_TRUE(tokenFree()) << "the message is shown with the token already free"; };
    EXPECT_EQ(open(), -1);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_EQ(m_op->semDeviceTocken(), -1);
    EXPECT_TRUE(tokenFree());
    EXPECT_EQ(m_lib.count("TerminateDriver"), GetParam().terminateCalls);
    if (GetParam().message) {
        ASSERT_EQ(m_sink.shown.size(), 1u);
        EXPECT_EQ(m_sink.shown[0].message, GetParam().message);
    } else {
        EXPECT_TRUE(m_sink.shown.empty());
    }
}

// The cases follow the order of the open: search, driver, scanner. Only the failed search shows a
// message; the two refusals return -1 silently.
const OpenFailureCase kOpenFailures[] = {
    {"DeviceNotFound", [](FakeLLDControl& c) { c.findResult = false; }, "POWER_OFF", 0},
    {"DriverRefuses", [](FakeLLDControl& c) { c.initializeDriver = false; }, nullptr, 0},
    {"ScannerRefuses", [](FakeLLDControl& c) { c.initializeScanner = false; }, nullptr, 1},
};
INSTANTIATE_TEST_SUITE_P(Faults, OpenFailureTest, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperatorTest, CloseThatTheLibraryRefusesStillGivesTheTokenBack) {
    ASSERT_EQ(open(), 0);
    // The refusal is scripted after the open, so only the close meets it. The token goes back even
    // though the device stays marked open, so other processes are not locked out.
    m_lib.control().terminateDriver = false;
    EXPECT_EQ(m_op->DevMon_Close(), -1);
    EXPECT_TRUE(m_op->m_bOpened) << "the device stays marked open";
    EXPECT_TRUE(tokenFree());
}

TEST_F(OperatorTest, LocationSearchNeverFallsBackToUsbIds) {
    ASSERT_EQ(open("", false, 0x14100000), 0);
    // The trace prints the location in decimal: 0x14100000 is 336592896.
    EXPECT_EQ(searches(), std::vector<std::string>{"FindScannerByLocation(336592896)"});
    m_op->DevMon_Close();
    // Only the location search is made to fail. A search by USB ids would still succeed in the
    // fake, so the -1 below proves that none was used to rescue the open.
    m_lib.control().byLocationResult = false;
    EXPECT_EQ(open("", false, 0x14100000), -1);
    EXPECT_EQ(m_sink.shown.size(), 1u);
}

TEST_F(OperatorTest, TwainBridgeHostTakesAndGivesBackItsOwnTokenToo) {
    // The host identifier decides whether the second token is taken, so it must be set before the
    // open.
    m_op->setHostIdentifier("com.example.twainbridge");
    ASSERT_EQ(open(), 0);
    EXPECT_NE(m_op->TWAINBridgesemDeviceTocken(), -1);
    EXPECT_TRUE(std::filesystem::exists(m_prefs.prefsPath() + "TWAINBridge"));
    // Read before the close, which sets the operator's copy to -1; the value goes from 0 while
    // held to 1 once given back.
    const int bridge = m_op->TWAINBridgesemDeviceTocken();
    EXPECT_EQ(tokenValue(bridge), 0);
    m_op->DevMon_Close();
    EXPECT_EQ(m_op->TWAINBridgesemDeviceTocken(), -1);
    EXPECT_EQ(tokenValue(bridge), 1);
}

// --- network addresses ------------------------------------------------------------------------

class FixedNetwork : public NetworkDiscoveryHooks {
public:
    // The suffix carries its percent sign and is appended to the address as it is, while the
    // interface names below come without one.
    std::string suffix = "%eth0";
    uint32_t scope = 0;
    std::vector<std::string> interfaces = {"lo", "eth0", "wlan0"};
    std::vector<std::string> probed;
    std::vector<std::string> targets;
    std::string interfaceSuffix() override { return suffix; }
    uint32_t scopeId() override { return scope; }
    std::vector<std::string> interfaceNames() override { return interfaces; }
    // Notes what was asked and never calls the callback, so a probe through this network finds no
    // device.
    void findNetworkDevice(const std::string& address, const std::string& target, FoundCallback, void*, bool,
                           const std::string&) override {
        probed.push_back(address);
        targets.push_back(target);
    }
};

struct AddressCase {
    const char* name;
    const char* library;
    const char* address;
    uint32_t scope;
    // False makes each search miss, so the whole list of address forms shows up in the trace; true
    // ends the search at the first form.
    bool found;
    std::vector<std::string> expectedSearches;
    // The caller's string after the open, which the operator may have changed.
    const char* addressAfter;
    const char* suffix = "%eth0";  // what the discovery learned
};

class NetworkAddressTest : public ::testing::TestWithParam<AddressCase> {};

// Opens over the network with one library and one address, then compares the searches made, in
// order, and the address handed back.
TEST_P(NetworkAddressTest, SearchesTheAddressFormsInOrder) {
    const AddressCase& c = GetParam();
    PrivatePreferences prefs;
    FakeLibrary lib(c.library);
    lib.control().findResult = c.found;
    FixedNetwork net;
    net.scope = c.scope;
    net.suffix = c.suffix;
    DeviceLayerHooks hooks;
    hooks.network = &net;
    CLLDOperator op(hooks);
    ASSERT_EQ(op.InitInterface(c.library), 1);
    std::string address = c.address;
    EXPECT_EQ(op.DevMon_Open(true, address, 0), c.found ? 0 : -1);
    std::vector<std::string> got;
    // The prefix covers the plain, scope and location searches alike and drops the driver calls
    // recorded by a successful open.
    for (auto& call : lib.control().calls)
        if (call.rfind("FindScanner", 0) == 0)
            got.push_back(call);
    EXPECT_EQ(got, c.expectedSearches);
    EXPECT_EQ(address, c.addressAfter);
    EXPECT_TRUE(op.m_bNetwork);
    op.DevMon_Close();
}

// Without the scope entry, a link-local address gets an interface suffix and the other interface
// is tried next; the address keeps the first suffix even when both miss. With the scope entry, the
// address stays bare and the scope is passed as a number: the learned 5 for fe80::1, but -1000 for
// a global address, whatever was learned (here 7).
const AddressCase kAddressCases[] = {
    // The learned interface first, then the next real one (loopback carries no link-local).
    {"LinkLocalGetsBothInterfaceSuffixes", FAKE_VRLLD_NOOPT, "fe80::1", 0, false,
     {"FindScannerEx(net,fe80::1%eth0)", "FindScannerEx(net,fe80::1%wlan0)"}, "fe80::1%eth0"},
    {"LinkLocalLearnedOnTheSecondInterface", FAKE_VRLLD_NOOPT, "fe80::1", 0, false,
     {"FindScannerEx(net,fe80::1%wlan0)", "FindScannerEx(net,fe80::1%eth0)"}, "fe80::1%wlan0", "%wlan0"},
    {"GlobalIPv6HasNoSuffixAndGlobalScope", FAKE_VRLLD_FULL, "2001:db8::1", 7, true,
     {"FindScannerEx_Scopeid(2001:db8::1,-1000)"}, "2001:db8::1"},
    {"LinkLocalWithScopeEntryUsesTheLearnedScope", FAKE_VRLLD_FULL, "fe80::1", 5, true,
     {"FindScannerEx_Scopeid(fe80::1,5)"}, "fe80::1"},
    {"GlobalWithoutScopeEntryIsTriedOnce", FAKE_VRLLD_NOOPT, "2001:db8::1", 0, false,
     {"FindScannerEx(net,2001:db8::1)"}, "2001:db8::1"},
    {"IPv4IsTriedOnce", FAKE_VRLLD_NOOPT, "127.0.0.5", 0, false, {"FindScannerEx(net,127.0.0.5)"},
     "127.0.0.5"},
};
INSTANTIATE_TEST_SUITE_P(Addresses, NetworkAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real discovery's learned interface and scope reach the device search.
struct DiscoveryCase {
    const char* name;
    const char* library;
    const char* learnedSuffix;
    uint32_t learnedScope;
    const char* expectedSearch;
};

class DiscoveryWiringTest : public ::testing::TestWithParam<DiscoveryCase> {};

// Uses the real discovery hooks in place of the fixed ones, so the values travel from the
// discovery globals through the hooks into the first search.
TEST_P(DiscoveryWiringTest, LinkLocalAddressUsesWhatTheDiscoveryLearned) {
    const DiscoveryCase& c = GetParam();
    PrivatePreferences prefs;
    FakeLibrary lib(c.library);
    // The globals are shared by the whole process, so they are set before the open and reset at
    // the end to keep them out of later tests.
    velmora::scan::updateDiscoveryGlobals([&](velmora::scan::DiscoveryGlobals& g) {
        g.g_ifsName = c.learnedSuffix;
        g.g_scope_id = c.learnedScope;
    });
    ScanDiscoveryHooks discovery;
    DeviceLayerHooks hooks;
    hooks.network = &discovery;
    CLLDOperator op(hooks);
    ASSERT_EQ(op.InitInterface(c.library), 1);
    std::string address = "fe80::1";
    ASSERT_EQ(op.DevMon_Open(true, address, 0), 0);
    ASSERT_FALSE(lib.control().calls.empty());
    // Binding records nothing in the fake, so the first recorded call is the search itself.
    EXPECT_EQ(lib.control().calls.front(), c.expectedSearch);
    op.DevMon_Close();
    velmora::scan::resetDiscoveryGlobals();
}

// Both cases learn the same suffix; only the library differs. Where the scope entry exists the
// suffix is left out and scope 4 is passed instead.
const DiscoveryCase kDiscoveryCases[] = {
    {"SuffixWithoutScopeEntry", FAKE_VRLLD_NOOPT, "%eth7", 0, "FindScannerEx(net,fe80::1%eth7)"},
    {"ScopeWithScopeEntry", FAKE_VRLLD_FULL, "%eth7", 4, "FindScannerEx_Scopeid(fe80::1,4)"},
};
INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryWiringTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a token held by another process ----------------------------------------------------------

TEST_F(OperatorTest, ImageCaptureAppGivesUpAtOnceWhenTheTokenIsBusy) {
    // The token has to be held before the open starts, so the test stops here if the holder did
    // not get it.
    TokenHolderProcess holder(m_tokenPath, false);
    ASSERT_TRUE(holder.took());
    m_op->setHostIdentifier("com.apple.ImageCaptureApp");
    EXPECT_EQ(open(), -1);
    // Neither a wait nor a search: this host fails on the first busy answer, before the library is
    // asked for anything.
    EXPECT_TRUE(m_sleeps.waits.empty());
    EXPECT_TRUE(searches().empty());
}

TEST_F(OperatorTest, OtherHostsWaitForTheTokenThenSettleBeforeSearching) {
    TokenHolderProcess holder(m_tokenPath, false);
    ASSERT_TRUE(holder.took());
    // The holder lets go during the second round of ten tries.
    m_op->hooks().sleep = [&](std::chrono::milliseconds d) {
        m_sleeps.waits.push_back(d);
        if (m_sleeps.waits.size() == 12)
            holder.release();
    };
    m_op->setHostIdentifier("org.example.scanapp");
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(m_sleeps.waits.size(), 13u);
    EXPECT_EQ(m_sleeps.waits.back(), 3000ms);
    EXPECT_EQ(searches().size(), 1u);
    m_op->DevMon_Close();
}

// Regression: under the tests' key a token nobody gave back (a set found at rest at 0) made the
// open wait for ever, until the test program was killed; it now ends the open after six rounds.
TEST_F(OperatorTest, UnderTestKeysATokenNeverGivenBackEndsTheOpen) {
    TokenHolderProcess holder(m_tokenPath, false);
    ASSERT_TRUE(holder.took());
    // The limit on waiting is expected under a test key, so the test first makes sure that the
    // production key is not in use.
    ASSERT_NE(velmora::scanner::tokenKeyProject(), velmora::scanner::kProductionTokenKeyId);
    m_op->setHostIdentifier("org.example.scanapp");
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(m_sleeps.waits.size(), 60u) << "six rounds of ten tries";
    EXPECT_TRUE(searches().empty());
}

// --- feeder check -----------------------------------------------------------------------------

struct FeederCase {
    const char* name;
    // 0 is the glass and 1 the feeder.
    int source;
    void (*script)(FakeLLDControl&);
    int expected;
    const char* message;
};

class FeederCheckTest : public OperatorTest, public ::testing::WithParamInterface<FeederCase> {};

// The test never opens the device itself. Whether the check passes or fails, the device must end
// up closed with the token free.
TEST_P(FeederCheckTest, ChecksAndLeavesTheDeviceClosed) {
    GetParam().script(m_lib.control());
    EXPECT_EQ(m_op->DevMon_CheckStatus(GetParam().source), GetParam().expected);
    EXPECT_FALSE(m_op->m_bOpened);
    EXPECT_TRUE(tokenFree());
    if (GetParam().message) {
        ASSERT_EQ(m_sink.shown.size(), 1u);
        EXPECT_EQ(m_sink.shown[0].message, GetParam().message);
    } else {
        EXPECT_TRUE(m_sink.shown.empty());
    }
}

// The fake turns the script into a feeder status: no pages gives 0 and the empty message, a jam
// gives 4 and the jam message. A feeder that is not connected fails without a message.
const FeederCase kFeederCases[] = {
    {"GlassIsReady", 0, [](FakeLLDControl&) {}, 0, nullptr},
    {"FeederWithPaper", 1, [](FakeLLDControl&) {}, 0, nullptr},
    {"FeederEmpty", 1, [](FakeLLDControl& c) { c.feederPages = 0; }, -1, "PAPER_EMPTY"},
    {"FeederJammed", 1, [](FakeLLDControl& c) { c.adfJam = true; }, -1, "PAPER_JAM"},
    {"NoFeeder", 1, [](FakeLLDControl& c) { c.adfConnect = 0; }, -1, nullptr},
    {"FeederQueryFailsWithCoverOpen", 1,
     [](FakeLLDControl& c) {
         // When the feeder query itself fails there is no feeder status to judge, so the message
         // comes from the scanner's status code, here 18.
         c.adfCallFails = true;
         c.status = 18;
     },
     -1, "COVEROPEN"},
};
INSTANTIATE_TEST_SUITE_P(Feeder, FeederCheckTest, ::testing::ValuesIn(kFeederCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the module's open ------------------------------------------------------------------------

class ModuleOpenTest : public OperatorTest {
protected:
    // The learned interface eth9 is deliberately absent from the interface list, so the trace
    // shows which tries used the learned suffix and which walked the list.
    ModuleOpenTest() : OperatorTest(FAKE_VRLLD_FULL, DeviceLayerVariant::ImageCaptureModule) {
        m_net.suffix = "%eth9";
        m_net.interfaces = {"lo", "eth0"};
        m_op->hooks().network = &m_net;
    }
    FixedNetwork m_net;
};

TEST_F(ModuleOpenTest, ScopedIPv6TriesRunThroughTheInterfacesThenGiveUp) {
    m_lib.control().findResult = false;
    EXPECT_EQ(m_op->DevMon_Open(true, "", "fe80::2", 0), -1);
    std::vector<std::string> expected = {"FindScannerEx(net,fe80::2%eth9)", "FindScannerEx(net,fe80::2%lo)",
                                         "FindScannerEx(net,fe80::2%eth0)"};
    // Ten tries in all: try 0 uses the learned suffix, tries 1 and 2 the listed interfaces,
    // loopback included, and tries 3 to 9 the bare address.
    for (int i = 3; i < 10; ++i)
        expected.push_back("FindScannerEx(net,fe80::2)");
    EXPECT_EQ(searches(), expected);
    EXPECT_EQ(m_net.probed, std::vector<std::string>{"fe80::2"});
    EXPECT_EQ(m_net.targets, std::vector<std::string>{"1.3.6.1.4.1.48621.1.5"}) << "the model's identifier";
    EXPECT_EQ(m_lib.count("InitializeDriver"), 0);
    // 19 is the code recorded when no search finds the device; the USB miss below gives the same
    // one.
    EXPECT_EQ(m_op->DevMon_GetScannerErrorCode(), 19);
    EXPECT_TRUE(tokenFree());
    EXPECT_TRUE(m_sink.shown.empty()) << "the module records errors, it shows none";
}

TEST_F(ModuleOpenTest, ALaterScopedTryThatFindsTheDeviceStillHoldsTheToken) {
    m_lib.control().findResult = false;
    // Searches count from 0: the IPv4 address is 0, fe80::2%eth9 is 1 and fe80::2%lo is 2, so the
    // open succeeds on the loopback form and keeps that as the current address.
    m_lib.control().findSucceedsAt = 2; // IPv4 miss, first scope miss, second scope found
    ASSERT_EQ(m_op->DevMon_Open(true, "127.0.0.9", "fe80::2", 0), 0);
    EXPECT_EQ(m_op->currentIP(), "fe80::2%lo");
    EXPECT_FALSE(tokenFree()) << "the misses on the way must not hand the token to another process";
    EXPECT_EQ(m_op->DevMon_Close(), 0);
    EXPECT_TRUE(tokenFree());
}

TEST_F(ModuleOpenTest, UsbMissRecordsNotFound) {
    m_lib.control().findResult = false;
    EXPECT_EQ(m_op->DevMon_Open(false, "", "", 0x1234), -1);
    // A location was passed, yet the module still searched by USB ids.
    EXPECT_EQ(searches(), std::vector<std::string>{"FindScannerEx(usb,2f1e:0305)"});
    EXPECT_EQ(m_op->DevMon_GetScannerErrorCode(), 19);
    EXPECT_TRUE(tokenFree());
    // The same operator must be able to open after a miss, which works only if the failed try gave
    // everything back. A USB open leaves the current address empty.
    m_lib.control().findResult = true;
    EXPECT_EQ(m_op->DevMon_Open(false, "", "", 0x1234), 0);
    EXPECT_TRUE(m_op->currentIP().empty());
}

TEST_F(OperatorTest, ExceptionInsideTheLibraryBecomesAFailure) {
    ASSERT_EQ(open(), 0);
    _ScanParameter p{};
    p.ColorMode = 2;
    p.XResolution = p.YResolution = 300;
    p.Width = p.Length = 10;
    // Valid settings come first, so that the failure below can come only from the exception and
    // not from a missing setup.
    ASSERT_EQ(m_op->DevMon_SetScanParameter(&p), 0);
    m_lib.control().throwOnStart = true;
    // The exception has to stop inside the operator: the caller sees -1 and the scan is not marked
    // as running.
    EXPECT_EQ(m_op->DevMon_StartScan(true), -1);
    EXPECT_FALSE(m_op->m_bScanning);
}

} // namespace
