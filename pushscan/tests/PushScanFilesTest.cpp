// The packet's file choices, the run's file names and the data source's product name.
#include "pushscan/AppDelegate.h"
#include "pushscan/PushScanFiles.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace velmora::pushscan {
namespace {

// Builds a button packet in which only the format (byte 5) and compression (byte 9) vary. Resizing
// pads with zeros or cuts the tail: at size 11 both choice bytes are still present, so a refusal
// can only come from the length.
std::vector<uint8_t> packet(uint8_t format, uint8_t compression, size_t size = 12) {
    std::vector<uint8_t> p{0x48, 0x44, 3, 2, 1, format, 0, 0, 0, compression, 0, 0};
    p.resize(size, 0);
    return p;
}

TEST(PacketChoices, FormatByte) {
    struct Case {
        uint8_t byte;
        FileFormat format;
        const char* ext;
    };
    // Values 1 to 4 name a format; 0, 9 and 255 stand for the rest, which must fall back to BMP
    // rather than give no answer. Formats 1 and 4 share an extension but stay distinct formats.
    for (Case c : {Case{1, FileFormat::Tiff, "tiff"}, Case{2, FileFormat::Jpeg, "jpeg"},
                   Case{3, FileFormat::Pdf, "pdf"}, Case{4, FileFormat::MultiPageTiff, "tiff"},
                   Case{0, FileFormat::Bmp, "bmp"}, Case{9, FileFormat::Bmp, "bmp"},
                   Case{255, FileFormat::Bmp, "bmp"}}) {
        // The assertion ends the test before an empty optional is dereferenced. The byte is cast
        // to int because a uint8_t would print as a character.
        auto f = fileFormatFromPacket(packet(c.byte, 0));
        ASSERT_TRUE(f) << int(c.byte);
        EXPECT_EQ(*f, c.format) << int(c.byte);
        EXPECT_STREQ(extensionFor(*f), c.ext);
    }
    EXPECT_FALSE(fileFormatFromPacket(std::nullopt));
    EXPECT_FALSE(fileFormatFromPacket(packet(1, 0, 11))); // short packet: no format
    EXPECT_TRUE(fileFormatFromPacket(packet(1, 0, 20)));  // longer: its first 12 bytes count
}

TEST(PacketChoices, CompressionByte) {
    struct Case {
        std::optional<std::vector<uint8_t>> packet;
        int tiff;
        float jpeg;
    };
    // One byte drives both settings: choice 1 means tag 32773 for TIFF and quality 0.5 for JPEG. A
    // missing or short packet gives 0 for both, which no real choice yields, so callers can tell
    // the cases apart.
    const Case cases[] = {
        {packet(1, 0), 5, 0.4f},      {packet(1, 1), 32773, 0.5f}, {packet(1, 2), 1, 0.6f},
        // Beyond the device's three choices: its first choice, never an invalid tag.
        {packet(1, 3), 5, 0.4f},      {packet(1, 255), 5, 0.4f},
        {std::nullopt, 0, 0.0f},      {packet(1, 1, 11), 0, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tiffCompressionFromPacket(c.packet), c.tiff);
        EXPECT_FLOAT_EQ(jpegQualityFromPacket(c.packet), c.jpeg);
    }
    EXPECT_EQ(tiffCompression(32773), imageio::TiffCompression::PackBits);
    EXPECT_EQ(tiffCompression(1), imageio::TiffCompression::None);
    EXPECT_EQ(tiffCompression(5), imageio::TiffCompression::Lzw);
}

TEST(RunNames, BaseNameAndFreeNumbers) {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 must come out as "26" and "03",
    // each field padded to two digits.
    std::tm date{};
    date.tm_year = 126; // 2026
    date.tm_mon = 2;    // March
    date.tm_mday = 5;
    date.tm_hour = 9;
    date.tm_min = 7;
    date.tm_sec = 2;
    EXPECT_EQ(baseNameFor(date), "img-260305090702");

    velmora::testing::TempDir dir;
    const auto base = dir / "img-260305090702";
    // In an empty folder a TIFF is numbered from the start, while a PDF takes the bare name and
    // gets a number only once that name is taken.
    EXPECT_EQ(nextFreePath(base, "tiff"), dir / "img-260305090702-001.tiff");
    EXPECT_EQ(nextFreePath(base, "pdf"), dir / "img-260305090702.pdf");
    dir.write("img-260305090702.pdf", "x");
    EXPECT_EQ(nextFreePath(base, "pdf"), dir / "img-260305090702-001.pdf");
    dir.write("img-260305090702-001.tiff", "x");
    dir.write("img-260305090702-002.tiff", "x");
    EXPECT_EQ(nextFreePath(base, "tiff"), dir / "img-260305090702-003.tiff");
    // A dangling link takes its name too.
    std::filesystem::create_symlink(dir / "nowhere", dir / "img-260305090702-003.tiff");
    // An existence check that follows links would report this one as absent and offer 003 again.
    EXPECT_EQ(nextFreePath(base, "tiff"), dir / "img-260305090702-004.tiff");
    // With 001 to 003 already taken, this fills the rest up to 998. Number 999 stays unused, yet
    // no path may be offered, so 998 is the last number.
    for (int n = 4; n <= 998; ++n) {
        char name[40];
        std::snprintf(name, sizeof name, "img-260305090702-%03d.tiff", n);
        dir.write(name, "");
    }
    EXPECT_FALSE(nextFreePath(base, "tiff"));
}

TEST(ProductName, ReadFromTheDataSourceBundleThatHoldsTheAgent) {
    velmora::testing::TempDir dir;
    const auto ds = dir / "kwscn2btwn.ds";
    const auto agent = ds / "Contents" / "Resources" / "Kestrel Scan Desk-Qform.app";
    std::filesystem::create_directories(agent / "Contents");
    EXPECT_EQ(AppDelegate::getDSProductName(agent), ""); // no Info.plist yet
    // Only "info.plist" in lower case: not the bundle's file.
    dir.write("kwscn2btwn.ds/Contents/info.plist",
              "<plist><dict><key>Product Name</key><string>Wrong</string></dict></plist>");
    // The answer would be "Wrong" if the lookup ignored case.
    EXPECT_EQ(AppDelegate::getDSProductName(agent), "");
    dir.write("kwscn2btwn.ds/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Product Name</key>"
              "<string>KW Corvano K305 fw</string></dict></plist>");
    EXPECT_EQ(AppDelegate::getDSProductName(agent), "KW Corvano K305 fw");
    // An agent outside a data source bundle has no product name.
    EXPECT_EQ(AppDelegate::getDSProductName(dir / "Elsewhere.app"), "");
    dir.write("other.ds/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Name</key>"
              "<string>x</string></dict></plist>");
    // A readable plist without the "Product Name" key gives an empty name; "Name" is no
    // substitute.
    EXPECT_EQ(AppDelegate::getDSProductName(dir / "other.ds/Contents/Resources/Kestrel Scan Desk-Qform.app"), "");
}

} // namespace
} // namespace velmora::pushscan
