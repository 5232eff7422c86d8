// Favourites (the file, its checks, the name order, the dialog) and the port settings dialog
// (the choice it writes, its list and its text limits).
#include "SettingsWindowFixture.h"

#include "twainui/FavoriteDlg.h"
#include "twainui/PortSettingDlg.h"

#include "hitoolbox/Alerts.h"

#include "foundation/Root.h"
#include "twaindsm/Fix32.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace twainui;
using twainui::test::SettingsWindowFixture;
using namespace velmora::hitoolbox;

namespace {

// Starts from gDefaultMainSettings, so a test changes only the fields it is about and the rest
// stays a record that decodeFavorites keeps. The resolution is a list index, not a number of dots
// per inch.
Favorite named(const std::string& name, uint8_t resolution = 4) {
    Favorite f{name, gDefaultMainSettings};
    f.settings.basicScanning.nResolution = resolution;
    return f;
}

// Pins the layout on disk. Five bytes of head (four fixed bytes and the count) come first, then
// 1411 bytes for each favourite: a name field of 255 bytes and the raw MAINSETTING. So the first
// record begins at 5 + 255 = 260 and the second at 260 + 1411 = 1671, which puts its nResolution
// at 1673. A change in the size or field order of MAINSETTING breaks this test, as it would break
// files already saved.
TEST(FavoriteFile, GoldenBytesOfThreeFavourites) {
    std::vector<Favorite> three = {named("Alpha"), named("Beta", 2), named("Gamma")};
    std::string file = encodeFavorites(three);
    ASSERT_EQ(file.size(), 4238u); // 5 + 3 x 1411
    EXPECT_EQ(file.substr(0, 4), std::string("\x34\x30\x2E\x31", 4));
    EXPECT_EQ(uint8_t(file[4]), 3);
    EXPECT_EQ(file.substr(5, 5), "Alpha");
    // "Alpha" fills offsets 5 to 9, so offset 10 must be its terminator.
    EXPECT_EQ(file[10], '\0');
    EXPECT_EQ(file.substr(5 + 1411, 4), "Beta");
    // The record follows its name at 260 + 1411 k, byte for byte.
    EXPECT_EQ(uint8_t(file[260 + 1411 + 2]), 2); // nResolution of the second
    std::vector<Favorite> back = decodeFavorites(file);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].name, "Beta");
    // Compares the records as raw memory: for settings already in range, encoding and decoding
    // together must not alter a single byte.
    EXPECT_EQ(std::memcmp(&back[2].settings, &three[2].settings, sizeof(MAINSETTING)), 0);
}

// The limit, length, version and content checks each get their own damaged input here. Damage to
// the head empties the result, while damage inside one favourite costs at most that favourite.
TEST(FavoriteFile, DamagedFilesGiveWhatIsWholeAndSafe) {
    std::vector<Favorite> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(named("F" + std::to_string(i)));
    std::string twenty = encodeFavorites(many);
    // Twenty favourites go in, but the encoder stops at 18 and writes that number as the count.
    EXPECT_EQ(uint8_t(twenty[4]), 18); // no more than the table holds
    std::string file = twenty;
    // Forges a count of 20 and lengthens the file to match it, so that the length check cannot be
    // what stops the reader. Only the decoder's own limit of 18 can give the result below.
    file[4] = char(20);
    file.resize(5 + 1411 * 20, '\0');
    EXPECT_EQ(decodeFavorites(file).size(), 18u);
    // A short file: the favourites read whole.
    EXPECT_EQ(decodeFavorites(twenty.substr(0, 5 + 1411 * 2 + 700)).size(), 2u);
    // Three bytes do not even hold the five-byte head, so there is no count to read.
    EXPECT_TRUE(decodeFavorites(twenty.substr(0, 3)).empty());
    std::string wrong = twenty;
    // One wrong byte among the first four rejects the whole file, even though the favourites after
    // it are intact.
    wrong[0] = 'X';
    EXPECT_TRUE(decodeFavorites(wrong).empty());

    // Out-of-range choices are brought into their lists, texts end in NUL, bad numbers drop.
    Favorite bad = named("Odd");
    bad.settings.basicScanning.nScanSize = 200;
    bad.settings.basicScanning.nResolution = 99;
    bad.settings.imageQuality.nColorChannel = 9;
    bad.settings.imageOptions.nWidthBinding = 77;
    bad.settings.basicScanning.portSetting.nDeviceMode = 7;
    // Fills all 256 bytes, leaving no terminator. Without the repair checked below, any later
    // string call would run on into the fields that follow.
    std::memset(bad.settings.basicScanning.portSetting.szBroadcastIp, 'A', 256);
    Favorite nan = named("NaN");
    // A number that is not finite has no nearest list entry, so the whole favourite is dropped
    // instead of repaired. This is why three go in and two come back.
    nan.settings.imageQuality.fValue[1][zoneGamma] = std::nanf("");
    std::vector<Favorite> back = decodeFavorites(encodeFavorites({bad, nan, named("Fine")}));
    ASSERT_EQ(back.size(), 2u);
    const MAINSETTING& r = back[0].settings;
    // The index is pulled back to 7 rather than being reset to the default.
    EXPECT_EQ(r.basicScanning.nScanSize, 7);
    EXPECT_LT(r.basicScanning.nResolution, 12);
    EXPECT_EQ(r.imageQuality.nColorChannel, 3);
    EXPECT_EQ(r.imageOptions.nWidthBinding, 20);
    // The device mode is treated differently from the sizes above: 7 falls back to 0, the local
    // device, not to the highest mode.
    EXPECT_EQ(r.basicScanning.portSetting.nDeviceMode, 0);
    EXPECT_EQ(r.basicScanning.portSetting.szBroadcastIp[255], '\0');
    EXPECT_EQ(back[1].name, "Fine");

    // A name that is no UTF-8 loads without a name and is left out at the next save.
    std::string raw = encodeFavorites({named("Bad")});
    // 0xC3 opens a two-byte UTF-8 sequence and 'x' cannot continue it. Offsets 5 and 6 are the
    // first two bytes of the first name.
    raw[5] = char(0xC3);
    raw[6] = 'x';
    std::vector<Favorite> unnamed = decodeFavorites(raw);
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_TRUE(unnamed[0].name.empty());
    // Byte 4 is the count: a favourite without a name is skipped and not counted, so the file then
    // holds none.
    EXPECT_EQ(uint8_t(encodeFavorites(unnamed)[4]), 0);
    // A long name is cut at a character boundary within 255 bytes.
    std::string longName;
    // Two hundred characters of two bytes make 400 bytes. A plain cut at 255 would split the 128th
    // character, so 127 whole ones remain, which is 254 bytes.
    for (int i = 0; i < 200; ++i)
        longName += "\xC3\xA9";
    std::vector<Favorite> cut = decodeFavorites(encodeFavorites({named(longName)}));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].name.size(), 254u);
}

// The mode check matters because a record carries device addresses and a community text, which
// only the owner of the file should be able to read.
TEST(FavoriteFile, WrittenWholeWithModeSixHundred) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "favourites-test";
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / g_favoriteFileName;
    ASSERT_TRUE(DumpFavorite(file, {named("One")}));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadFavorite(file).size(), 1u);
    // Removing the folder also checks the first start, when there is no file yet: loading gives an
    // empty list and no error.
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(LoadFavorite(file).empty());
    // The path is optional, so callers have to test it before use.
    auto path = favoritesFilePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), g_favoriteFileName);
    EXPECT_LE(path->native().size(), 255u);
}

// Runs of digits compare by their value and everything else by character code. A2 therefore comes
// before A10, and "a1" lands after "B" because small letters have higher codes than capitals.
TEST(FavoriteOrder, NumbersCompareAsNumbers) {
    std::vector<Favorite> f = {named("A10"), named("B"), named("A2"), named("A9"), named("a1")};
    SortFavorites(f);
    std::vector<std::string> names;
    for (auto& x : f)
        names.push_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A2", "A9", "A10", "B", "a1"}));
    // Leading zeros do not count, so two different names can compare as equal. Equality here must
    // not be taken to mean the same name.
    EXPECT_EQ(compareNumerically("x007", "x7"), 0);
    EXPECT_LT(compareNumerically("x", "x1"), 0);
}

// ---- The favourites dialog -----------------------------------------------------------------

class AlertAnswers : public StandardAlertSink {
public:
    // Answers at once instead of showing the alert, which would otherwise wait for a click. The
    // text is kept so that a test can count the refusals and questions.
    DialogItemIndex runStandardAlert(DialogRef dialog) override {
        messages.push_back(GetAlertMessage(dialog));
        return answer;
    }
    std::vector<std::string> messages;
    // OK unless a test changes it, so a question such as the one before deleting is answered with
    // yes.
    DialogItemIndex answer = kAlertStdAlertOKButton;
};

// Gives each test a favourites file of its own in the temporary folder and catches the alerts.
// Rows in the dialog's list start with Current Setting at 0, so favourite i of favorites() is row
// i + 1.
class FavoriteDialog : public SettingsWindowFixture {
protected:
    void SetUp() override {
        SettingsWindowFixture::SetUp();
        alerts = std::make_shared<AlertAnswers>();
        setStandardAlertSink(alerts);
        // The process id keeps test runs going on at the same time apart. A file left by an
        // earlier run is removed, so the dialog starts with no favourites.
        file = std::filesystem::temp_directory_path() / ("fav-" + std::to_string(::getpid()) + ".dat");
        std::filesystem::remove(file);
    }
    void TearDown() override {
        // The sink goes before the window is torn down, so nothing later is answered by this
        // test's object.
        setStandardAlertSink(nullptr);
        std::filesystem::remove(file);
        SettingsWindowFixture::TearDown();
    }
    // The file name must be set before ShowDialog, otherwise the dialog would work on another
    // favourites file than the one the test prepares and reads back.
    CFavoriteDlg& open() {
        dialog = std::make_unique<CFavoriteDlg>(window);
        dialog->m_fileName = file;
        dialog->ShowDialog(window->GetWindowRef(), &record());
        return *dialog;
    }
    // Calls SaveFavorite directly and not through the button. With Current Setting selected this
    // adds a favourite, and with a favourite selected it renames that one.
    void save(const std::string& name) {
        SetControlText(dialog->nameField(), name);
        dialog->SaveFavorite();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& f : dialog->favorites())
            out.push_back(f.name);
        return out;
    }
    std::shared_ptr<AlertAnswers> alerts;
    std::filesystem::path file;
    std::unique_ptr<CFavoriteDlg> dialog;
};

// Follows one list through its whole life. The steps build on each other, so the row numbers used
// further down depend on the saves and deletes before them.
TEST_F(FavoriteDialog, SavesSortedRefusesDuplicatesRenamesAndDeletes) {
    CFavoriteDlg& d = open();
    ASSERT_NE(d.list(), nullptr);
    EXPECT_FALSE(IsControlEnabled(d.deleteButton())); // Current Setting selected
    save("A10");
    save("A2");
    // The spaces around a name are trimmed before it is compared and stored.
    save("  b  ");
    EXPECT_EQ(names(), (std::vector<std::string>{"A2", "A10", "b"}));
    save("a2"); // differs in capitals only
    // The name of row 0 is reserved, again without regard to capitals. Each of the two refusals
    // raises one alert and leaves the list as it was.
    save("current setting");
    EXPECT_EQ(alerts->messages.size(), 2u);
    EXPECT_EQ(names().size(), 3u);
    // Reads the file itself and not the dialog's list, which shows that a save reaches the disk at
    // once and not only when the dialog closes.
    EXPECT_EQ(decodeFavorites([&] {
                  std::ifstream in(file, std::ios::binary);
                  return std::string(std::istreambuf_iterator<char>(in), {});
              }()).size(),
              3u);
    // A favourite may take its own name in other capitals.
    d.select({3});
    EXPECT_TRUE(IsControlEnabled(d.applyButton()));
    // Row 3 is "b". The duplicate check has to leave out the favourite being renamed, or "B" would
    // clash with its own old name.
    save("B");
    EXPECT_EQ(names().back(), "B");
    EXPECT_EQ(alerts->messages.size(), 2u);
    // Current Setting and two favourites selected: only the two go, the order stays.
    d.select({0, 1, 3});
    // Apply needs one row to copy from, so several selected rows disable it. Delete stays enabled
    // because there are favourites among them.
    EXPECT_FALSE(IsControlEnabled(d.applyButton()));
    EXPECT_TRUE(IsControlEnabled(d.deleteButton()));
    // Rows 1 and 3 are "A2" and "B". Taking them out one after the other must not let the first
    // removal shift the second, or "A10" would go instead.
    d.DeleteFavorites();
    EXPECT_EQ(names(), (std::vector<std::string>{"A10"}));
    EXPECT_EQ(LoadFavorite(file).size(), 1u);
    // Refused at the question: nothing goes.
    alerts->answer = kAlertStdAlertCancelButton;
    d.select({1});
    d.DeleteFavorites();
    EXPECT_EQ(names().size(), 1u);
}

// Eighteen favourites are the most the table holds. The test then applies one that differs in a
// scan area, a port setting and the image type, to show that the record is copied as a whole.
TEST_F(FavoriteDialog, AFullTableTakesNoMoreAndApplyingCopiesTheWholeRecord) {
    std::vector<Favorite> full;
    for (int i = 0; i < 18; ++i)
        full.push_back(named("F" + std::to_string(i), uint8_t(i % 9)));
    full[5].settings.basicScanning.nImageType = 0;
    full[5].settings.basicScanning.scanArea[2] = 3.5f;
    full[5].settings.basicScanning.portSetting.nDeviceMode = 2;
    std::strcpy(full[5].settings.basicScanning.portSetting.szBroadcastIp, "192.0.2.9");
    ASSERT_TRUE(DumpFavorite(file, full));
    CFavoriteDlg& d = open();
    // Eighteen favourites and the Current Setting row.
    EXPECT_EQ(d.count(), 19);
    // Current Setting is selected after opening, so saving now would add a nineteenth favourite.
    // The name and Save are therefore disabled.
    EXPECT_FALSE(IsControlEnabled(d.nameField()));
    EXPECT_FALSE(IsControlEnabled(d.saveButton()));
    // Selecting a favourite lets its name change.
    int index = 0;
    // Finds the row by name, since the dialog sorts its list. The added 1 steps over Current
    // Setting.
    for (int i = 0; i < 18; ++i)
        if (d.favorites()[size_t(i)].name == "F5")
            index = i + 1;
    d.select({index});
    EXPECT_TRUE(IsControlEnabled(d.nameField()));
    EXPECT_EQ(GetControlText(d.GetView(fourCC("FAVO"), 251)), g_szArrayColorMode[0]);
    EXPECT_TRUE(IsControlVisible(d.GetView(fourCC("FAVO"), 343))); // threshold for black and white
    ASSERT_EQ(ProcessHICommand(GetWindowEventTarget(d.GetWindowRef()), fourCC("APPL")), noErr);
    EXPECT_EQ(basic().nImageType, 0);
    EXPECT_EQ(basic().portSetting.nDeviceMode, 2);
    // The third value of scanArea is the width, and applying must also carry it into the window's
    // own custom area.
    EXPECT_FLOAT_EQ(window->m_rectCustom[0].width, 3.5f);
    // Applying also ends the dialog, so the window no longer counts a sub-dialog as open.
    EXPECT_EQ(window->m_bSubDialog, 0);
}

// A favourite saved with a custom area brings it back: the frame, the window's custom area,
// the size texts and the layout Scan sets are that area, not the paper size.
TEST_F(FavoriteDialog, ApplyingAFavouriteWithACustomAreaScansThatArea) {
    Favorite f = named("Receipt");
    f.settings.basicScanning.nScanSize = 5; // the glass's custom size
    // The values are left, top, width and height in inches.
    const float area[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(f.settings.basicScanning.scanArea, area, sizeof area);
    // The user's own favourites file, which the Favorites button's dialog reads.
    auto path = favoritesFilePath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(DumpFavorite(*path, {f}));
    ASSERT_EQ(command("FAVO"), noErr);
    ASSERT_NE(window->favoriteDlg(), nullptr);
    CFavoriteDlg& d = *window->favoriteDlg();
    ASSERT_EQ(d.count(), 2);
    d.select({1});
    ASSERT_EQ(ProcessHICommand(GetWindowEventTarget(d.GetWindowRef()), fourCC("APPL")), noErr);
    EXPECT_EQ(basic().nScanSize, 5);
    // Menu items count from 1 while the record counts from 0, so size 5 is item 6.
    EXPECT_EQ(GetControl32BitValue(window->control(MainScanSettingWindow::kScanSize)), 6);
    ScanZone custom = window->m_rectCustom[0];
    EXPECT_FLOAT_EQ(custom.x, 1.0f);
    EXPECT_FLOAT_EQ(custom.width, 3.0f);
    EXPECT_FLOAT_EQ(custom.height, 4.0f);
    ScanZone frame;
    window->preview().GetScanZone(frame, 0, 5);
    EXPECT_FLOAT_EQ(frame.width, 3.0f);
    EXPECT_FLOAT_EQ(frame.y, 2.0f);
    // Unit 0 is inches. CalculateScanSize is then called by hand to write the size texts anew in
    // that unit.
    window->m_nRulerUnit = 0;
    window->CalculateScanSize();
    EXPECT_EQ(text("MAIN", 300), "3.00 in");
    EXPECT_EQ(text("MAIN", 301), "4.00 in");
    command("SCAN");
    // The layout frame holds edges, not a size: the right edge is 1 + 3 = 4 and the bottom edge is
    // 2 + 4 = 6.
    EXPECT_NEAR(velmora::twain::fix32ToFloat(ImageLayout.Frame.Left), 1.0f, 1e-3);
    EXPECT_NEAR(velmora::twain::fix32ToFloat(ImageLayout.Frame.Top), 2.0f, 1e-3);
    EXPECT_NEAR(velmora::twain::fix32ToFloat(ImageLayout.Frame.Right), 4.0f, 1e-3);
    EXPECT_NEAR(velmora::twain::fix32ToFloat(ImageLayout.Frame.Bottom), 6.0f, 1e-3);
    // Default All puts the paper size back.
    command("DALL");
    EXPECT_NE(window->m_rectCustom[0].width, 3.0f);
    // This is the path the dialog reads by default, so a file left here would show up in later
    // tests.
    std::filesystem::remove(*path);
}

TEST_F(FavoriteDialog, TheSummaryShowsACustomAreaInTheRulersUnitAndCutsLongConnections) {
    basic().nScanSize = 5;
    // An A4 page given in inches: 210 / 25.4 is 8.27 and 297 / 25.4 is 11.69, the figures expected
    // in the summary.
    basic().scanArea[2] = 210 / 25.4f;
    basic().scanArea[3] = 297 / 25.4f;
    basic().portSetting.nDeviceMode = 1;
    std::memset(basic().portSetting.szBroadcastIp, 0, 256);
    std::memset(basic().portSetting.szBroadcastIp, 'h', 60);
    window->m_nRulerUnit = 0;
    CFavoriteDlg& d = open();
    std::string size = GetControlText(d.GetView(fourCC("FAVO"), 252));
    EXPECT_NE(size.find("(8.27 x 11.69 in)"), std::string::npos) << size;
    std::string port = GetControlText(d.GetView(fourCC("FAVO"), 455));
    // A long connection text keeps its first 46 characters and gets three dots, which makes 49.
    EXPECT_EQ(port.size(), 49u);
    EXPECT_EQ(port.substr(46), "...");
    // A device text that is not plain ASCII is left out of the connection text.
    std::memset(basic().portSetting.szBroadcastIp, 0, 256);
    std::strcpy(basic().portSetting.szBroadcastIp, "B\xC3\xBCro-Scanner");
    // The record was changed while the dialog was open, so row 0 has to be drawn again before its
    // text can follow.
    d.DisplayFavorite(0, true);
    EXPECT_EQ(GetControlText(d.GetView(fourCC("FAVO"), 455)), g_szArrayPortSetting[1]);
    // The picture is saved only when the variable names a folder. An ordinary run writes none.
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (dir)
        d.GetWindowRef()->widget()->grab().save(QString(dir) + "/favourites.png");
}

// The dialog's texts and tables come from the source's bundle: layouts found outside any
// bundle give no dialog.
TEST_F(SettingsWindowFixture, FavouritesNeedTheSourcesBundle) {
    auto folder = std::filesystem::temp_directory_path() / ("twain-ui-nobundle-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Copies only the layouts. The window can still find them, but no bundle surrounds them.
    std::filesystem::copy(resourcesFolder() / "main", folder / "main", std::filesystem::copy_options::recursive);
    const std::filesystem::path staged = resourcesFolder();
    setResourcesFolder(folder);
    EXPECT_EQ(sourceBundle(), nullptr);
    command("FAVO");
    ASSERT_NE(window->favoriteDlg(), nullptr);
    // The dialog object exists but has no window, so callers must check GetWindowRef and not just
    // the pointer.
    EXPECT_EQ(window->favoriteDlg()->GetWindowRef(), nullptr);
    setResourcesFolder(staged);
    EXPECT_NE(sourceBundle(), nullptr);
    // The failed dialog has to be closed first, so that the second command builds a new one now
    // that the bundle is found again.
    window->CloseSubDlg();
    command("FAVO");
    EXPECT_NE(window->favoriteDlg()->GetWindowRef(), nullptr);
    std::filesystem::remove_all(folder);
}

// ---- The port settings dialog ----------------------------------------------------------------

class PortDialog : public SettingsWindowFixture {
protected:
    CPortSettingDlg& open() {
        dialog = std::make_unique<CPortSettingDlg>(window);
        // No real network: the search hands in the addresses a test gives it.
        dialog->m_search = [this](CPortSettingDlg& d, const std::string& community) {
            searchedWith = community;
            for (const std::string& a : found)
                CPortSettingDlg::FindNetworkCallback(a.c_str(), 0, &d);
        };
        // Stands in for the name lookup. Only one address has a name, so both forms of list entry
        // occur: "address(NAME)" and the bare address.
        dialog->m_nameOf = [](const std::string& address) {
            return address == "192.168.1.20" ? std::string("SCANNER1") : std::string();
        };
        dialog->ShowDialog(window->GetWindowRef(), &record());
        return *dialog;
    }
    // Hides the fixture's function of the same name: here the command goes to the port dialog, not
    // to the settings window.
    OSStatus command(const char* id) {
        return ProcessHICommand(GetWindowEventTarget(dialog->GetWindowRef()), fourCCFromText(id));
    }
    PORTSETTING& port() { return basic().portSetting; }
    std::unique_ptr<CPortSettingDlg> dialog;
    std::vector<std::string> found;
    std::string searchedWith;
};

TEST(PortText, ResolvesAgainstTheList) {
    const std::vector<std::string> list = {"10.1.1.1", "192.168.1.20(SCANNER1)", "fe80::1"};
    struct Case {
        const char* typed;
        std::vector<std::string> entries;
        const char* address;
    } cases[] = {
        {"scanner1", list, "192.168.1.20"},        {"192.168.1.20", list, "192.168.1.20"},
        {"192.168.1.20(scanner1)", list, "192.168.1.20"}, {"10.0.0.7(OFFICE)", {}, "10.0.0.7"},
        {"unknown", list, "unknown"},              {"FE80::1", list, "fe80::1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolvePortText(c.typed, c.entries), c.address) << c.typed;
    EXPECT_EQ(mystricmp("ABC", "abc"), 0);
    // A null text sorts before any other and is never read.
    EXPECT_EQ(mystricmp(nullptr, "a"), -1);
    EXPECT_EQ(mystricmp("a", nullptr), 1);
}

TEST_F(PortDialog, OkWithANetworkDeviceFoundByTheSearch) {
    found = {"0.0.0.0", "192.168.1.20", "10.1.1.1", "10.1.1.1", "fe80::1"};
    CPortSettingDlg& d = open();
    SetControlText(d.community(), "public");
    ASSERT_EQ(command("REFR"), noErr);
    EXPECT_EQ(searchedWith, "public");
    EXPECT_EQ(d.devices(), (std::vector<std::string>{"192.168.1.20(SCANNER1)", "10.1.1.1", "fe80::1"}));
    // Radio index 1 is the network choice. It is not the device mode, which is saved as 2 for this
    // choice.
    EXPECT_EQ(d.m_nCheckRadioIndex, 1);
    SetControlText(d.combo(), "scanner1");
    ASSERT_EQ(command("POOK"), noErr);
    // The text is saved as typed so the dialog can show it again, while the resolved address goes
    // into the two other fields.
    EXPECT_STREQ(port().szBroadcastIp, "scanner1");
    EXPECT_STREQ(port().szMachineIP, "192.168.1.20");
    EXPECT_STREQ(port().szLocationIp, "192.168.1.20");
    EXPECT_STREQ(port().szCommunity, "public");
    EXPECT_EQ(port().nDeviceMode, 2);
    EXPECT_NE(window->GetWindowRef(), nullptr);
}

TEST_F(PortDialog, LocalKeepsTheAddressesAndABlankEntryKeepsTheDialogOpen) {
    port().nDeviceMode = 2;
    std::strcpy(port().szBroadcastIp, "office");
    std::strcpy(port().szMachineIP, "10.0.0.3");
    CPortSettingDlg& d = open();
    EXPECT_EQ(d.m_nCheckRadioIndex, 1);
    EXPECT_EQ(GetControlText(d.combo()), "office");
    // Spaces alone count as blank, so OK is refused for a network device.
    SetControlText(d.combo(), "   ");
    ASSERT_EQ(command("POOK"), noErr);
    EXPECT_NE(d.GetWindowRef(), nullptr); // still open, nothing saved
    EXPECT_STREQ(port().szMachineIP, "10.0.0.3");
    // The combo box still holds only spaces, but a local device needs no address. OK now goes
    // through, leaves the old address alone and still saves the community.
    ASSERT_EQ(command("LOCA"), noErr);
    SetControlText(d.community(), "abc");
    ASSERT_EQ(command("POOK"), noErr);
    EXPECT_EQ(port().nDeviceMode, 0);
    EXPECT_STREQ(port().szMachineIP, "10.0.0.3");
    EXPECT_STREQ(port().szCommunity, "abc");
}

TEST_F(PortDialog, TheListIsBoundedAndTextsAreCut) {
    CPortSettingDlg& d = open();
    for (int i = 0; i < 300; ++i)
        CPortSettingDlg::FindNetworkCallback(("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(),
                                             0, &d);
    EXPECT_EQ(d.devices().size(), 256u);
    std::string huge(400, '9');
    // The list is full at this point. Unless it is emptied, the long address would be turned away
    // before its length mattered.
    d.ClearPupupItems();
    CPortSettingDlg::FindNetworkCallback(huge.c_str(), 0, &d);
    ASSERT_EQ(d.devices().size(), 1u);
    EXPECT_EQ(d.devices()[0].size(), 255u);
    // Pasted texts are cut back within a tick.
    SetControlText(d.community(), std::string(40, 'c'));
    SetControlText(d.combo(), std::string(300, 'x'));
    // Called directly, so the test need not wait for the timer.
    d.CheckEditTextValue();
    EXPECT_EQ(GetControlText(d.community()).size(), 32u);
    EXPECT_EQ(GetControlText(d.combo()).size(), 255u);
    // A 33rd typed character is refused; the filter takes no space.
    ShowWindow(d.GetWindowRef());
    // Typed keys need an active window and a focused field to take the same way as a user's.
    QApplication::setActiveWindow(d.GetWindowRef()->widget());
    SetKeyboardFocus(d.GetWindowRef(), d.community());
    SetControlText(d.community(), std::string(32, 'c'));
    QTest::keyClicks(d.community(), "d ");
    EXPECT_EQ(GetControlText(d.community()), std::string(32, 'c'));
    // Nor does it take text dropped onto it, which no key filter would see.
    EXPECT_FALSE(IsControlDragTrackingEnabled(d.community()));
    EXPECT_TRUE(IsControlDragTrackingEnabled(d.combo()));
    const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (dir)
        d.GetWindowRef()->widget()->grab().save(QString(dir) + "/port.png");
}

} // namespace
