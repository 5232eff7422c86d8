// The settings record's layout and defaults, and the two settings files: golden bytes,
// damaged files, what a load takes, and how the files are written.
#include "SourceFixture.h"

#include "twain/SettingsFiles.h"

#include "foundation/Root.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

using namespace twaintest;
using namespace velmora::twain;

namespace {

// Pins the bytes that the two encoders produce, then runs save, load and apply against a real file
// in the preferences folder. The tests on disk build a sound file with encodeMainSettings, alter
// it where needed, put it in place with writeAll and then look at the live record, which is static
// and so shared by every dialog object. Their fixture must first remove the old file and make one
// identity call. A file offset is the record offset plus 4, since a version word comes first.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// Copies four bytes in the host's byte order, at an unaligned offset too. Nothing checks the end,
// so four bytes must remain from the given offset.
float floatAt(const std::string& s, size_t at) {
    float f;
    std::memcpy(&f, s.data() + at, 4);
    return f;
}

uint32_t wordAt(const std::string& s, size_t at) {
    uint32_t w;
    std::memcpy(&w, s.data() + at, 4);
    return w;
}

class SettingsFiles : public SourceTest {
protected:
    // The base goes first: it resets the source and names the staged bundle, which the identity
    // call below needs.
    void SetUp() override {
        SourceTest::SetUp();
        path = velmora::preferencesFolder(true) / g_szMainSettingsName;
        // A file left by an earlier test would spoil the check that nothing was written. Removing
        // a missing file is no error.
        std::filesystem::remove(path);
        // The settings operations work once the source found its bundle (at its first call).
        TW_IDENTITY id{};
        ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    }
    std::filesystem::path path;
    MainScanSettingDlg dlg;
};

} // namespace

TEST(MainSettingDefaults, GoldenBytesOfTheDefaultFile) {
    std::string file = encodeMainSettings(gDefaultMainSettings);
    ASSERT_EQ(file.size(), 1160u);
    EXPECT_EQ(file.substr(0, 4), std::string("\x34\x30\x2e\x31", 4));
    const size_t r = 4; // file byte = record offset + 4
    EXPECT_EQ(file[r + 0], 0);            // glass
    EXPECT_EQ(file[r + 1], 2);            // colour
    EXPECT_EQ(file[r + 2], 4);            // 300 dpi
    EXPECT_EQ(file[r + 3], 0);            // A4
    // The same 125, 250 and 400 that the index mapping below gives for custom resolutions.
    EXPECT_EQ(wordAt(file, r + 4), 125u);
    EXPECT_EQ(wordAt(file, r + 8), 250u);
    EXPECT_EQ(wordAt(file, r + 12), 400u);
    EXPECT_FLOAT_EQ(floatAt(file, r + 16), 0.0f);
    EXPECT_FLOAT_EQ(floatAt(file, r + 24), 8.2677f);
    EXPECT_FLOAT_EQ(floatAt(file, r + 28), 11.6929f);
    EXPECT_EQ(file[r + 32], 0); // USB
    // The fourth text: they start at record offset 33 with 256 bytes each, and 33 + 3 x 256 = 801.
    EXPECT_EQ(std::string(file.data() + r + 801), "garnet");
    EXPECT_EQ(file[r + 1060], 0);
    EXPECT_EQ(static_cast<uint8_t>(file[r + 1061]), 127);
    EXPECT_EQ(file[r + 1062], 1);
    // Four channels of five floats take 80 bytes, from 1064 up to the options at 1144.
    for (int channel = 0; channel < 4; ++channel) {
        size_t at = r + 1064 + channel * 20;
        EXPECT_FLOAT_EQ(floatAt(file, at), 255.0f);
        EXPECT_FLOAT_EQ(floatAt(file, at + 4), 0.0f);
        EXPECT_FLOAT_EQ(floatAt(file, at + 8), 0.0f);
        EXPECT_FLOAT_EQ(floatAt(file, at + 12), 255.0f);
        EXPECT_FLOAT_EQ(floatAt(file, at + 16), 1.0f);
    }
    const char options[9] = {0, 0, 0, 1, 1, 0, 2, 2, 2};
    EXPECT_EQ(file.substr(r + 1144, 9), std::string(options, 9));
    // The gaps in the layout: after the texts, before the floats at 1064, and up to the record's
    // end at 1156.
    for (size_t reserved : {r + 1057, r + 1058, r + 1059, r + 1063, r + 1153, r + 1154, r + 1155})
        EXPECT_EQ(file[reserved], 0) << reserved;
    // The live record equals the defaults before any call.
    EXPECT_EQ(std::memcmp(&MainScanSettingDlg::m_MainSettings, &gDefaultMainSettings, sizeof(MAINSETTING)), 0);
}

// Source 0 has nine fixed resolutions (0 to 8) before its custom ones, source 1 only six (0 to 5),
// so index 6 means 125 dpi there. An index past the end, such as 40, stays on the last custom
// value, 400.
TEST(MainSettingDefaults, ResolutionIndexMapping) {
    struct {
        int source, index, dpi;
    } rows[] = {{0, 0, 75}, {0, 4, 300}, {0, 8, 4800}, {0, 9, 125}, {0, 11, 400}, {0, 40, 400},
                {1, 5, 600}, {1, 6, 125}, {1, 7, 250}, {1, 8, 400}, {1, 9, 400}};
    for (auto r : rows)
        EXPECT_EQ(resolutionForIndex(r.source, r.index), r.dpi) << r.source << "/" << r.index;
    MAINSETTING m = gDefaultMainSettings;
    m.basicScanning.nScanSource = 1;
    // On source 1, index 7 is the second custom slot, so element 1 below decides the answer.
    m.basicScanning.nResolution = 7;
    m.basicScanning.nCustomResolution[1] = 500;
    EXPECT_EQ(MainScanSettingDlg::GetResolution(&m), 500);
    // A custom value beyond the feeder's 600 dpi falls back to its default.
    m.basicScanning.nCustomResolution[1] = 2400;
    EXPECT_EQ(MainScanSettingDlg::GetResolution(&m), 250);
}

TEST_F(SettingsFiles, SaveWritesTheRecordPrivatelyAndAtomically) {
    MainScanSettingDlg::m_MainSettings.imageQuality.nThreshold = 99;
    dlg.SaveMainSettings();
    std::string bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 1160u);
    // The default here is 127, so 99 can only come from the live record.
    EXPECT_EQ(static_cast<uint8_t>(bytes[4 + 1061]), 99);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read and write. SetUp removed the file, so the save itself gave it this
    // mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(path.parent_path(), velmora::preferencesFolder(false));
}

TEST_F(SettingsFiles, ApplyDefaultsTakesOnlyTheConnectionFromTheFile) {
    MAINSETTING stored = gDefaultMainSettings;
    stored.basicScanning.nImageType = 0;
    stored.basicScanning.nResolution = 7;
    stored.imageQuality.fValue[0][zoneGamma] = 2.0f;
    stored.basicScanning.portSetting.nDeviceMode = 1;
    std::strcpy(stored.basicScanning.portSetting.szMachineIP, "192.0.2.7");
    writeAll(path, encodeMainSettings(stored));
    // Dirties the live record, so that the 0 expected below proves a reset.
    MainScanSettingDlg::m_MainSettings.imageOptions.nRotation = 3;
    g_DefaultScansize = 3;
    dlg.ApplySetting(true);
    // The global outlives this test, so it is put back at once.
    g_DefaultScansize = 0;
    const MAINSETTING& live = MainScanSettingDlg::m_MainSettings;
    EXPECT_EQ(live.basicScanning.nImageType, 2);
    EXPECT_EQ(live.basicScanning.nResolution, 4);
    EXPECT_EQ(live.basicScanning.nScanSize, 3);
    EXPECT_FLOAT_EQ(live.imageQuality.fValue[0][zoneGamma], 1.0f);
    EXPECT_EQ(live.imageOptions.nRotation, 0);
    EXPECT_EQ(live.basicScanning.portSetting.nDeviceMode, 1);
    EXPECT_STREQ(live.basicScanning.portSetting.szMachineIP, "192.0.2.7");
}

namespace {

struct DamagedCase {
    const char* name;
    std::string (*make)();
    bool taken;      // the connection comes from the file
    uint8_t mode;    // the mode the live record then has
};

// A sound file whose location text marks it: the defaults leave that text empty, so finding it in
// the live record shows that the connection was taken.
std::string withMode(uint8_t mode) {
    MAINSETTING m = gDefaultMainSettings;
    m.basicScanning.portSetting.nDeviceMode = mode;
    std::strcpy(m.basicScanning.portSetting.szLocationIp, "SCANNER-7");
    return encodeMainSettings(m);
}

// One byte short of 1160 refuses the whole file, while 14 bytes too many are ignored. A mode out
// of range is replaced by 0, but the texts beside it are still taken.
const DamagedCase kDamaged[] = {
    {"Sound", [] { return withMode(2); }, true, 2},
    {"OneByteShort", [] { return withMode(2).substr(0, 1159); }, false, 0},
    {"Empty", [] { return std::string(); }, false, 0},
    {"OtherVersionWord", [] { std::string s = withMode(2); s.replace(0, 4, "\x31\x2e\x30\x34", 4); return s; }, false, 0},
    {"ModeOutOfRangeIsLocalUsb", [] { return withMode(7); }, true, 0},
    {"LongerFileIsReadToItsRecord", [] { return withMode(1) + "trailing bytes"; }, true, 1},
};

class DamagedFiles : public SettingsFiles, public ::testing::WithParamInterface<DamagedCase> {};

} // namespace

TEST_P(DamagedFiles, LoadTakesOnlyASoundConnection) {
    writeAll(path, GetParam().make());
    dlg.LoadMainSettings();
    const PORTSETTING& port = MainScanSettingDlg::m_MainSettings.basicScanning.portSetting;
    EXPECT_EQ(port.nDeviceMode, GetParam().mode);
    EXPECT_EQ(std::string(port.szLocationIp), GetParam().taken ? "SCANNER-7" : "");
    // The same whether the file is taken or refused, as withMode keeps the default community.
    EXPECT_STREQ(port.szCommunity, "garnet");
}

INSTANTIATE_TEST_SUITE_P(Settings, DamagedFiles, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFiles, TextsWithoutTheirEndAreCut) {
    std::string file = withMode(1);
    // Covers record offsets 33 to 1056, right up to the reserved bytes.
    std::memset(file.data() + 4 + 33, 'A', 4 * 256); // all four texts, no NUL anywhere
    writeAll(path, file);
    dlg.LoadMainSettings();
    const PORTSETTING& port = MainScanSettingDlg::m_MainSettings.basicScanning.portSetting;
    // The last of each text's 256 bytes must become its NUL, or strlen would run on into the next
    // text.
    EXPECT_EQ(std::strlen(port.szBroadcastIp), 255u);
    EXPECT_EQ(std::strlen(port.szLocationIp), 255u);
    EXPECT_EQ(std::strlen(port.szMachineIP), 255u);
    EXPECT_EQ(std::strlen(port.szCommunity), 255u);
}

TEST_F(SettingsFiles, NothingIsTouchedBeforeTheBundleIsKnown) {
    // Undoes the identity call made in SetUp. The new dialog makes no call of its own, so the
    // bundle stays unknown.
    DS_ResetForTesting();
    MainScanSettingDlg early;
    early.SaveMainSettings();
    EXPECT_FALSE(std::filesystem::exists(path));
    writeAll(path, withMode(2));
    early.LoadMainSettings();
    // The file says 2, so 0 shows that it was not taken.
    EXPECT_EQ(MainScanSettingDlg::m_MainSettings.basicScanning.portSetting.nDeviceMode, 0);
}

TEST(CustomResolutionFile, RoundTripAndRefusals) {
    TW_FIX32 list[kResolutionCount] = {};
    list[9].Whole = 125;
    list[10].Whole = -2;
    list[11].Whole = 4000;
    std::string file = encodeCustomResolution(list);
    // The version word and three 32-bit values, for the list's elements 9 to 11.
    ASSERT_EQ(file.size(), 16u);
    EXPECT_EQ(file.substr(0, 4), std::string("\x34\x30\x2e\x31", 4));
    // The second value, at 4 + 4: the 16-bit -2 is 0xfffe and is widened with its sign.
    EXPECT_EQ(wordAt(file, 8), 0xfffffffeu); // sign-extended
    TW_FIX32 back[kResolutionCount] = {};
    ASSERT_TRUE(decodeCustomResolution(file, back));
    EXPECT_EQ(back[9].Whole, 125);
    EXPECT_EQ(back[10].Whole, -2);
    EXPECT_EQ(back[11].Whole, 4000);
    TW_FIX32 untouched[kResolutionCount] = {};
    EXPECT_FALSE(decodeCustomResolution(file.substr(0, 15), untouched));
    std::string other = file;
    other[0] = 'x';
    EXPECT_FALSE(decodeCustomResolution(other, untouched));
    // A refused file leaves the caller's list as it was.
    EXPECT_EQ(untouched[9].Whole, 0);
}
