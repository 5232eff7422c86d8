// The callback table and the client's settings: opens and closes, object look-ups,
// messages, sessions and how capabilities take the client's values.
#include "ModuleTestSupport.h"

#include "ModuleServices.h"

#include <usb/FakeBackend.h>

#include <tiffio.h>

#include <cstring>

using namespace velmora;
using namespace velmora::ica;
using namespace velmora::ica::testing;

namespace {

// Calls the module's callbacks directly, the way the framework would, and checks their status
// codes together with the records, messages and settings they leave behind. Opens are exercised
// over USB, FireWire and the network; the other tests work on the fixture's scanner through
// m_record and m_scanner, with m_sink collecting notifications. The module configuration, the
// framework hooks and the module services are shared by the whole process, so a test that replaces
// one has to put it back. Within a test the steps build on each other, since settings persist from
// one call to the next.
class CallbacksTest : public ModuleFixture {
protected:
    // GoogleTest calls SetUp only after this body has run, so whatever is created from there on
    // sees the staged resources and the fake bus. m_bus is declared further down but already
    // exists here, as members are built before the constructor body.
    CallbacksTest() {
        moduleConfig().resourceFolder = stagedResources();
        moduleConfig().usb = m_bus;
    }
    // The connectUSB hook may hold references to a finished test's local variables, so it must not
    // survive into the next test.
    ~CallbacksTest() override {
        moduleConfig() = {};
        icd::Framework::instance().connectUSB = nullptr;
    }
    std::shared_ptr<usb::FakeBackend> m_bus = std::make_shared<usb::FakeBackend>();
};

TEST_F(CallbacksTest, UsbOpensAreKeyedByLocation) {
    icd::ScannerObjectInfo first, second, again;
    ASSERT_EQ(_ICD_ScannerOpenUSBDevice(0x01200000, &first), 0);
    EXPECT_EQ(first.icaObjectInfo.objectType, icd::kICADevice);
    EXPECT_EQ(first.icaObjectInfo.objectSubtype, icd::kICADeviceScanner);
    EXPECT_STREQ(first.name, "Corvano K305 fw");
    EXPECT_EQ(first.thumbnailSize, 1u);
    EXPECT_EQ(std::strlen(first.creationDate), 19u);
    // A location can be open only once. The refusal leaves the first record working, as the
    // look-up on it shows.
    EXPECT_EQ(_ICD_ScannerOpenUSBDevice(0x01200000, &second), icd::kICAParamErr);
    EXPECT_EQ(scannerOf(&first)->usbLocationID(), 0x01200000u);
    EXPECT_EQ(_ICD_ScannerCloseDevice(&first), 0);
    // The first close drops the link between record and scanner, so a repeated close is a
    // parameter error; the location itself is free to be opened again.
    EXPECT_EQ(_ICD_ScannerCloseDevice(&first), icd::kICAParamErr);
    EXPECT_EQ(_ICD_ScannerOpenUSBDevice(0x01200000, &again), 0);
    EXPECT_EQ(_ICD_ScannerCloseDevice(&again), 0);
}

TEST_F(CallbacksTest, LocationZeroConnectsTheMatchingDeviceOrNothing) {
    std::vector<uint32_t> connected;
    // The hook notes each location instead of connecting anything, which shows what the module
    // asked the framework for.
    icd::Framework::instance().connectUSB = [&](uint32_t location) {
        connected.push_back(location);
        return 0;
    };
    icd::ScannerObjectInfo info;
    // With an empty bus there is nothing to match, so the call fails without touching the hook.
    EXPECT_EQ(_ICD_ScannerOpenUSBDevice(0, &info), icd::kICAParamErr);
    EXPECT_TRUE(connected.empty());

    usb::FakeDevice other, ours;
    other.info.bus = 1, other.info.ports = {1}, other.info.vendorId = 0x1234, other.info.productId = 0x0305;
    ours.info.bus = 2, ours.info.ports = {4}, ours.info.vendorId = kModuleVendorId, ours.info.productId = kModuleProductId;
    m_bus->add(other);
    m_bus->add(ours);
    EXPECT_EQ(_ICD_ScannerOpenUSBDevice(0, &info), 0);
    // Only the device with the module's vendor and product numbers is connected. Bus 2 with port 4
    // gives 0x02400000; the other device would have been 0x01100000.
    EXPECT_EQ(connected, (std::vector<uint32_t>{0x02400000}));
}

TEST_F(CallbacksTest, ObjectInfoMessagesAndSessions) {
    icd::ScannerObjectInfo out;
    // The scanner has no child objects, so even index 0 is out of range; a parent that is not a
    // device is refused with a different code.
    EXPECT_EQ(_ICD_ScannerGetObjectInfo(&m_record, 0, &out), icd::kICAIndexOutOfRangeErr);
    icd::ScannerObjectInfo file = m_record;
    file.icaObjectInfo.objectType = icd::kICAFile;
    EXPECT_EQ(_ICD_ScannerGetObjectInfo(&file, 0, &out), icd::kICAParamErr);

    // Being static, the counter can be reached by a lambda without captures. It is set to zero by
    // hand because a static keeps its value when the test is repeated in one process.
    static int completions;
    completions = 0;
    auto completion = [](icd::ICD_ObjectSendMessagePB*) { ++completions; };
    icd::ICD_ObjectSendMessagePB pb;
    pb.message.messageType = icd::fourCC("zzzz");
    EXPECT_EQ(_ICD_ScannerSendMessage(&m_record, &pb, completion), icd::kICAParamErr);
    // The error of an unknown message appears in three places, the return value, the header and
    // the result, while the completion is not called.
    EXPECT_EQ(pb.header.err, icd::kICAParamErr);
    EXPECT_EQ(pb.result, icd::kICAParamErr);
    EXPECT_EQ(completions, 0);

    // Starts with all bits set, so that the zero found later proves the answer was written.
    uint32_t button = 0xffffffff;
    pb = {};
    pb.message.messageType = icd::fourCC("btn?");
    pb.message.dataPtr = &button;
    // One byte less than the four the answer needs: the call must be refused, and only the one
    // with size 4 runs the completion.
    pb.message.dataSize = 3;
    EXPECT_EQ(_ICD_ScannerSendMessage(&m_record, &pb, completion), icd::kICAParamErr);
    pb.message.dataSize = 4;
    EXPECT_EQ(_ICD_ScannerSendMessage(&m_record, &pb, completion), 0);
    EXPECT_EQ(button, 0u);
    EXPECT_EQ(completions, 1);

    // The overlay is off unless the invert feature is on.
    velmora::PlistDictionary area;
    pb = {};
    pb.message.messageType = icd::fourCC("area");
    pb.message.dataPtr = &area;
    // A null completion is allowed.
    EXPECT_EQ(_ICD_ScannerSendMessage(&m_record, &pb, nullptr), 0);
    EXPECT_TRUE(m_sink.sent.empty());

    icd::ICD_ScannerSessionPB session;
    // A scanner has one session at a time: closing without an open one and opening a second both
    // give the invalid session error.
    EXPECT_EQ(_ICD_ScannerCloseSession(&m_record, &session), icd::kICAInvalidSessionErr);
    EXPECT_EQ(_ICD_ScannerOpenSession(&m_record, &session), 0);
    EXPECT_EQ(_ICD_ScannerOpenSession(&m_record, &session), icd::kICAInvalidSessionErr);
    EXPECT_EQ(_ICD_ScannerCloseSession(&m_record, &session), 0);

    velmora::PlistDictionary properties;
    EXPECT_EQ(_ICD_ScannerAddPropertiesToCFDictionary(&m_record, &properties), 0);
    EXPECT_EQ(*properties.find(icd::kICAUserAssignedDeviceNameKey)->string(), "Corvano K305 fw");
    EXPECT_TRUE(properties.find("Buttons"));
    EXPECT_EQ(properties.find("supportsICARawFileFormat")->integer(), 1);

    icd::ScannerObjectInfo none;
    EXPECT_EQ(_ICD_ScannerPeriodicTask(&none), icd::kICAParamErr);
    EXPECT_EQ(_ICD_ScannerPeriodicTask(&m_record), 0);
    // Two calls but one listen: the call on the empty record was turned away before it reached the
    // bridge.
    EXPECT_EQ(m_bridge.listens, 1);
}

TEST_F(CallbacksTest, SettingsFollowTheCapabilityKinds) {
    // An array of areas uses its second element; a unit switch ignores the rest of the call.
    velmora::PlistDictionary dict{
        {"userScanArea", velmora::PlistArray{velmora::PlistDictionary{{"selectedFunctionalUnitType", 0}},
                                             velmora::PlistDictionary{{"selectedFunctionalUnitType", 3},
                                                                      {"ICAP_XRESOLUTION", capability(600)}}}}};
    icd::ICD_ScannerSetParametersPB pb;
    pb.theDict = &dict;
    ASSERT_EQ(m_scanner->setSelectedFunctionalUnitParams(&pb), 0);
    EXPECT_EQ(m_scanner->selectedFunctionalUnit(), "3");
    // The resolution of 600 in the same dictionary is not taken, because that call only switches
    // the unit.
    EXPECT_EQ(m_scanner->xResolution(), 300);

    struct Case {
        const char* name;
        velmora::PlistDictionary area;
        double xres;
        uint32_t depth;
    };
    // The rows run in order on one scanner and each starts from what the last one left: 601 is no
    // member of the enumeration, so 600 stays, and the depth row still expects that 600.
    const Case cases[] = {
        {"EnumerationMember", {{"ICAP_XRESOLUTION", capability(600)}}, 600, 8},
        {"EnumerationNonMemberIgnored", {{"ICAP_XRESOLUTION", capability(601)}}, 600, 8},
        {"DepthChosen", {{"ICAP_BITDEPTH", capability(16)}}, 600, 16},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(set(c.area), 0);
        EXPECT_EQ(m_scanner->xResolution(), c.xres) << c.name;
        EXPECT_EQ(m_scanner->bitDepth(), c.depth) << c.name;
    }

    // A range takes values from min to max inclusive; others keep "current".
    ASSERT_EQ(set({{"ICAP_UNITS", velmora::PlistDictionary{{"type", "TWON_RANGE"}, {"min", 2}, {"max", 5}, {"current", 3}}}}), 0);
    // The order matters, as a rejected value leaves the previous one standing: after 5 is
    // accepted, 1 and 6 both read back as 5, and then 4 is taken.
    for (auto [given, expected] : {std::pair{2, 2}, {5, 5}, {1, 5}, {6, 5}, {4, 4}}) {
        ASSERT_EQ(set({{"ICAP_UNITS", capability(given)}}), 0);
        EXPECT_EQ(m_scanner->getValueForKey("ICAP_UNITS")->integer(), expected) << given;
    }

    // Orientations: 6 and 8 exchanged, others kept; without metadata they stay.
    ASSERT_EQ(set({{"oddPageOrientation", 6}, {"evenPageOrientation", 3}, {"metadata", velmora::PlistDictionary{}}}), 0);
    EXPECT_EQ(m_scanner->nOddPageOrientation, 8);
    EXPECT_EQ(m_scanner->nEvenPageOrientation, 3);
    // The metadata holds one orientation, and it is the converted odd-page value, 8, not the 3 of
    // the even pages.
    EXPECT_EQ(m_scanner->scannedImageMetadata().find("Orientation")->integer(), 8);
    ASSERT_EQ(set({{"oddPageOrientation", 1}}), 0);
    EXPECT_EQ(m_scanner->nOddPageOrientation, 8);

    // No "userScanArea": nothing changes; no dictionary: -1 for a set, -50 for a get.
    velmora::PlistDictionary empty;
    pb.theDict = &empty;
    EXPECT_EQ(m_scanner->setSelectedFunctionalUnitParams(&pb), 0);
    pb.theDict = nullptr;
    EXPECT_EQ(m_scanner->setSelectedFunctionalUnitParams(&pb), -1);
    EXPECT_EQ(m_scanner->getSelectedFunctionalUnitParams(&pb), icd::kICAParamErr);
    velmora::PlistDictionary out;
    // The getter writes into the caller's dictionary, so one has to be supplied even though it is
    // empty.
    pb.theDict = &out;
    EXPECT_EQ(m_scanner->getSelectedFunctionalUnitParams(&pb), 0);
    EXPECT_TRUE(out.find("device") && out.find("device")->find("ICAP_XRESOLUTION"));
}

TEST_F(CallbacksTest, FireWireScannerHasNoCapabilities) {
    icd::ScannerObjectInfo info;
    ASSERT_EQ(_ICD_ScannerOpenFWDevice(0x1122334455667788ull, "/fw", &info), 0);
    EXPECT_STREQ(info.name, "Unknown Scanner");
    EXPECT_EQ(scannerOf(&info)->xResolution(), 0);
    // The same identifier is refused while open. The refused call was given the record in use, and
    // the close below still succeeds, so that record keeps its scanner.
    EXPECT_EQ(_ICD_ScannerOpenFWDevice(0x1122334455667788ull, "/fw", &info), icd::kICAParamErr);
    EXPECT_EQ(_ICD_ScannerCloseDevice(&info), 0);
}

TEST_F(CallbacksTest, NetworkScannerResolvesItsServiceUntilAnAddressComes) {
    int tries = 0;
    // A copy of the whole service table, put back at the end because the replacement resolver
    // refers to this test's local variables.
    auto saved = moduleServices();
    // Removes the pause between attempts, so the retries run without delay.
    moduleServices().sleep = [](std::chrono::microseconds) {};
    moduleServices().resolveService = [&](const std::string& name, const std::string&, std::string& v4, std::string& v6) {
        ++tries;
        EXPECT_EQ(name, "Office");
        v4.clear();
        // The first two attempts yield no address and the third only an IPv6 one. That is enough
        // to stop, so either kind of address ends the retries and the IPv4 field stays empty.
        v6 = tries < 3 ? "" : "fe80::1";
    };
    velmora::PlistDictionary params{{icd::kICABonjourServiceNameKey, "Office"},
                                    {icd::kICABonjourServiceTypeKey, "_scanner._tcp."}};
    icd::ScannerObjectInfo info, twice;
    ASSERT_EQ(_ICD_ScannerOpenTCPIPDevice(&params, &info), 0);
    EXPECT_EQ(tries, 3);
    EXPECT_STREQ(scannerOf(&info)->ipAddress6(), "fe80::1");
    EXPECT_STREQ(scannerOf(&info)->ipAddress(), "");
    // Network scanners are keyed by their service: the same name and type cannot be opened into a
    // second record.
    EXPECT_EQ(_ICD_ScannerOpenTCPIPDevice(&params, &twice), icd::kICAParamErr);
    EXPECT_EQ(_ICD_ScannerCloseDevice(&info), 0);
    moduleServices() = saved;
}

} // namespace

namespace {

// The overview overlay over the bundle's sample picture, for an area the client would send.
TEST_F(CallbacksTest, OverviewOverlayIsTheInvertedSampleOnlyWhenTheInvertFeatureIsOn) {
    // Scale factors of one half: the client's resolution makes physical size / native
    // resolution x resolution twice the picture's pixels (8.5 in, 11.7 in; 1200 dpi native;
    // a sample of 170 x 234 pixels).
    velmora::PlistDictionary area{{"ICAP_XRESOLUTION", capability(12000)},
                                  {"ICAP_YRESOLUTION", capability(12000)},
                                  {"width", 40},
                                  {"height", 30},
                                  {"offsetX", 10},
                                  {"offsetY", 6}};
    // Sends the area message and returns the overlay's bytes, or nothing if no notification came
    // or it carried no data. The sink is emptied first, so a notification from an earlier call
    // cannot be mistaken for a new one.
    auto overlay = [&]() -> std::optional<velmora::PlistData> {
        m_sink.sent.clear();
        icd::ICD_ObjectSendMessagePB pb;
        pb.message.messageType = icd::fourCC("area");
        pb.message.dataPtr = &area;
        EXPECT_EQ(_ICD_ScannerSendMessage(&m_record, &pb, nullptr), 0);
        if (m_sink.sent.empty())
            return std::nullopt;
        EXPECT_EQ(m_sink.count("ScannerOverviewOverlayAvailable"), 1);
        auto* data = m_sink.sent.back().find(icd::kICANotificationDataKey);
        return data && data->data() ? std::optional(*data->data()) : std::nullopt;
    };
    auto invert = [&](int64_t value) {
        // The feature travels as an entry of the "vendor features" array. The helper below needs
        // its ModuleFixture:: prefix because the local dictionary named area hides it.
        velmora::PlistArray features{velmora::PlistDictionary{{"feature", "VF_Invert"}, {"value", value}}};
        ASSERT_EQ(set(ModuleFixture::area(100, 100, {{"vendor features", features}})), 0);
    };

    EXPECT_FALSE(overlay()) << "the bundle ships the feature off";
    invert(1);
    auto data = overlay();
    ASSERT_TRUE(data);
    // 40 x 30 pixels of three bytes each, 3600 in all, with no padding at the row ends.
    ASSERT_EQ(data->size(), 40u * 30 * 3);
    // Output pixel (x, y) shows picture pixel (10 / 0.5 + (x + 0.5) * 2, 6 / 0.5 + (y + 0.5) * 2),
    // each colour byte complemented.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen((stagedResources() + "test.tiff").c_str(), "r"),
                                                    TIFFClose);
    ASSERT_TRUE(tif);
    std::vector<uint8_t> picture(170 * 234 * 3);
    // Rows are read from top to bottom into one packed buffer, so that a pixel can be found as
    // (row x 170 + column) x 3.
    for (uint32_t r = 0; r < 234; ++r)
        ASSERT_EQ(TIFFReadScanline(tif.get(), picture.data() + r * 170 * 3, r), 1);
    // The first and last pixel catch a wrong offset or scale, and the third, inside the picture,
    // catches mixed-up rows and columns.
    for (auto [x, y] : {std::pair{0u, 0u}, {39u, 29u}, {17u, 4u}}) {
        // The formula above in whole numbers: 10 / 0.5 is 20 and 6 / 0.5 is 12, and the half-pixel
        // centre adds 1. Output (0, 0) thus reads picture pixel (21, 13), and (39, 29) reads (99,
        // 71).
        const uint32_t px = 20 + 2 * x + 1, py = 12 + 2 * y + 1;
        // The complement is computed as an int, so it is cut back to a byte before comparing: 0x10
        // becomes 0xEF rather than a negative number.
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ((*data)[(y * 40 + x) * 3 + c], uint8_t(~picture[(py * 170 + px) * 3 + c]))
                << x << "," << y << " " << c;
    }
    // Switching the feature off again must take effect on the next message, with no overlay left
    // over from before.
    invert(0);
    EXPECT_FALSE(overlay());
    invert(2);
    EXPECT_FALSE(overlay()) << "only the value 1 turns the overlay on";
}

} // namespace
