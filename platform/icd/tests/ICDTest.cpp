// The framework stand-in: message framing, the band helpers, colour spaces, file types, the
// host's options and the host following the USB bus.
#include "icd/ICD.h"
#include "icd/ICDFramework.h"
#include "icd/ICDHost.h"
#include "icd/ICDWire.h"

#include <testsupport/TempDir.h>
#include <usb/FakeBackend.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::icd;

namespace {

// A connected pair of local stream sockets for one test. If socketpair fails, both ends stay -1
// and the destructor closes nothing, so a descriptor is closed only if it was really opened.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0)
            a = fds[0], b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

TEST(ICDWire, AttachmentTravelsBesideTheDictionary) {
    SocketPair s;
    PlistData bytes(300000, 0xab);
    // The write runs on its own thread because 300000 bytes can be more than the socket buffers
    // take: on a single thread the write could block forever, with nobody reading the other end.
    std::thread writer([&] { EXPECT_TRUE(writeMessage(s.a, {{"notification", PlistDictionary{}}}, bytes)); });
    PlistData got;
    auto message = readMessage(s.b, 5000, nullptr, &got);
    // The join comes before the first ASSERT, which returns from the test when it fails:
    // destroying a thread that is still joinable would end the whole program.
    writer.join();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->find("notification"));
    EXPECT_EQ(got, bytes);
}

TEST(ICDWire, MessagesRoundTripWithBinaryPayloads) {
    SocketPair s;
    PlistData band(600000);
    // The product is cut to 8 bits, so index 37 gives 259 and stores 3. As 7 is odd, the pattern
    // runs through all 256 byte values, zero included, before it repeats, and a payload handled as
    // text would not come back equal.
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = uint8_t(i * 7);
    PlistDictionary message{{"op", "start"}, {"object", 257}, {"data", band}};
    std::thread writer([&] { EXPECT_TRUE(writeMessage(s.a, message)); });
    auto got = readMessage(s.b, 5000);
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, message);
}

TEST(ICDWire, MalformedFramesAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        // An empty reason means that the read must fail but its wording is left open.
        const char* why;
    };
    // Each frame opens with two 32-bit lengths, high byte first: the dictionary's, then the
    // attachment's. NotAPlist announces 5 and 0 and sends five bytes; Truncated announces 64 and
    // sends two. The explicit string sizes are needed because the bytes hold zeros, at which a
    // plain literal would be cut off.
    const Case cases[] = {
        {"ZeroLength", std::string("\0\0\0\0\0\0\0\0", 8), "message length out of range"},
        {"OverLimit", std::string("\x7f\xff\xff\xff\0\0\0\0", 8), "message length out of range"},
        {"AttachmentOverLimit", std::string("\0\0\0\x05\x7f\xff\xff\xff", 8), "message length out of range"},
        {"NotAPlist", std::string("\0\0\0\x05\0\0\0\0hello", 13), ""},
        {"Truncated", std::string("\0\0\0\x40\0\0\0\0xx", 10), "connection closed"},
    };
    for (const auto& c : cases) {
        SocketPair s;
        // At most 13 bytes go in before anyone reads, so no writer thread is needed here. Shutting
        // the sending side afterwards lets the reader meet the end of the stream instead of
        // waiting for the rest of a short frame.
        ASSERT_EQ(::write(s.a, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        ::shutdown(s.a, SHUT_WR);
        std::string error;
        EXPECT_FALSE(readMessage(s.b, 2000, &error)) << c.name;
        if (*c.why) {
            EXPECT_EQ(error, c.why) << c.name;
        }
    }
}

TEST(ICDBands, BandHelperLeavesEveryFieldAndTheBytes) {
    PlistDictionary n;
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // The numbers agree with each other: 2 pixels of 24 bits make a 6-byte row, and the band is
    // one such row, row 51 of 100, so the buffer holds 6 bytes.
    ASSERT_EQ(ICDAddBandInfoToNotificationDictionary(&n, 2, 100, 24, 8, 3, 0, 2, 6, 51, 1, 6, bytes), 0);
    auto band = bandInfo(n);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->width, 2u);
    EXPECT_EQ(band->height, 100u);
    EXPECT_EQ(band->bitsPerPixel, 24u);
    EXPECT_EQ(band->numComponents, 3u);
    EXPECT_EQ(band->pixelDataType, 2u);
    EXPECT_EQ(band->dataStartRow, 51u);
    EXPECT_EQ(band->dataNumberOfRows, 1u);
    ASSERT_TRUE(band->data);
    EXPECT_EQ(*band->data, PlistData(bytes, bytes + 6));

    // Without a buffer (no-data delivery) the band carries its place but no bytes.
    PlistDictionary empty;
    ASSERT_EQ(ICDAddImageInfoToNotificationDictionary(&empty, 2, 100, 6, 0, 51, 0, nullptr), 0);
    ASSERT_TRUE(bandInfo(empty));
    EXPECT_EQ(bandInfo(empty)->data, nullptr);
    EXPECT_EQ(ICDAddImageInfoToNotificationDictionary(nullptr, 1, 1, 1, 0, 1, 0, nullptr), kICAParamErr);
}

TEST(ICDColorSpaces, ModelFollowsTheSamples) {
    ICDColorSpaceRef cs;
    ASSERT_EQ(ICDCreateColorSpace(8, 1, 7, "mode", nullptr, "/tmp/x", &cs), 0);
    EXPECT_EQ(cs->model, ICDColorSpace::Monochrome);
    ASSERT_EQ(ICDCreateColorSpace(24, 3, 7, "", nullptr, nullptr, &cs), 0);
    EXPECT_EQ(cs->model, ICDColorSpace::RGB);
    ASSERT_EQ(ICDCreateColorSpace(32, 4, 7, "", nullptr, nullptr, &cs), 0);
    EXPECT_EQ(cs->model, ICDColorSpace::CMYK);
    // The reference still holds the CMYK space from the call before, so the check after this one
    // shows that a refused call also clears it.
    EXPECT_EQ(ICDCreateColorSpace(16, 2, 7, "", nullptr, nullptr, &cs), kICAParamErr);
    EXPECT_FALSE(cs);
}

TEST(ICDTypes, ExtensionsAndTypes) {
    EXPECT_EQ(preferredExtensionForType(kUTTypeTIFF), "tiff");
    EXPECT_EQ(preferredExtensionForType(kUTTypePNG), "png");
    EXPECT_EQ(preferredExtensionForType("public.unknown"), "");
    // The lookup ignores case and takes the short form too, though the preferred extension for the
    // same type is "tiff". An unknown name gives an empty string in either direction.
    EXPECT_EQ(typeForExtension("TIF"), kUTTypeTIFF);
    EXPECT_EQ(typeForExtension("raw"), kICUTTypeRaw);
    EXPECT_EQ(preferredExtensionForType(kUTTypeBMP), "bmp");
    EXPECT_EQ(preferredExtensionForType(kUTTypePDF), "pdf");
    EXPECT_EQ(typeForExtension("JPG"), kUTTypeJPEG);
    EXPECT_EQ(typeForExtension("bmp"), kUTTypeBMP);
    EXPECT_EQ(typeForExtension("gif"), kUTTypeGIF);
    EXPECT_EQ(typeForExtension("xyz"), "");
}

TEST(ICDHostOptions, ParsedAndMalformed) {
    const char* argv[] = {"module", "-d", "x", "--usb=0x01230000", "--usb=5", "--network=Office,_scanner._tcp.",
                          "--no-usb-search", "--periodic=0", "--socket=/run/s.sock"};
    auto o = parseHostOptions(9, const_cast<char**>(argv));
    ASSERT_TRUE(o);
    // Repeated options add up in the order given, and both hexadecimal and decimal locations are
    // read.
    EXPECT_EQ(o->usbLocations, (std::vector<uint32_t>{0x01230000, 5}));
    ASSERT_EQ(o->networkDevices.size(), 1u);
    EXPECT_EQ(o->networkDevices[0].first, "Office");
    EXPECT_FALSE(o->searchUsb);
    EXPECT_EQ(o->periodicSeconds, 0);
    EXPECT_EQ(o->socketPath, "/run/s.sock");

    // In turn: no value, a value of 33 bits that does not fit a 32-bit location, digits followed
    // by other text, an empty network device, and a negative period, where 0 was accepted above.
    // Each has to leave a reason as well as fail.
    for (const char* bad : {"--usb=", "--usb=0x1ffffffff", "--usb=12abc", "--network=", "--periodic=-1"}) {
        const char* args[] = {"module", bad};
        std::string error;
        EXPECT_FALSE(parseHostOptions(2, const_cast<char**>(args), &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace

namespace {

// What the host asked of the module, from the host's thread.
std::mutex g_callsMutex;
// Guarded by g_callsMutex: the host's thread appends while the test's thread reads.
std::vector<std::string> g_calls;

void record(const std::string& call) {
    std::scoped_lock lock(g_callsMutex);
    g_calls.push_back(call);
}

// Hands out a copy made under the lock, so the caller can compare it while the host goes on
// recording.
std::vector<std::string> calls() {
    std::scoped_lock lock(g_callsMutex);
    return g_calls;
}

// Polls until at least `count` calls are recorded or ten seconds have passed. The count is read
// afresh for the answer, so a call that lands right at the deadline still counts.
bool waitForCalls(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls().size() >= count;
}

usb::FakeDevice deviceAt(uint8_t port, uint16_t product) {
    usb::FakeDevice d;
    d.info.bus = 1;
    d.info.ports = {port};
    d.info.vendorId = 0x1234;
    d.info.productId = product;
    return d;
}

TEST(ICDHost, FollowsMatchingUsbDevicesThatArriveAndLeave) {
    velmora::testing::TempDir dir;
    const auto saved = gICDScannerCallbackFunctions;
    gICDScannerCallbackFunctions = {};
    gICDScannerCallbackFunctions.scannerOpenUSBDevice = [](uint32_t location, ScannerObjectInfo*) {
        char text[32];
        std::snprintf(text, sizeof text, "open %08x", location);
        record(text);
        return kICANoErr;
    };
    gICDScannerCallbackFunctions.scannerCloseDevice = [](ScannerObjectInfo* info) {
        char text[32];
        // The open callback leaves its object info alone, yet the close is expected to name the
        // same location, so the host's side has to have set uniqueID to it.
        std::snprintf(text, sizeof text, "close %08x", info->uniqueID);
        record(text);
        return kICANoErr;
    };
    {
        // The list is global and outlives one run of the test, so leftovers from a repeated run
        // would upset the counts below.
        std::scoped_lock lock(g_callsMutex);
        g_calls.clear();
    }

    auto bus = std::make_shared<usb::FakeBackend>();
    bus->add(deviceAt(2, 0x5678)); // there at start
    std::atomic<bool> stop{false};
    HostOptions options;
    options.socketPath = dir / "host.sock";
    options.periodicSeconds = 0;
    options.usbBackend = bus;
    options.usbIds = {{0x1234, 0x5678}};
    options.stop = &stop;
    // Starts at a value other than the expected 0. The host's thread writes it and the test reads
    // it only after the join.
    int result = -1;
    std::thread host([&] { result = runModuleHost(options); });

    ASSERT_TRUE(waitForCalls(1));
    bus->add(deviceAt(4, 0x9999));            // not the module's
    // Added after the foreign device, so a wrong open for that one, on port 4, would show up in
    // the final list.
    auto arrived = bus->add(deviceAt(3, 0x5678));
    EXPECT_TRUE(waitForCalls(2));
    bus->remove(arrived);
    EXPECT_TRUE(waitForCalls(3));
    stop = true;
    host.join();
    EXPECT_EQ(result, 0);
    // Bus 1 and port 3 give 01300000: the bus in the top byte, the port in the next hex digit. The
    // device on port 2 was never unplugged, so its close comes from the host shutting down.
    EXPECT_EQ(calls(), (std::vector<std::string>{"open 01200000", "open 01300000", "close 01300000",
                                                 "close 01200000"}));
    EXPECT_EQ(bus->watches(), 0) << "the host stops watching when it ends";
    gICDScannerCallbackFunctions = saved;
}

} // namespace
