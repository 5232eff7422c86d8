// The settings window: its build from the layouts, its texts, its commands, its size and
// resolution choices and its timer.
#include "PreviewTestSupport.h"
#include "SettingsWindowFixture.h"

#include "foundation/Root.h"
#include "hitoolbox/Drawing.h"
#include "scanner/LLDOperator.h"
#include "twain/HeadlessAlerts.h"
#include "twaindsm/Fix32.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace twainui;
using namespace velmora::hitoolbox;
using twainui::test::SettingsWindowFixture;
using W = MainScanSettingWindow;

namespace {

// One row of the table that two tests walk: the build test looks the control up and compares its
// command, and the scan test sends the command. Signature and id together name a control, as the
// ids start again in each signature group.
struct ControlRow {
    // Four characters, turned into a code by `fourCCFromText` before the lookup.
    const char* signature;
    int id;
    const char* command; // empty: a control without command
};

// Every control of the window with the command it sends.
const ControlRow kControls[] = {
    {"MAIN", 1, "ABOU"}, {"MAIN", 2, "HELP"}, {"MAIN", 3, "PORT"}, {"MAIN", 4, "PREV"}, {"MAIN", 5, "SCAN"},
    {"MAIN", 6, "QUIT"}, {"MAIN", 7, "RULE"}, {"MAIN", 8, "NORM"}, {"MAIN", 9, "ENLA"}, {"MAIN", 10, "REDU"},
    {"MAIN", 11, ""}, {"MAIN", 12, ""}, {"MAIN", 13, ""}, {"MAIN", 300, ""}, {"MAIN", 301, ""},
    {"MAIN", 302, ""}, {"MAIN", 1000, ""}, {"MAIN", 2001, ""}, {"MAIN", 2002, ""}, {"MAIN", 2003, ""},
    {"BASI", 1, "SOUR"}, {"BASI", 2, "COLO"}, {"BASI", 3, "SIZE"}, {"BASI", 4, "RESO"}, {"BASI", 5, "SSBB"},
    {"BASI", 6, "CMBB"}, {"BASI", 7, "FAVO"}, {"BASI", 8, "DALL"}, {"BASI", 9, "DEBS"}, {"BASI", 10, "REBB"},
    {"BASI", 100, ""}, {"BASI", 101, ""}, {"BASI", 102, ""}, {"BASI", 103, ""},
    {"QUAL", 1, "CHAN"}, {"QUAL", 2, "DEIQ"}, {"QUAL", 3, "SRGB"}, {"QUAL", 200, ""}, {"QUAL", 201, ""},
    {"QUAL", 202, ""}, {"QUAL", 203, ""}, {"QUAL", 204, ""}, {"QUAL", 300, ""}, {"QUAL", 400, ""},
    {"QUAL", 401, ""}, {"QUAL", 402, ""}, {"QUAL", 403, ""}, {"QUAL", 1000, ""}, {"QUAL", 1001, ""},
    {"QUAL", 1002, ""}, {"QUAL", 1003, ""}, {"QUAL", 1004, ""}, {"QUAL", 1005, ""},
    {"OPTI", 1, "SHAR"}, {"OPTI", 2, "DESC"}, {"OPTI", 3, "CHTB"}, {"OPTI", 4, "CBTB"}, {"OPTI", 5, "CHLR"},
    {"OPTI", 6, "CBLR"}, {"OPTI", 7, "CHBE"}, {"OPTI", 8, "CBBE"}, {"OPTI", 9, "SPBB"}, {"OPTI", 10, ""},
    {"OPTI", 11, ""}, {"OPTI", 12, ""}, {"OPTI", 13, "DEIO"}, {"OPTI", 14, "ROTA"}, {"OPTI", 15, "IRBB"},
    {"OPTI", 100, ""}, {"OPTI", 101, ""}, {"OPTI", 102, ""}, {"OPTI", 103, ""},
    {"TABC", 128, "TABC"}, {"PANE", 129, ""}, {"PANE", 130, ""}, {"PANE", 131, ""},
};

// The resources as installed under the root. The layouts lie in its `main` folder; the build test
// copies that folder and points the resources folder back here at its end.
std::filesystem::path stagedResources() {
    return velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources");
}

// Builds the three windows straight from the nib, without the factory and apart from the fixture's
// own window, so a control missing from one language's layout shows even though a session opens
// just one of them.
TEST_F(SettingsWindowFixture, EveryControlOfEveryLanguageVariantIsThereWithItsCommand) {
    for (const char* name : {"MainScanSettingDlg", "MainScanSettingDlg_pt", "MainScanSettingDlgHG"}) {
        TNib nib;
        ASSERT_EQ(nib.Init("main"), noErr);
        WindowRef w = nullptr;
        ASSERT_EQ(nib.CreateWindow(name, &w), noErr) << name;
        for (const ControlRow& row : kControls) {
            ControlRef c = nullptr;
            // Fatal, because the next check reads the command of `c`, which stays null when the
            // lookup fails.
            ASSERT_EQ(GetControlByID(w, {fourCCFromText(row.signature), row.id}, &c), noErr)
                << name << " " << row.signature << " " << row.id;
            // A control without a command has the code 0, which `fourCCText` gives as four NUL
            // characters. An empty table entry is therefore compared with a string of four NULs,
            // not with an empty string.
            EXPECT_EQ(fourCCText(GetControlCommandID(c)), *row.command ? row.command : std::string(4, '\0'))
                << name << " " << row.signature << " " << row.id;
        }
        // The window was made here and belongs to no settings object, so the fixture's TearDown
        // does not reach it.
        DisposeWindow(w);
    }
}

TEST_F(SettingsWindowFixture, TextsAndPopUpsComeFromTheStringTable) {
    std::string title;
    CopyWindowTitle(window->GetWindowRef(), &title);
    EXPECT_EQ(title, "VELMORA Corvano K305 fw TWAIN Driver");
    EXPECT_EQ(GetControlTitle(view("MAIN", 1)), "About...");
    EXPECT_EQ(text("MAIN", 1000), "Units:");
    EXPECT_EQ(text("QUAL", 400), "Threshold:");
    EXPECT_EQ(GetControlTitle(view("OPTI", 103)), "Edge Erase:");
    MenuRef source = GetControlPopupMenuHandle(window->control(W::kSource));
    ASSERT_EQ(CountMenuItems(source), 2);
    EXPECT_EQ(GetMenuItemText(source, 2), "Auto Document Feeder");
    MenuRef width = GetControlPopupMenuHandle(window->control(W::kBindingWidth));
    // Item n stands for n - 1 millimetres, so 0 to 20 mm takes 21 items. The inches are rounded to
    // two places: 20 / 25.4 = 0.787 gives 0.79.
    ASSERT_EQ(CountMenuItems(width), 21);
    EXPECT_EQ(GetMenuItemText(width, 1), "0mm (0.00\")");
    EXPECT_EQ(GetMenuItemText(width, 21), "20mm (0.79\")");
    // The glass: nine standard resolutions, three custom ones and "Custom".
    MenuRef reso = GetControlPopupMenuHandle(window->control(W::kResolution));
    // The count is fatal when wrong, since the items read below depend on it. With nine standard
    // entries, item 10 is the first custom resolution and item 13 the entry that opens the dialog.
    ASSERT_EQ(CountMenuItems(reso), 13);
    EXPECT_EQ(GetMenuItemText(reso, 5), "300 dpi");
    EXPECT_EQ(GetMenuItemText(reso, 10), "125 dpi");
    EXPECT_EQ(GetMenuItemText(reso, 13), "Custom...");
    // Pop-up values count from 1 and the record from 0: the default `nResolution` of 4 shows as
    // item 5, 300 dpi.
    EXPECT_EQ(GetControl32BitValue(window->control(W::kResolution)), 5);
}

// Uses no fixture, because the fixture insists on a window that builds. The windows are made
// directly on a local owner, and the resources folder is switched between them to give first a
// layout with a control missing, then no layout at all.
TEST(SettingsWindowBuild, AMissingControlOrLayoutFailsWithOne) {
    // A copy of the layouts whose settings window lacks the Gamma field.
    auto folder = std::filesystem::temp_directory_path() / ("twain-ui-nogamma-" + std::to_string(getpid()));
    // The process id in the folder's name keeps test runs going on at the same time apart.
    std::filesystem::create_directories(folder / "main");
    for (auto& entry : std::filesystem::directory_iterator(stagedResources() / "main"))
        std::filesystem::copy(entry.path(), folder / "main" / entry.path().filename());
    // This is the layout the plain window name selects. The other variants in the copy stay whole,
    // so the failure below comes from the edited one.
    QFile ui(QString::fromStdString((folder / "main" / "MainScanSettingDlg.ui").string()));
    ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(ui.readAll());
    ui.close();
    // Renumbering keeps the layout valid XML that still loads; what fails is the lookup of the
    // control with id 203. Removing the widget would take more editing for the same result.
    xml.replace("<number>203</number>", "<number>9203</number>");
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ui.write(xml.toUtf8());
    ui.close();

    // Resources are found through a process-wide setting, so each window lives in a block of its
    // own and is gone before the folder changes again.
    MainScanSettingDlg owner;
    setResourcesFolder(folder);
    {
        MainScanSettingWindow window(owner);
        // 1 reports the failure; the fixture's SetUp expects 0 from the same call for a window
        // that was built. The checks from here on are not fatal, so that the restoring lines at
        // the end are reached whatever the result.
        EXPECT_EQ(window.DisplayUserInterface(false, false), 1);
    }
    setResourcesFolder(folder / "nothing");
    {
        // This folder was never made, so here the layout itself cannot be loaded.
        MainScanSettingWindow window(owner);
        EXPECT_EQ(window.DisplayUserInterface(false, false), 1);
    }
    // Later tests in the process build their windows from this folder, so it must be back before
    // the copy is deleted.
    setResourcesFolder(stagedResources());
    std::filesystem::remove_all(folder);
}

// The language is read from the path of the help file. Two languages have a layout of their own;
// English, and an empty name, take the plain one.
TEST(SettingsWindowBuild, TheHelpFileNameChoosesTheLanguageVariant) {
    EXPECT_EQ(settingsWindowName("pt_PT.lproj/Help/index.html"), "MainScanSettingDlg_pt");
    EXPECT_EQ(settingsWindowName("Hungarian.lproj/Help/index.html"), "MainScanSettingDlgHG");
    EXPECT_EQ(settingsWindowName("English.lproj/Help/index.html"), "MainScanSettingDlg");
    EXPECT_EQ(settingsWindowName(""), "MainScanSettingDlg");
}

// One row for `scanSizeTexts`. Width and height are in inches and the resolution in dpi. Units are
// 0 inches, 1 centimetres, 2 millimetres and 3 pixels; image types are 0 black and white, 1 gray
// and 2 colour.
struct SizeCase {
    const char* name;
    float w, h;
    int resolution, unit, imageType;
    // An empty text here, or in the two below, means that the row does not check that value.
    const char* width;
    const char* height;
    const char* size;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct, pointers included.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanSizeTextsTest : public ::testing::TestWithParam<SizeCase> {};

// Each text is compared only when the row gives one, so a row can be about the size alone or the
// units alone.
TEST_P(ScanSizeTextsTest, Texts) {
    const SizeCase& c = GetParam();
    ScanSizeTexts t = scanSizeTexts(c.w, c.h, c.resolution, c.unit, c.imageType);
    if (*c.width) {
        EXPECT_EQ(t.width, c.width);
    }
    if (*c.height) {
        EXPECT_EQ(t.height, c.height);
    }
    if (*c.size) {
        EXPECT_EQ(t.size, c.size);
    }
}

// A4 in inches, 8.268 by 11.693. At 300 dpi that is 2480.3 by 3507.9 pixels, and the table expects
// 2480 and 3507: pixel counts are cut down, not rounded.
constexpr float kA4w = 210 / 25.4f, kA4h = 297 / 25.4f;
// The size is pixels times the bytes of a pixel, shown in units of 1024. A4 in colour at 300 dpi:
// 2480 x 3507 x 3 = 26092080 bytes, or 24.88MB. Black and white takes an eighth of a byte per
// pixel: 1087170 bytes, 1.04MB. The smallest row cuts 7.5 pixels to 7, so 7 x 7 = 49 bytes. In the
// largest, 40800 x 56112 is past 2^31 even before the three colour bytes are counted, so the
// product needs a wider type from its first step.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanSizeTextsTest,
    ::testing::Values(SizeCase{"A4Pixels300Colour", kA4w, kA4h, 300, 3, 2, "2480 px", "3507 px", "24.88MB"},
                      SizeCase{"A4Gray150", kA4w, kA4h, 150, 3, 1, "", "", "2.07MB"},
                      SizeCase{"A4BlackAndWhite300", kA4w, kA4h, 300, 3, 0, "", "", "1.04MB"},
                      SizeCase{"A4Centimetres", kA4w, kA4h, 300, 1, 2, "21.00 cm", "29.70 cm", ""},
                      SizeCase{"A4Millimetres", kA4w, kA4h, 300, 2, 2, "210.0mm", "297.0mm", ""},
                      SizeCase{"A4Inches", kA4w, kA4h, 300, 0, 2, "8.27 in", "11.69 in", ""},
                      SizeCase{"KilobytesAt75", 1, 1, 75, 3, 2, "75 px", "", "16.48KB"},
                      SizeCase{"Bytes", 0.1f, 0.1f, 75, 3, 1, "", "", "49.00B"},
                      // Past 2^31 bytes: the size is counted without overflow.
                      SizeCase{"GigabytesAt4800", 8.5f, 11.69f, 4800, 3, 2, "40800 px", "56112 px", "6.40GB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same numbers as in the table above, but reached through the window: a command changes the
// record, and the three text controls must follow it without any further call from the test.
TEST_F(SettingsWindowFixture, SizeTextsFollowRulerAndSize) {
    basic().nScanSize = 0; // A4
    // DEBS puts the scanning defaults back, so the size is written once more after it.
    command("DEBS");
    basic().nScanSize = 0;
    window->InitScanSizePopup();
    // Ruler items count from 1 and units from 0: item 4 is pixels, and item 2 further down is
    // centimetres.
    choose(W::kRuler, 4);
    EXPECT_EQ(text("MAIN", 300), "2480 px");
    EXPECT_EQ(text("MAIN", 301), "3507 px");
    EXPECT_EQ(text("MAIN", 302), "24.88MB");
    choose(W::kRuler, 2);
    EXPECT_EQ(text("MAIN", 300), "21.00 cm");
    choose(W::kScanSize, 4); // Letter
    // Letter is 8.5 inches wide, 8.5 x 2.54 = 21.59.
    EXPECT_EQ(text("MAIN", 300), "21.59 cm");
    EXPECT_EQ(basic().nScanSize, 3);
}

// The two sources have lists of different length, so an index cannot simply be carried over. On
// the glass, resolutions 0 to 8 are standard and 9 to 11 custom, with the custom size at 5; the
// feeder's custom resolutions are 6 to 8 and its custom size is 7. A custom entry keeps its place
// among the three, so 10 becomes 7, and a standard value the feeder lacks, such as 4800 dpi, falls
// back to index 4, 300 dpi.
TEST_F(SettingsWindowFixture, SourceChangeRemapsResolutionAndSize) {
    struct Case {
        const char* name;
        int resolution, size, newSource;
        int expectResolution, expectSize;
    } cases[] = {
        {"Glass4800ToFeeder300", 8, 0, 1, 4, 0},
        {"GlassSecondCustomToFeederSecondCustom", 10, 0, 1, 7, 0},
        {"GlassCustomSizeToFeederCustomSize", 4, 5, 1, 4, 7},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so that what the case before it left does not count.
        command("DEBS");
        basic().nResolution = uint8_t(c.resolution);
        basic().nScanSize = uint8_t(c.size);
        choose(W::kSource, c.newSource + 1);
        // Record and pop-up are held separately, so both are checked: a remap that changed only
        // the record would leave the wrong item showing, one place above the index.
        EXPECT_EQ(basic().nScanSource, c.newSource) << c.name;
        EXPECT_EQ(basic().nResolution, c.expectResolution) << c.name;
        EXPECT_EQ(basic().nScanSize, c.expectSize) << c.name;
        EXPECT_EQ(GetControl32BitValue(window->control(W::kResolution)), c.expectResolution + 1) << c.name;
        EXPECT_EQ(GetControl32BitValue(window->control(W::kScanSize)), c.expectSize + 1) << c.name;
    }
    // Back to the glass: feeder Legal-14 becomes the default size, feeder Custom Size the glass one.
    basic().nScanSize = 6;
    // The loop ended on the feeder, so this is a real change of source. Index 6 does not exist on
    // the glass, whose sizes run from 0 to 5.
    choose(W::kSource, 1);
    EXPECT_EQ(basic().nScanSize, g_DefaultScansize);
    choose(W::kSource, 2);
    basic().nScanSize = 7;
    // The illustration's command switches to the other source, here from the feeder to the glass,
    // and takes the same remap as the pop-up: 7 becomes 5.
    command("SSBB");
    EXPECT_EQ(basic().nScanSource, 0);
    EXPECT_EQ(basic().nScanSize, 5);
    // Choosing the glass again keeps Custom Size.
    choose(W::kSource, 1);
    EXPECT_EQ(basic().nScanSize, 5);
    EXPECT_EQ(GetControl32BitValue(window->control(W::kScanSize)), 6);
}

// A new settings window starts on the glass. The number of sizes tells the lists apart: eight on
// the feeder, six on the glass.
TEST_F(SettingsWindowFixture, PreviewOnlyOnTheGlassAndTheSizeListIsBuiltOncePerSource) {
    EXPECT_TRUE(IsControlEnabled(window->control(W::kPreviewButton)));
    choose(W::kSource, 2);
    EXPECT_FALSE(IsControlEnabled(window->control(W::kPreviewButton)));
    EXPECT_EQ(CountMenuItems(GetControlPopupMenuHandle(window->control(W::kScanSize))), 8);
    // Not rebuilt: an item changed by hand survives a second call.
    SetMenuItemText(GetControlPopupMenuHandle(window->control(W::kScanSize)), 1, "marker");
    // The source has not changed since the list was made, so this call leaves the items alone. The
    // switch to the glass after it does build a new list.
    window->InitScanSizePopup();
    EXPECT_EQ(GetMenuItemText(GetControlPopupMenuHandle(window->control(W::kScanSize)), 1), "marker");
    choose(W::kSource, 1);
    EXPECT_TRUE(IsControlEnabled(window->control(W::kPreviewButton)));
    EXPECT_EQ(CountMenuItems(GetControlPopupMenuHandle(window->control(W::kScanSize))), 6);
}

// The custom resolutions are shared by both sources, but these three are above what the feeder
// offers. The feeder lists 125, 250 and 400 in their place and leaves the stored values untouched,
// so they are there again on the glass.
TEST_F(SettingsWindowFixture, CustomResolutionsBeyondTheFeederAreListedAsTheirDefaults) {
    basic().nCustomResolution[0] = 1200;
    basic().nCustomResolution[1] = 2400;
    basic().nCustomResolution[2] = 4800;
    basic().nResolution = 7;
    choose(W::kSource, 2);
    MenuRef reso = GetControlPopupMenuHandle(window->control(W::kResolution));
    // Six standard entries, three custom ones and the one that opens the dialog; the first custom
    // entry is therefore item 7, index 6.
    ASSERT_EQ(CountMenuItems(reso), 10);
    EXPECT_EQ(GetMenuItemText(reso, 7), "125 dpi");
    EXPECT_EQ(GetMenuItemText(reso, 8), "250 dpi");
    EXPECT_EQ(GetMenuItemText(reso, 9), "400 dpi");
    // The substitution is for the list only and must not be written to the record.
    EXPECT_EQ(basic().nCustomResolution[2], 4800u);
    // Index 7 on the feeder is the second custom entry.
    basic().nResolution = 7;
    // The resolution used for scanning follows the list as well: 250, although the record holds
    // 2400 for this entry.
    EXPECT_EQ(window->GetResolution(), 250);
    EXPECT_EQ(window->GetFix32Resolution().Whole, 250);
    // REBB on the third custom entry wraps to 75 dpi.
    basic().nResolution = 8;
    // The resolution illustration steps through the entries. From index 8, the last with a value,
    // it goes to 0 and passes over index 9, which would open the dialog.
    command("REBB");
    EXPECT_EQ(basic().nResolution, 0);
    EXPECT_EQ(GetControl32BitValue(window->control(W::kResolution)), 1);
}

// Walks the dialog from the pop-up to OK. The choice must not reach the record before OK, because
// until then the user may still give up the dialog.
TEST_F(SettingsWindowFixture, ChoosingCustomOpensTheDialogAndItsOkSetsTheChoice) {
    basic().nResolution = 10; // second custom entry on the glass
    window->InitResolutionsItems();
    // `choose` puts 13 in the pop-up before it sends the command. The handler has to set it back
    // to the entry in force, item 11, or the pop-up would show the dialog's entry while the record
    // keeps index 10.
    choose(W::kResolution, 13);
    ASSERT_NE(window->customResolutionDlg(), nullptr);
    EXPECT_EQ(basic().nResolution, 10); // unchanged until OK
    EXPECT_EQ(GetControl32BitValue(window->control(W::kResolution)), 11);
    // Slots count from 0. Index 10 less the nine standard entries is slot 1, so the dialog opens
    // on the resolution in use.
    EXPECT_EQ(window->customResolutionDlg()->m_nSelectedSlot, 1);
    EXPECT_EQ(window->m_bSubDialog, 1);
    WindowRef dlg = window->customResolutionDlg()->GetWindowRef();
    ControlRef third = nullptr;
    GetControlByID(dlg, {fourCC("CURE"), 13}, &third);
    // The text is entered first, then the third slot is selected and OK sent. These commands go to
    // the dialog's own event target, not to the settings window.
    SetControlText(third, "50");
    ProcessHICommand(GetWindowEventTarget(dlg), fourCC("CHR3"), nullptr);
    ProcessHICommand(GetWindowEventTarget(dlg), fourCC("CROK"), nullptr);
    EXPECT_EQ(basic().nCustomResolution[2], 75u); // raised to the minimum
    // The third slot is index 9 + 2 = 11, which the pop-up shows as item 12.
    EXPECT_EQ(basic().nResolution, 11);
    EXPECT_EQ(GetMenuItemText(GetControlPopupMenuHandle(window->control(W::kResolution)), 12), "75 dpi");
    EXPECT_EQ(window->GetResolution(), 75);
    // OK has closed the dialog; while this flag is set, the timer gives the preview no mouse
    // moves.
    EXPECT_EQ(window->m_bSubDialog, 0);
}

// An illustration button steps its setting to the next value and starts again after the last. A
// check box command turns its flag over and enables or disables the width pop-up that belongs to
// it.
TEST_F(SettingsWindowFixture, IllustrationButtonsAndCheckBoxes) {
    IMAGEOPTIONS& o = record().imageOptions;
    basic().nImageType = 0;
    o.nSharpness = 1;
    command("SPBB");
    EXPECT_EQ(o.nSharpness, 1); // nothing for black and white
    command("CMBB");
    EXPECT_EQ(basic().nImageType, 1);
    EXPECT_EQ(GetControl32BitValue(window->control(W::kImageType)), 2);
    command("SPBB");
    EXPECT_EQ(o.nSharpness, 2);
    // 3 is the last rotation, so the step goes back to 0.
    o.nRotation = 3;
    command("IRBB");
    EXPECT_EQ(o.nRotation, 0);
    o.bEraseTopBottom = 0;
    command("CHTB");
    EXPECT_EQ(o.bEraseTopBottom, 1);
    EXPECT_TRUE(IsControlEnabled(window->control(W::kTopBottomWidth)));
    command("CHTB");
    EXPECT_FALSE(IsControlEnabled(window->control(W::kTopBottomWidth)));
    // Widths start at 0 mm, so item 6 is 5 mm.
    choose(W::kBindingWidth, 6);
    EXPECT_EQ(o.nWidthBinding, 5);
    // "DEBS" leaves the port, the levels and the edge erase alone.
    o.bEraseLeftRight = 1;
    record().imageQuality.fValue[0][zoneMax] = 200;
    basic().portSetting.nDeviceMode = 1;
    // Type and resolution are the opposite check: the type was 1 from the CMBB step above and must
    // return to its default of 2.
    command("DEBS");
    EXPECT_EQ(o.bEraseLeftRight, 1);
    EXPECT_EQ(record().imageQuality.fValue[0][zoneMax], 200);
    EXPECT_EQ(basic().portSetting.nDeviceMode, 1);
    EXPECT_EQ(basic().nImageType, 2);
    EXPECT_EQ(basic().nResolution, 4);
}

// The scan flag lives in the settings object, not in the window, and the window has to ask for it
// at each command. Controls without a command are passed over, as there is nothing to send for
// them.
TEST_F(SettingsWindowFixture, EveryCommandIsRefusedWhileAScanRuns) {
    owner->m_bPreviewScan = 1;
    for (const ControlRow& row : kControls) {
        if (!*row.command)
            continue;
        EXPECT_EQ(command(row.command), eventNotHandledErr) << row.command;
    }
    owner->m_bPreviewScan = 0;
    // An unknown command gives the same result as a refused one. This accepted command shows that
    // the flag caused the refusals in the loop, and the unknown one after it shows that the result
    // still has its usual meaning.
    EXPECT_EQ(command("SSBB"), noErr);
    EXPECT_EQ(command("NOPE"), eventNotHandledErr);
}

// Setting the value of the tab control does not switch the panes by itself; the handler does that
// when it finds a value other than `m_nCurrentTab`. At the start both agree, so the first call has
// nothing to do.
TEST_F(SettingsWindowFixture, TabsSwitchPanesAndTheShownTabIsNotHandledAgain) {
    ControlRef tab = view("TABC", 128);
    EXPECT_EQ(window->TabEventHandlerProc(), eventNotHandledErr);
    SetControl32BitValue(tab, 3);
    EXPECT_EQ(window->TabEventHandlerProc(), noErr);
    EXPECT_EQ(window->m_nCurrentTab, 3);
    // Tab n shows pane 128 + n, so tab 3 shows pane 131 and the first pane must be hidden.
    EXPECT_FALSE(IsControlVisible(view("PANE", 129)));
    EXPECT_TRUE(IsControlVisible(view("PANE", 131)));
}

// The feeder is 8.5 inches wide and an A4 page 8.268, which leaves 0.116 inch at each side. The
// frame is centred across only: it begins at the top, so its bottom edge equals the height of the
// page.
TEST_F(SettingsWindowFixture, ScanSetsTheLayoutCentredOnTheFeeder) {
    basic().nScanSource = 1;
    basic().nScanSize = 0; // A4
    // The record was written directly and not through the controls, so the window is brought in
    // line with it before the command.
    window->ShowSettings();
    command("SCAN");
    // SCAN leaves the layout in a global, in fixed point with steps of 1/65536 inch; hence the
    // tolerance instead of an exact comparison.
    float left = velmora::twain::fix32ToFloat(ImageLayout.Frame.Left);
    float right = velmora::twain::fix32ToFloat(ImageLayout.Frame.Right);
    EXPECT_NEAR(left, (8.5f - 210 / 25.4f) / 2, 1e-3);
    EXPECT_NEAR(right - left, 210 / 25.4f, 1e-3);
    EXPECT_NEAR(velmora::twain::fix32ToFloat(ImageLayout.Frame.Bottom), 297 / 25.4f, 1e-3);
    EXPECT_EQ(g_xResolution, 300);
}

// Once the front count is above 0, each timer tick activates the window and moves the count on,
// until it ends after 33 ticks.
TEST_F(SettingsWindowFixture, FrontCountActivatesForThirtyThreeTicks) {
    int activations = 0;
    static constexpr EventTypeSpec kActivated{kEventClassWindow, kEventWindowActivated};
    EventHandlerRef h = nullptr;
    // The handler only counts and reports the event as not handled, so that the window's own
    // handlers still receive it.
    InstallEventHandler(GetWindowEventTarget(window->GetWindowRef()),
                        [](EventHandlerCallRef, EventRef, void* n) {
                            ++*static_cast<int*>(n);
                            return eventNotHandledErr;
                        },
                        1, &kActivated, &activations, &h);
    owner->m_nFrontCount = 1;
    int ticks = 0;
    // The limit of 40 ends the loop should the count never run out; the exact comparison with 33
    // afterwards tells the two endings apart.
    for (; ticks < 40 && owner->m_nFrontCount > 0; ++ticks) {
        // Each round starts from an inactive window, so that the activation made by the tick is a
        // new one to count.
        ActivateWindow(window->GetWindowRef(), false);
        window->TimerTick();
    }
    EXPECT_EQ(ticks, 33);
    EXPECT_EQ(activations, 33);
    // The handler holds a pointer to the local counter while the window lives until TearDown,
    // which activates or closes it after this function has returned.
    RemoveEventHandler(h);
}

// The wait for the next page applies to this host. 32 ticks leave the flag set and the next one
// clears it; the fixture's TearDown resets the host's name.
TEST_F(SettingsWindowFixture, ImageCaptureHostGetsTheNextPageAfterThirtyThreeTicks) {
    g_MainIdentifier = "com.apple.ImageCaptureApp";
    g_bMultiPage = true;
    for (int i = 0; i < 32; ++i)
        window->TimerTick();
    EXPECT_TRUE(g_bMultiPage);
    window->TimerTick();
    EXPECT_FALSE(g_bMultiPage);
}

// A field's text and the stored level can differ while the user types. Follows the text through
// each way it is settled: at once when too high, on leaving the field when too low, and at the
// next tick when the field never had the focus.
TEST_F(SettingsWindowFixture, ALevelFieldIsCommittedWhenTheFocusLeavesIt) {
    // Key events and focus changes need a visible, active window, and the second tab has to be in
    // front because the level fields are on its pane.
    ShowWindow(window->GetWindowRef());
    QApplication::setActiveWindow(window->GetWindowRef()->widget());
    SetControl32BitValue(view("TABC", 128), 2);
    window->TabEventHandlerProc();
    ControlRef max = window->control(W::kMaxEdit);
    SetKeyboardFocus(window->GetWindowRef(), max);
    SetControlText(max, "");
    // The correction happens while typing: 3 and 30 are kept, and the second zero makes 300, which
    // becomes 255.
    QTest::keyClicks(max, "3x00");
    // The filter took no letter; 300 is above the highest and shows 255, all selected.
    EXPECT_EQ(GetControlText(max), "255");
    EXPECT_EQ(record().imageQuality.fValue[0][zoneMax], 255);
    // Below the lowest bound (Min + 1) a typed value waits for the focus to leave.
    record().imageQuality.fValue[0][zoneMin] = 40;
    // The 255 is still selected, so the first key replaces it. With Min at 40 the lowest allowed
    // is 41, but 20 could be the start of 200, so it is not corrected yet and the record keeps
    // 255.
    QTest::keyClicks(max, "20");
    EXPECT_EQ(GetControlText(max), "20");
    EXPECT_EQ(record().imageQuality.fValue[0][zoneMax], 255);
    // Tab moves the focus away, which commits the text and raises 20 to 41.
    QTest::keyClick(max, Qt::Key_Tab);
    EXPECT_EQ(record().imageQuality.fValue[0][zoneMax], 41);
    EXPECT_EQ(GetControlText(max), "41");
    // A value within the bounds is kept; leaving by a click (a control hit) commits too.
    record().imageQuality.fValue[0][zoneMin] = 0;
    SetKeyboardFocus(window->GetWindowRef(), max);
    // The cursor goes behind the last digit and two backspaces remove the 41, so the new digits do
    // not join the old ones.
    QTest::keyClick(max, Qt::Key_End);
    QTest::keyClick(max, Qt::Key_Backspace);
    QTest::keyClick(max, Qt::Key_Backspace);
    QTest::keyClicks(max, "250");
    // The focus moves first and the click follows, so the commit is tested for a user who goes
    // straight to another control.
    SetKeyboardFocus(window->GetWindowRef(), window->control(W::kMinEdit));
    QTest::mouseClick(window->control(W::kMinEdit), Qt::LeftButton);
    EXPECT_EQ(record().imageQuality.fValue[0][zoneMax], 250);
    // Pasted text in a field without the focus goes back at the next tick.
    SetControlText(max, "17");
    // The text was set without typing or focus, so no commit will come for it. The tick shows the
    // stored level again instead of taking over the 17.
    window->TimerTick();
    EXPECT_EQ(GetControlText(max), "250");
}

// While the scan flag is set, the window must neither act on a click nor become active. The click
// goes in as a mouse event, a longer way than the command call of the other tests.
TEST_F(SettingsWindowFixture, AClickDuringAScanIsDroppedAndTheWindowStaysInactive) {
    ShowWindow(window->GetWindowRef());
    owner->m_bPreviewScan = 1;
    ActivateWindow(window->GetWindowRef(), false);
    int before = record().basicScanning.nScanSource;
    QTest::mouseClick(view("BASI", 5), Qt::LeftButton); // the source illustration
    EXPECT_EQ(record().basicScanning.nScanSource, before);
    // The call itself is not refused: the window becomes active and is made inactive again, so the
    // state is read only after the call.
    ActivateWindow(window->GetWindowRef(), true); // the activation is undone while it runs
    EXPECT_FALSE(IsWindowActive(window->GetWindowRef()));
    owner->m_bPreviewScan = 0;
    ActivateWindow(window->GetWindowRef(), true);
    // With the flag cleared the same call holds, which shows that the flag alone undid it.
    EXPECT_TRUE(IsWindowActive(window->GetWindowRef()));
}

// Replaces the function that opens things on the desktop with one that records its argument, so
// nothing is started and each target can be seen as a single string.
TEST_F(SettingsWindowFixture, HelpAndTheWebPageOpenAsOneArgument) {
    std::vector<std::string> opened;
    setDesktopOpener([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    command("HELP");
    command("ABOU");
    // The web page is opened from the About box, so this command goes to the event target of that
    // dialog, which the command before it has opened.
    ProcessHICommand(GetWindowEventTarget(window->aboutDlg()->GetWindowRef()), fourCC("ABHP"), nullptr);
    // The replacement refers to the local list. It is removed before the first fatal check, which
    // could otherwise return with it still in place.
    setDesktopOpener(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    // The staged Resources path has blanks ("Image Capture/TWAIN Data Sources"): one argument.
    EXPECT_EQ(opened[0], (stagedResources() / "English.lproj/Help/index.html").string());
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
    EXPECT_EQ(opened[1], makerWebAddress());
}

// Each source keeps a custom size of its own at the end of its list, index 5 on the glass and 7 on
// the feeder. Moving the frame must select that entry and remember the rectangle for that source
// alone.
TEST_F(SettingsWindowFixture, AFrameMovedByHandIsTheSourcesCustomSize) {
    struct Case {
        int source, customIndex;
    } cases[] = {{0, 5}, {1, 7}};
    for (const Case& c : cases) {
        choose(W::kSource, c.source + 1);
        // Starts from A4, so that the change to the custom size can be seen.
        choose(W::kScanSize, 1);
        // The frame, as the preview would leave it after a drag.
        window->preview().SetTrackerZone(c.source, c.customIndex, ScanZone{1, 2, 3, 4});
        // The zone holds left, top, width and height. The call takes the rectangle over into the
        // record and the pop-up; the width of 3 then reads 3.00 in with the ruler on inches.
        window->ChangeToCustomSize();
        EXPECT_EQ(basic().nScanSize, c.customIndex);
        EXPECT_EQ(GetControl32BitValue(window->control(W::kScanSize)), c.customIndex + 1);
        EXPECT_EQ(window->m_rectCustom[c.source].width, 3);
        EXPECT_EQ(window->m_rectCustom[c.source].height, 4);
        choose(W::kRuler, 1);
        EXPECT_EQ(text("MAIN", 300), "3.00 in");
    }
}

// A picture of each tab of the window, and what it shows: each control named below is drawn
// in it at the control's own place, the tab's pane only on its own tab, and the preview with
// the red outline of the glass.
TEST_F(SettingsWindowFixture, ScreenshotOfTheWindow) {
    showActive();
    QWidget* w = window->GetWindowRef()->widget();
    w->adjustSize();
    QCoreApplication::processEvents();
    // Cuts a control's area out of the window's picture. The position is taken relative to the
    // window `w`, not to the direct parent, since the controls sit inside nested panes.
    auto region = [&](const QImage& shot, QWidget* c) {
        return shot.copy(QRect(c->mapTo(w, QPoint(0, 0)), c->size()));
    };
    // The number of different colours in a picture, used to tell a drawn control from an empty
    // area.
    auto colours = [](const QImage& image) {
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen.size();
    };
    // The variable chooses where the picture goes; unset or empty means the working folder.
    const char* out = std::getenv("VELMORA_SCREENSHOT");
    std::string path = out && *out ? out : "settings-window.png";
    const struct {
        int tab;
        std::vector<QWidget*> shown;
        QWidget* hidden;
    } tabs[] = {
        {1, {view("MAIN", 5), window->control(W::kSource), window->control(W::kScanSize)}, window->control(W::kMaxEdit)},
        {2, {window->control(W::kMaxEdit), window->control(W::kChannel)}, window->control(W::kSource)},
        {3, {window->control(W::kRotation), window->control(W::kDescreen)}, window->control(W::kMaxEdit)},
    };
    for (const auto& t : tabs) {
        SetControl32BitValue(view("TABC", 128), t.tab);
        window->TabEventHandlerProc();
        QImage shot = w->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 700);
        for (QWidget* c : t.shown) {
            // Fatal, since comparing pictures of a hidden control would say nothing.
            ASSERT_TRUE(c->isVisible()) << t.tab;
            // Drawn there: the same pixels as the control's own picture (inside its rounded
            // corners, whose background is the parent's), and not a blank area.
            const QRect inner = QRect(QPoint(0, 0), c->size()).adjusted(3, 3, -3, -3);
            // `QImage` comparison takes pictures of different formats as unequal, so the control's
            // own picture is converted to the format of the window's first.
            QImage own = c->grab().toImage().convertToFormat(shot.format());
            EXPECT_EQ(region(shot, c).copy(inner), own.copy(inner))
                << "tab " << t.tab << " " << c->property("controlId").toInt();
            EXPECT_GT(colours(own), 2u) << "tab " << t.tab;
        }
        EXPECT_FALSE(t.hidden->isVisible()) << t.tab;
        // The preview pane beside every tab: the glass outlined in red (its right edge, right of
        // the frame), white inside.
        QImage pane = region(shot, window->preview().view());
        // Follows the middle row from the centre to the right edge and counts the pixels that are
        // clearly red. The limits leave room for blending at the line's edge.
        int red = 0;
        for (int x = pane.width() / 2; x < pane.width(); ++x) {
            const QColor c = pane.pixelColor(x, pane.height() / 2);
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
        EXPECT_GT(red, 0) << t.tab;
        EXPECT_EQ(pane.pixelColor(pane.width() / 2, pane.height() / 2), QColor(Qt::white)) << t.tab;
        // The first tab keeps the path as given and the others get a suffix before the extension:
        // settings-window.png, then settings-window-tab2.png.
        std::string name = t.tab == 1 ? path : path.substr(0, path.rfind('.')) + "-tab" + std::to_string(t.tab) + ".png";
        EXPECT_TRUE(shot.save(QString::fromStdString(name)));
    }
}

} // namespace

namespace {

using twainui::test::dragInPreview;

// For tests that need real mouse and focus behaviour: the window is on the screen and active, and
// the frame is small enough to leave free space in the preview for starting a new one.
class ShownSettingsWindow : public SettingsWindowFixture {
protected:
    // The base must run first, as it makes the window that the two steps after it use.
    void SetUp() override {
        SettingsWindowFixture::SetUp();
        showActive();
        choose(W::kScanSize, 2); // A5: room beside and below the frame
    }
    Rect frame() { return window->preview().tracker().frame(); }
    // `Rect` is a plain struct without a comparison operator, so the four edges are compared one
    // by one.
    bool same(Rect a, Rect b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }
    QWidget* pane() { return window->preview().view(); }
};

// The same drag is tried under three conditions that must block it and then once without any. The
// last try matters: it shows that the drag does change the frame, so the unchanged frames before
// it mean something.
TEST_F(ShownSettingsWindow, NothingIsDraggedWhileADialogIsOpenOrTheWindowIsInactive) {
    const Rect before = frame();
    // The drag starts at x = 300, so the frame has to end left of that. A press inside the frame
    // would move it instead of drawing a new one.
    ASSERT_LT(before.right, 300);
    const struct {
        const char* name;
        std::function<void()> open, close;
    } blocks[] = {
        {"port dialog", [&] { command("PORT"); }, [&] { window->CloseSubDlg(); }},
        {"favourites dialog", [&] { command("FAVO"); }, [&] { window->CloseSubDlg(); }},
        {"inactive window", [&] { window->Deactivated(); }, [&] { window->Activated(); }},
    };
    for (const auto& b : blocks) {
        b.open();
        dragInPreview(pane(), QPoint(300, 410), QPoint(390, 520));
        EXPECT_TRUE(same(frame(), before)) << b.name;
        EXPECT_EQ(basic().nScanSize, 1) << b.name;
        // Takes the obstacle away before the next one is set up, so each is tested alone.
        b.close();
    }
    // With nothing in the way the same drag draws a new frame.
    dragInPreview(pane(), QPoint(300, 410), QPoint(390, 520));
    EXPECT_EQ(frame().left, 300);
    EXPECT_EQ(frame().right, 390);
    // A frame drawn by hand is the glass's custom size, index 5, where the blocked tries left A5
    // at 1.
    EXPECT_EQ(basic().nScanSize, 5);
}

// One host sends no mouse-moved events: the window's timer gives the preview one per tick, so
// the frame's cursors still follow the pointer.
TEST_F(ShownSettingsWindow, TheTimerFeedsMouseMovesToTheFrameForExactScan) {
    const Rect f = frame();
    const CRectTracker& t = window->preview().tracker();
    // The tick reads the position of the real pointer, so the pointer itself is moved to the
    // middle of the frame's right edge.
    QCursor::setPos(pane()->mapToGlobal(QPoint(f.right, (f.top + f.bottom) / 2)));
    SetThemeCursor(kThemeArrowCursor);
    window->TimerTick();
    EXPECT_EQ(CurrentImageCursor(), nullptr); // another host: its own events do it
    g_MainIdentifier = "com.exactcode.ExactScan";
    window->TimerTick();
    ASSERT_NE(t.cursor(5), nullptr);
    EXPECT_EQ(CurrentImageCursor(), t.cursor(5)); // the right edge
    // Not while a dialog of the window is open.
    QCursor::setPos(pane()->mapToGlobal(QPoint(f.left, f.top)));
    window->m_bSubDialog = 1;
    window->TimerTick();
    // The pointer is now on the top-left corner, but the cursor is still that of the right edge:
    // the tick gave the preview no move. The next tick, with the flag cleared, changes it.
    EXPECT_EQ(CurrentImageCursor(), t.cursor(5));
    window->m_bSubDialog = 0;
    window->TimerTick();
    EXPECT_EQ(CurrentImageCursor(), t.cursor(0)); // the top-left corner
    // The cursor belongs to the whole process, so it is put back for the tests that follow.
    SetThemeCursor(kThemeArrowCursor);
}

// The frame's nine cursors and the three zoom cursors are the bundle's pictures, with their
// hot spot in the middle; without a picture the theme's cursor stands in.
TEST_F(ShownSettingsWindow, TheFrameAndZoomCursorsAreTheBundlesPictures) {
    // The codes 0 to 3 are the corners and 4 to 7 the edges, so codes two apart lie opposite each
    // other; 8 is the inside of the frame.
    CRectTracker& t = window->preview().tracker();
    for (int code = 0; code < 9; ++code) {
        ASSERT_NE(t.cursor(code), nullptr) << code;
        EXPECT_EQ(t.cursor(code)->hotSpot(), QPoint(7, 7)) << code;
        EXPECT_EQ(t.cursor(code)->pixmap().size(), QSize(16, 16)) << code;
    }
    // The opposite corners and edges share a picture; the others differ.
    EXPECT_EQ(t.cursor(0)->pixmap().toImage(), t.cursor(2)->pixmap().toImage());
    EXPECT_EQ(t.cursor(5)->pixmap().toImage(), t.cursor(7)->pixmap().toImage());
    EXPECT_NE(t.cursor(0)->pixmap().toImage(), t.cursor(1)->pixmap().toImage());
    EXPECT_NE(t.cursor(4)->pixmap().toImage(), t.cursor(5)->pixmap().toImage());
    const Rect f = frame();
    // `Point` has its vertical part first, so the middle is written as y, then x.
    const Point inside{int16_t((f.top + f.bottom) / 2), int16_t((f.left + f.right) / 2)};
    t.SetCursor(inside);
    EXPECT_EQ(CurrentImageCursor(), t.cursor(8));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    // An image cursor reaches the screen as Qt's override cursor. Off the frame the override has
    // to be removed altogether, or it would hide the normal cursors of the application.
    EXPECT_EQ(QGuiApplication::overrideCursor()->pixmap().toImage(), t.cursor(8)->pixmap().toImage());
    t.SetCursor(Point{int16_t(f.bottom + 40), int16_t(f.right + 40)});
    EXPECT_EQ(CurrentImageCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    CPreview& p = window->preview();
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(p.zoomCursor(i), nullptr) << i;
    // The mode, 1 to enlarge and 2 to reduce, is also the number of its cursor; 0 is kept for a
    // zoom that can go no further.
    p.SetEnlargeAndReduceCursor(1, inside);
    EXPECT_EQ(CurrentImageCursor(), p.zoomCursor(1));
    p.SetEnlargeAndReduceCursor(2, inside);
    EXPECT_EQ(CurrentImageCursor(), p.zoomCursor(2));
    // Enlarges up to the limit of 8, where asking for the enlarging cursor gives the one for the
    // limit.
    while (p.zoom() < 8)
        p.Enlarge(inside);
    p.SetEnlargeAndReduceCursor(1, inside); // no further: the limit's own cursor
    EXPECT_EQ(CurrentImageCursor(), p.zoomCursor(0));

    // A frame whose pictures are missing shows the theme's cursors.
    CRectTracker bare;
    // The result reports that pictures are missing, yet the frame stays usable.
    EXPECT_FALSE(bare.LoadCursor(std::filesystem::temp_directory_path() / "no-such-resources"));
    bare.Init(nullptr, nullptr, Rect{22, 21, 400, 300});
    bare.setFrame(Rect{100, 100, 200, 200});
    // Vertical 150, horizontal 200: the middle of the right edge of the frame set above, hence the
    // cursor that points left and right.
    bare.SetCursor(Point{150, 200});
    EXPECT_EQ(CurrentImageCursor(), nullptr);
    EXPECT_EQ(CurrentThemeCursor(), kThemeResizeLeftRightCursor);
    SetThemeCursor(kThemeArrowCursor);
}

// Follows the dialog through the calls the data source makes during a transfer: show, hide when
// the page is read, destroy at the end. Hiding and destroying are separate steps, and only the
// second gives the window back, except after Cancel.
TEST_F(ShownSettingsWindow, TheProgressDialogHoldsTheWindowInactiveUntilItGoes) {
    WindowRef w = window->GetWindowRef();
    owner->ShowProgressDlg();
    ASSERT_NE(window->progressDlg(), nullptr);
    EXPECT_TRUE(window->progressDlg()->IsVisible());
    EXPECT_FALSE(IsWindowActive(w));
    EXPECT_EQ(owner->m_bPreviewScan, 1);
    // The page is read: the dialog hides but stays until the transfer ends.
    owner->HideProgressDlg();
    ASSERT_NE(window->progressDlg(), nullptr);
    EXPECT_FALSE(window->progressDlg()->IsVisible());
    owner->DestroyProgressDlg();
    // Destroying the dialog also clears the scan flag, without which the window would go on
    // refusing commands and activation.
    EXPECT_EQ(window->progressDlg(), nullptr);
    EXPECT_TRUE(IsWindowActive(w));
    EXPECT_EQ(owner->m_bPreviewScan, 0);
    // Cancel gives the window back at once.
    owner->ShowProgressDlg();
    EXPECT_FALSE(IsWindowActive(w));
    // Cancel is a command of the dialog, so it goes to the dialog's own target. It activates the
    // window at once, while the dialog object stays until the owner destroys it.
    ProcessHICommand(GetWindowEventTarget(window->progressDlg()->GetWindowRef()), fourCC("CANC"), nullptr);
    EXPECT_TRUE(IsWindowActive(w));
    EXPECT_EQ(owner->m_bCancelScan, 1);
    // After Cancel the progress call answers true, which is how the code that reads the page
    // learns of it.
    EXPECT_TRUE(owner->SetProgressDlg(50));
    owner->DestroyProgressDlg();
}

// A network device kept by its name is searched for again before a preview, as before a scan:
// its address may have changed since it was chosen.
TEST_F(ShownSettingsWindow, PreviewFindsANetworkDeviceAgainByItsName) {
    // Stands in for the network and only records what is searched for. It never calls the
    // callback, so no device is found and the preview goes no further on a real network.
    struct Search : velmora::scanner::NetworkDiscoveryHooks {
        std::string interfaceSuffix() override { return "%lo"; }
        uint32_t scopeId() override { return 0; }
        std::vector<std::string> interfaceNames() override { return {}; }
        void findNetworkDevice(const std::string& address, const std::string&, FoundCallback, void*, bool,
                               const std::string& community) override {
            searches.push_back(address + " " + community);
        }
        std::vector<std::string> searches;
    } search;
    auto* saved = g_LLD.hooks().network;
    // The hooks are global and `search` is local, so the old ones are put back right after the
    // command, ahead of the fatal check.
    g_LLD.hooks().network = &search;
    PORTSETTING& port = basic().portSetting;
    port.nDeviceMode = 2;
    std::strcpy(port.szMachineIP, "127.0.0.1");
    std::strcpy(port.szLocationIp, "OFFICE");
    std::strcpy(port.szCommunity, "garnet");
    command("PREV");
    g_LLD.hooks().network = saved;
    ASSERT_EQ(search.searches.size(), 1u);
    EXPECT_EQ(search.searches[0], "255.255.255.255 garnet");
    EXPECT_STREQ(g_HostName, "OFFICE");
    // Empties the list of alerts, so that one raised by the failed search is not counted in a
    // later test.
    headlessAlertSink().clear();
}

} // namespace

namespace {

// The zoomed preview scrolls 5 pixels for an arrow and the visible part less one pixel for a
// click beside the thumb, across and down.
TEST_F(ShownSettingsWindow, ScrollBarsStepFivePixelsAndAPageLessOne) {
    // ENLA only chooses the enlarging mode; the click in the pane after it does the zooming, from
    // 1 to 2.
    ASSERT_EQ(command("ENLA"), noErr);
    QTest::mouseClick(pane(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    ASSERT_FLOAT_EQ(window->preview().zoom(), 2.0f);
    // The picture area runs from 21 to the width less 3 across, and from 22 to the height less 2
    // down. A page step is this length less one pixel, so one line stays in view.
    const int visible[2] = {(pane()->width() - 3) - 21, (pane()->height() - 2) - 22};
    for (int bar = 0; bar < 2; ++bar) {
        auto* sb = qobject_cast<QScrollBar*>(view("MAIN", bar == 0 ? 12 : 13));
        ASSERT_NE(sb, nullptr);
        sb->setValue(0);
        sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(sb->value(), 5) << bar;
        sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // The bar stops at its maximum, which comes first when less than a page is left to scroll.
        EXPECT_EQ(sb->value(), std::min(5 + visible[bar] - 1, sb->maximum())) << bar;
        const float offset = bar == 0 ? window->preview().offset().x : window->preview().offset().y;
        // The picture moves against the bar: scrolled by 5, it is drawn at -5.
        EXPECT_EQ(offset, -float(sb->value())) << bar;
        sb->triggerAction(QAbstractSlider::SliderSingleStepSub);
        sb->triggerAction(QAbstractSlider::SliderPageStepSub);
        // The two steps back cover at least the distance gone forward, and the bar stops at 0, so
        // it ends there even if the page step was cut short.
        EXPECT_EQ(sb->value(), 0) << bar;
    }
}

} // namespace
