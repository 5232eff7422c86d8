// The preview pane in a settings window against SANE's test backend: a preview scan of the
// whole glass, the frame drawn and dragged over it, zoom and scroll, and a picture of it.
#include "PreviewTestSupport.h"

#include "twainui/MainScanSettingWindow.h"

#include "twain/DataSource.h"

#include "foundation/Root.h"
#include "sanefixture/SaneTestConfig.h"
#include "scanner/AccessToken.h"
#include "scanner/LLDOperator.h"
#include "scanner/TokenSweep.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace twainui;

namespace {

std::filesystem::path stagedBundle() {
    return velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds");
}

class PreviewScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(velmora::testing::useSaneTestBackend(&error)) << error;
        // A coloured picture, so that the preview shows something to look at.
        picture = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_SANE_OPTIONS", "test-picture=Color pattern");
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(stagedBundle());
        TW_IDENTITY id{};
        id.Id = 7;
        ASSERT_EQ(DS_EntryImpl(&host, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
        // The window as the source builds it: through the settings object and its factory.
        owner = std::make_unique<MainScanSettingDlg>();
        ASSERT_EQ(owner->DisplayUserInterface(false, false), 0);
        window = dynamic_cast<MainScanSettingWindow*>(owner->window());
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        window = nullptr;
        owner.reset();
        TW_IDENTITY id{};
        DS_EntryImpl(&host, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(std::nullopt);
        QCoreApplication::processEvents();
        // The token files live in this process's own folder and go with it; their semaphore
        // sets would outlive it and be found again by a later file on the same inode (the
        // source's count, which rests at 0, then taken for the device's, which never frees).
        std::string folder;
        if (velmora::scanner::GetPreferencesFolder(folder))
            velmora::scanner::removeFolderTokenSets(folder);
    }
    CPreview& preview() { return window->preview(); }
    OSStatus command(const char* id) {
        return ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), fourCCFromText(id), nullptr);
    }
    void save(const char* name) {
        const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR");
        std::filesystem::path out = dir ? dir : std::filesystem::temp_directory_path();
        preview().grab().save(QString::fromStdString((out / name).string()));
    }
    void drag(QPoint from, QPoint to) {
        preview().view()->window()->show();
        twainui::test::dragInPreview(preview().view(), from, to);
    }

    TW_IDENTITY host{};
    std::unique_ptr<velmora::testing::ScopedEnv> picture;
    std::unique_ptr<MainScanSettingDlg> owner;
    // Owned by `owner`.
    MainScanSettingWindow* window = nullptr;
};

TEST_F(PreviewScanTest, APreviewOfTheGlassIsShownWithItsHistogramAndTheFrameOverIt) {
    EXPECT_TRUE(preview().displayImage().isNull());
    ASSERT_EQ(command("PREV"), noErr);
    const QImage& image = preview().displayImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 638);
    EXPECT_EQ(image.height(), 877);
    EXPECT_TRUE(preview().previewExists());
    uint64_t counted = 0;
    for (int i = 0; i < 256; ++i)
        counted += preview().GetGraysValues()[i];
    EXPECT_EQ(counted, 638u * 877u);
    // The test backend's picture is not a blank page.
    int distinct = 0;
    for (int i = 0; i < 256; ++i)
        distinct += preview().GetGraysValues()[i] > 0;
    EXPECT_GT(distinct, 2);
    EXPECT_FALSE(owner->m_bPreviewScan);
    save("preview-scan.png");

    // The same settings again do not process the picture again; a new gamma does.
    int before = preview().reprocessCount();
    preview().ProcessImageQuality();
    EXPECT_EQ(preview().reprocessCount(), before);
    MainScanSettingDlg::m_MainSettings.imageQuality.fValue[0][zoneGamma] = 2.0f;
    preview().ProcessImageQuality();
    EXPECT_EQ(preview().reprocessCount(), before + 1);
}

TEST_F(PreviewScanTest, DraggingANewFrameMakesACustomSizeAndZoomKeepsTheFrameOnTheImage) {
    ASSERT_EQ(command("PREV"), noErr);
    // A5 leaves room beside and below its frame for a new one.
    SetControl32BitValue(window->control(MainScanSettingWindow::kScanSize), 2);
    ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), fourCCFromText("SIZE"),
                     window->control(MainScanSettingWindow::kScanSize));
    ASSERT_LT(preview().tracker().frame().right, 300);
    drag(QPoint(300, 410), QPoint(390, 520));
    const BASICSCANNING& b = MainScanSettingDlg::m_MainSettings.basicScanning;
    EXPECT_EQ(b.nScanSize, 5); // the glass's custom size
    Rect f = preview().tracker().frame();
    EXPECT_EQ(f.left, 300);
    EXPECT_EQ(f.top, 410);
    EXPECT_EQ(f.right, 390);
    EXPECT_EQ(f.bottom, 520);
    ScanZone z = window->m_rectCustom[0];
    EXPECT_NEAR(z.width, 90 * 8.5f / 396, 0.04f);
    EXPECT_NEAR(z.x, (300 - 21) * 8.5f / 396, 1e-4);
    EXPECT_EQ(GetControl32BitValue(window->control(MainScanSettingWindow::kScanSize)), 6);
    save("preview-frame.png");

    // Moving the frame keeps its size.
    drag(QPoint(340, 460), QPoint(320, 430));
    f = preview().tracker().frame();
    EXPECT_EQ(f.right - f.left, 90);
    EXPECT_EQ(f.left, 280);
    EXPECT_EQ(f.top, 380);

    // Zoom in at a point; the scroll offset stays within the bars.
    ASSERT_EQ(command("ENLA"), noErr);
    QWidget* v = preview().view();
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_FLOAT_EQ(preview().zoom(), 2.0f);
    EXPECT_GT(preview().scrollMaximum(0), 0);
    EXPECT_LE(-preview().offset().x, float(preview().scrollMaximum(0)));
    EXPECT_GE(-preview().offset().x, 0.0f);
    save("preview-zoom2.png");
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_FLOAT_EQ(preview().zoom(), 8.0f);
    EXPECT_TRUE(preview().zoomLimit());
    EXPECT_FALSE(window->control(MainScanSettingWindow::kEnlargeTool)->isEnabled());
    ASSERT_EQ(command("REDU"), noErr);
    for (int i = 0; i < 9; ++i)
        QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_FLOAT_EQ(preview().zoom(), 1.0f);
    EXPECT_EQ(preview().scrollMaximum(0), 0);
    EXPECT_EQ(preview().scrollMaximum(1), 0);
    EXPECT_FALSE(window->control(MainScanSettingWindow::kReduceTool)->isEnabled());
}

// The test grid's cells are square in the preview in every image type, whether the type is
// chosen before the preview or after it; the cells are as large in each (the same picture).
TEST_F(PreviewScanTest, GridCellsAreSquareInColourGrayAndBlackAndWhite) {
    velmora::testing::ScopedEnv grid("VELMORA_SANE_OPTIONS", "test-picture=Grid");
    auto chooseType = [&](int value) {
        ControlRef c = window->control(MainScanSettingWindow::kImageType);
        SetControl32BitValue(c, value);
        ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), GetControlCommandID(c), c);
    };
    ASSERT_EQ(command("PREV"), noErr);
    twainui::test::CellShape colour = twainui::test::cellShape(preview().displayImage());
    ASSERT_GT(colour.down, 5);
    EXPECT_NEAR(colour.ratio(), 1.0, 0.2);
    save("preview-grid-colour.png");
    const struct {
        const char* name;
        int type;
        bool scanAgain;
    } cases[] = {{"gray after a colour preview", 2, false}, {"gray preview", 2, true},
                 {"black and white after a preview", 1, false}, {"black and white preview", 1, true}};
    for (const auto& c : cases) {
        chooseType(3);
        ASSERT_EQ(command("PREV"), noErr);
        chooseType(c.type);
        if (c.scanAgain) {
            ASSERT_EQ(command("PREV"), noErr);
        }
        const QImage& image = preview().displayImage();
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.width(), 638) << c.name;
        twainui::test::CellShape shape = twainui::test::cellShape(image);
        EXPECT_NEAR(shape.ratio(), 1.0, 0.2) << c.name << ": " << shape.across << " x " << shape.down;
        EXPECT_NEAR(shape.across, colour.across, colour.across * 0.2) << c.name;
        // Gray and black and white show no colour.
        QColor px = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_EQ(px.red(), px.green()) << c.name;
        EXPECT_EQ(px.green(), px.blue()) << c.name;
        save(c.type == 2 ? "preview-grid-gray.png" : "preview-grid-bw.png");
    }
}

// A page read with its progress dialog: the window takes no input while it is read, the
// dialog hides once the page is in (it goes when the transfer ends) and the window comes back.
TEST_F(PreviewScanTest, TheProgressDialogHidesWhenThePageIsRead) {
    MAINSETTING& s = MainScanSettingDlg::m_MainSettings;
    s.basicScanning.nResolution = 0; // 75 dpi
    s.basicScanning.nScanSize = 1;   // A5
    window->ShowSettings();
    ShowWindow(window->GetWindowRef());
    ActivateWindow(window->GetWindowRef(), true);
    // Scan sets the layout; the source's object starts the scan, the transfer reads the page.
    ASSERT_EQ(command("SCAN"), noErr);
    ASSERT_EQ(owner->StartScan(), 0);
    ASSERT_EQ(g_LLD.DevMon_StartScan(true), 0);
    bool inactiveWhileRead = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        inactiveWhileRead = inactiveWhileRead || (window->progressDlg() && !IsWindowActive(window->GetWindowRef()));
    });
    watch.start();
    int status = -1;
    std::vector<uint8_t> page = owner->ScanToImageBuf(status);
    watch.stop();
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(page.empty());
    EXPECT_TRUE(inactiveWhileRead);
    ASSERT_NE(window->progressDlg(), nullptr);
    EXPECT_FALSE(window->progressDlg()->IsVisible());
    owner->DestroyProgressDlg();
    EXPECT_EQ(window->progressDlg(), nullptr);
    EXPECT_TRUE(IsWindowActive(window->GetWindowRef()));
    g_LLD.DevMon_Close();
}

TEST_F(PreviewScanTest, RulersInEveryUnitOverThePreview) {
    ASSERT_EQ(command("PREV"), noErr);
    const char* names[] = {"preview-ruler-in.png", "preview-ruler-cm.png", "preview-ruler-mm.png",
                           "preview-ruler-px.png"};
    for (int unit = 0; unit < 4; ++unit) {
        ControlRef ruler = window->control(MainScanSettingWindow::kRuler);
        SetControl32BitValue(ruler, unit + 1);
        ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), GetControlCommandID(ruler), ruler);
        EXPECT_EQ(preview().rulerUnit(), unit);
        QImage shot = preview().grab();
        ASSERT_FALSE(shot.isNull());
        // The corner band colour, and the red outline of the scannable area.
        EXPECT_EQ(shot.pixelColor(10, 2).red(), 198) << unit;
        save(names[unit]);
    }
}

// Without sRGB the shown lines are taken as the base image; what the settings make from it
// afterwards is what a preview with those settings shows.
TEST_F(PreviewScanTest, TheBaseImageTakenFromTheShownLinesIsTheBaseImage) {
    IMAGEQUALITY& quality = MainScanSettingDlg::m_MainSettings.imageQuality;
    const IMAGEQUALITY saved = quality;
    quality.bSRGB = 1;
    ASSERT_EQ(command("PREV"), noErr);
    const QImage converted = preview().displayImage().copy();
    ASSERT_FALSE(converted.isNull());
    quality.bSRGB = 0;
    ASSERT_EQ(command("PREV"), noErr);
    const QImage plain = preview().displayImage().copy();
    EXPECT_NE(plain, converted);
    quality.bSRGB = 1;
    preview().ProcessImageQuality();
    EXPECT_EQ(preview().displayImage(), converted);
    quality = saved;
}

} // namespace
