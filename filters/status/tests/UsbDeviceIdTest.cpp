// USB device IDs from a made-up kernel device tree: choice among printers and completion.
#include "printstatus/StatusQuery.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace velmora::printstatus;
namespace fs = std::filesystem;

namespace {

// A folder shaped like /sys with printers added one by one.
class FakeSysfs : public ::testing::Test {
protected:
    // Creates class/usbmisc even before a printer is added, so NoPrinterGivesNothing looks at an
    // empty class folder and not at a missing one.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char templ[] = "/tmp/velmora-sysfs-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        m_root = templ;
        fs::create_directories(m_root / "class" / "usbmisc");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // For lp 2 this makes devices/usb1/1-2 with the descriptor strings and, inside it, the
    // interface folder 1-2:1.0 with ieee1284_id. class/usbmisc/lp2/device links to the interface
    // folder, so the strings lie one level above the link's target.
    void addPrinter(int lp, const std::string& id, const std::string& manufacturer,
                    const std::string& product, const std::string& serial) {
        const fs::path device = m_root / "devices" / "usb1" / ("1-" + std::to_string(lp));
        const fs::path iface = device / ("1-" + std::to_string(lp) + ":1.0");
        fs::create_directories(iface);
        write(iface / "ieee1284_id", id + "\n");
        write(device / "manufacturer", manufacturer + "\n");
        write(device / "product", product + "\n");
        // An empty serial leaves the file out altogether instead of writing a blank line.
        if (!serial.empty())
            write(device / "serial", serial + "\n");
        const fs::path lpDir = m_root / "class" / "usbmisc" / ("lp" + std::to_string(lp));
        fs::create_directories(lpDir);
        fs::create_directory_symlink(iface, lpDir / "device");
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    std::string probe(const UsbUri* wanted = nullptr) {
        // One byte goes to the closing NUL, which is where the 1023 in LongIdIsCutTo1023Bytes
        // comes from.
        char id[1024];
        UsbProbeOptions options;
        options.sysfsRoot = m_root;
        options.useLibusb = false;
        return list_devices(id, sizeof id, wanted, options) ? std::string(id) : std::string("(none)");
    }
    fs::path m_root;
};

TEST_F(FakeSysfs, NoPrinterGivesNothing) {
    EXPECT_EQ(probe(), "(none)");
}

TEST_F(FakeSysfs, LastPrinterVisitedUnlessTheUriNamesOne) {
    addPrinter(2, "MFG:V;MDL:A;SN:111;", "V", "A", "111");
    addPrinter(10, "MFG:V;MDL:B;SN:222;", "V", "B", "222");
    // Sorted as text, lp10 would come before lp2 and the last printer would be A; the expected B
    // needs the numbers compared as numbers.
    EXPECT_EQ(probe(), "MFG:V;MDL:B;SN:222;") << "lp10 comes after lp2";
    UsbUri wanted;
    wanted.serial = "111";
    EXPECT_EQ(probe(&wanted), "MFG:V;MDL:A;SN:111;");
    wanted.serial = "999";
    EXPECT_EQ(probe(&wanted), "MFG:V;MDL:B;SN:222;") << "no match: the last one";
}

TEST_F(FakeSysfs, MissingKeysComeFromTheDescriptor) {
    addPrinter(0, "CMD:HBPL;STS:AAAA;", "Velmora", "Corvano K305", "S9");
    // The three missing keys go in front, in the order MFG, MDL, SERN, and the device's own text
    // follows unchanged. The newline that addPrinter puts after each value must not show up in the
    // result.
    EXPECT_EQ(probe(), "MFG:Velmora;MDL:Corvano K305;SERN:S9;CMD:HBPL;STS:AAAA;");
}

TEST_F(FakeSysfs, LongIdIsCutTo1023Bytes) {
    // The id is 17 + 3000 = 3017 bytes long, well past the buffer in probe.
    addPrinter(0, "MFG:V;MDL:M;SN:1;" + std::string(3000, 'x'), "V", "M", "1");
    EXPECT_EQ(probe().size(), 1023u);
}

struct CompleteCase {
    const char* name;
    std::string id;
    // Filled in the order manufacturer, product, serial, as EmptyId shows: X, Y, Z become MFG,
    // MDL, SERN. A value may be nullopt, and then its key is not added.
    UsbDescriptorStrings strings;
    std::string expected;
};

class CompleteId : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteId, AddsOnlyWhatIsMissing) {
    EXPECT_EQ(completeDeviceId(GetParam().id, GetParam().strings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ids, CompleteId,
    ::testing::Values(
        CompleteCase{"AllPresentUnchanged", "MFG:V;MDL:M;SN:1;", {"X", "Y", "Z"}, "MFG:V;MDL:M;SN:1;"},
        CompleteCase{"LongKeysCount", " manufacturer:V; MODEL:M ;SERN:1", {"X", "Y", "Z"},
                     " manufacturer:V; MODEL:M ;SERN:1"},
        CompleteCase{"SerialMissingButNotNamed", "MFG:V;MDL:M;", {"X", "Y", std::nullopt}, "MFG:V;MDL:M;"},
        CompleteCase{"OnlyModelMissing", "MFG:V;SN:1;", {"X", "Y", "Z"}, "MDL:Y;MFG:V;SN:1;"},
        CompleteCase{"EmptyId", "", {"X", "Y", "Z"}, "MFG:X;MDL:Y;SERN:Z;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyValueForKey, TrimsAndIgnoresCase) {
    EXPECT_EQ(copy_value_for_key("MFG:V; mdl: Corvano ;", {"MDL:", "MODEL:"}), "Corvano");
    // The order of the parts in the id decides, not the order of the keys: MODEL: is second in the
    // list but first in the id, so K wins over L.
    EXPECT_EQ(copy_value_for_key("MODEL:K;MDL:L", {"MDL:", "MODEL:"}), "K") << "first part that matches";
    EXPECT_FALSE(copy_value_for_key("XMDL:K;", {"MDL:"})) << "a part must begin with the key";
    EXPECT_FALSE(copy_value_for_key("", {"MDL:"}));
}

} // namespace
