// The older form of Printpane loaded as the print dialog host loads it: factory, interface
// query and counts, the pane built into a user pane, its record in the settings ticket, and
// the job options its buttons, pop-ups and the Print command write.
#include "CarbonPane.h"
#include "PrintHost.h"

#include "foundation/DynamicLibrary.h"
#include "pde/FactoryPlugIn.h"
#include "pde/PlugInLoader.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::pde;
using velmora::printpane::decodeTicketBlob;
using velmora::printpane::encodeTicketBlob;
using velmora::printpane::ImageOptionsTicketBlob;

namespace {

// The record helper and the tests that plant a record share this key, so it must stay the one the
// pane writes under.
constexpr const char* kTicketKey = "com.apple.print.PrintSettingsTicket.PRDX";

// The variable has to be set before the run: getenv gives null for an unset one, and a path cannot
// be built from a null pointer.
std::filesystem::path bundlePath() { return std::getenv("PRINTPANE_BUNDLE"); }

// Each test gets its own host, dialog, plug-in and panel. Tests drive the panel or its Qt
// controls, then read the outcome from the host through record() and jobOptions().
class CarbonPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<printtest::PrintHost>();
        dialog = std::make_unique<QDialog>();
        dialog->resize(600, 400);
        std::string error;
        plugIn = LoadedFactoryPlugIn::load(bundlePath(), &error);
        // A fatal failure leaves SetUp here, so no panel is built on a null plug-in. TearDown
        // still runs, and resetting the empty pointers does no harm.
        ASSERT_TRUE(plugIn) << error;
        panel = std::make_unique<FactoryPanel>(plugIn, host->printSession(), dialog.get());
    }
    void TearDown() override {
        // The panel was built from the plug-in, the session and the dialog, so it goes first,
        // while all three still exist. The others follow in reverse order of creation.
        panel.reset();
        plugIn.reset();
        dialog.reset();
        host.reset();
    }
    // Finds a control by its controlId property among the view's descendants. A widget without the
    // property reads as 0, so only non-zero ids can be searched for. The null for an unknown id
    // passes through the callers' qobject_cast, so one assertion catches both a missing control
    // and one of the wrong class.
    QWidget* control(int id) {
        for (QWidget* w : panel->panelView()->findChildren<QWidget*>())
            if (w->property("controlId").toInt() == id)
                return w;
        return nullptr;
    }
    PlistData record() {
        auto& data = host->printSession()->settingsTicket().data();
        auto it = data.find(kTicketKey);
        return it == data.end() ? PlistData{} : it->second.bytes;
    }
    const JobOptions& jobOptions() { return host->settings().jobOptions(); }
    // The pane shown in its dialog, its colour pop-up on the second item and its slider at
    // `sliderValue`: the start of the tests of the default button.
    void showOffDefaults(int sliderValue) {
        panel->willShow();
        dialog->show();
        // A fatal failure returns from this helper only. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE, or they would go on with null control pointers.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        colourPopUp = qobject_cast<QComboBox*>(control(1001));
        brightnessSlider = qobject_cast<QSlider*>(control(2001));
        defaultButton = qobject_cast<QPushButton*>(control(3002));
        ASSERT_TRUE(colourPopUp && brightnessSlider && defaultButton);
        colourPopUp->setCurrentIndex(1);
        brightnessSlider->setValue(sliderValue);
    }

    std::unique_ptr<printtest::PrintHost> host;
    std::unique_ptr<QDialog> dialog;
    std::shared_ptr<LoadedFactoryPlugIn> plugIn;
    std::unique_ptr<FactoryPanel> panel;
    // The pane's view owns these controls. They stay null in tests that do not call
    // showOffDefaults.
    QComboBox* colourPopUp = nullptr;
    QSlider* brightnessSlider = nullptr;
    QPushButton* defaultButton = nullptr;
};

} // namespace

TEST(CarbonPaneRecord, TwentyBigEndianBytes) {
    ImageOptionsTicketBlob blob;
    blob.words = {1, 2, 3, 0, -2};
    const PlistData bytes = encodeTicketBlob(blob);
    // Each word takes four bytes, high byte first; -2 is stored in two's complement as FF FF FF
    // FE.
    EXPECT_EQ(bytes, (PlistData{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(decodeTicketBlob(bytes), blob);
    // Parentheses give 19 zero bytes, where braces would give one byte of value 19. The 24 bytes
    // below make six whole words, so a multiple of four is not enough: only 20 will do.
    EXPECT_FALSE(decodeTicketBlob(PlistData(19)));
    EXPECT_FALSE(decodeTicketBlob(PlistData(24)));
}

TEST(CarbonPaneFactory, AnswersTheTwoInterfacesAndCounts) {
    std::string error;
    auto bundle = Bundle::withPath(bundlePath());
    ASSERT_TRUE(bundle);
    auto library = openExtensionObject(*bundle, &error);
    ASSERT_TRUE(library) << error;
    // The symbol is found by name and cast, so nothing checks its signature: the exported function
    // must match PDEFactoryFunction.
    auto factory = reinterpret_cast<PDEFactoryFunction>(library->symbol("PrinterCFPlugInK305"));
    ASSERT_TRUE(factory);
    // Counts registrations up and removals down, so 1 means one live instance and 0 means the
    // calls balance.
    struct Counter : PDEPlugInHost {
        int count = 0;
        void addInstanceForFactory(const PDEUUIDBytes&) override { ++count; }
        void removeInstanceForFactory(const PDEUUIDBytes&) override { --count; }
    } counter;
    // Serves twice as the unknown id: as a panel type for the factory and as an interface for
    // QueryInterface.
    const auto other = uuidFromString("00000000-1111-2222-3333-444444444444");
    EXPECT_EQ(factory(&counter, &*other), nullptr) << "no factory for another type";
    const auto type = uuidFromString(kPrinterModulePanelType);
    void* instance = factory(&counter, &*type);
    ASSERT_TRUE(instance);
    EXPECT_EQ(counter.count, 1);
    // An interface pointer leads to an object whose first field points to the function table,
    // hence the extra level of indirection. The instance itself is passed back as the first
    // argument of each call.
    const IUnknownVTbl* unknown = *static_cast<IUnknownVTbl**>(instance);
    // Starts non-null, so the check below proves that a refused query clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(instance, *other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(unknown->QueryInterface(instance, *uuidFromString(kIUnknownInterfaceID), &out), S_OK);
    EXPECT_EQ(out, instance);
    // The factory's reference and the one from the successful query make 2, and this release
    // leaves 1.
    EXPECT_EQ(unknown->Release(instance), 1u);
    void* extension = nullptr;
    ASSERT_EQ(unknown->QueryInterface(instance, *uuidFromString(kPDEInterfaceID), &extension), S_OK);
    const PDEVTbl* table = *static_cast<PDEVTbl**>(extension);
    PMPlugInAPIVersion version;
    EXPECT_EQ(table->GetAPIVersion(extension, &version), noErr);
    EXPECT_EQ(version.buildVersionMajor, 1u);
    EXPECT_EQ(version.baseVersionMajor, 1u);
    // The count was 1 before the extension was queried and reaches 0 here, so that query added
    // nothing to it. The extension is released separately afterwards, through the pointer's
    // address, which lets the call null it.
    EXPECT_EQ(unknown->Release(instance), 0u);
    EXPECT_EQ(counter.count, 0) << "the last release unregisters the instance";
    EXPECT_EQ(table->Release(&extension), noErr);
    EXPECT_EQ(extension, nullptr);
}

TEST_F(CarbonPaneTest, FirstUseFollowsThePPDAndStoresARecord) {
    EXPECT_EQ(panel->panelName(), "Image Options");
    EXPECT_EQ(panel->panelKind(), "com.appvendor.print.pde.PRDX");
    ASSERT_TRUE(panel->panelView());
    EXPECT_EQ(panel->panelView()->size(), QSize(439, 305));
    std::string error;
    // Before the pane was ever opened: the record as read (zeros) and no job options.
    panel->saveValuesAndReturnError(&error);
    EXPECT_EQ(record(), PlistData(20, 0));
    EXPECT_TRUE(jobOptions().empty());

    panel->willShow();
    auto* colour = qobject_cast<QComboBox*>(control(1001));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->count(), 2);
    EXPECT_EQ(colour->currentIndex(), 0) << "the PPD's mark, RGB";
    panel->saveValuesAndReturnError(&error);
    const auto blob = decodeTicketBlob(record());
    ASSERT_TRUE(blob);
    // The record counts pop-up items from 1: index 0 is stored as 1, and index 1 as 2.
    EXPECT_EQ(blob->words[0], 1);
    EXPECT_EQ(blob->words[1], 1);
    EXPECT_EQ(blob->words[4], 0);
    ASSERT_TRUE(jobOptions().find("ColorModel"));
    EXPECT_EQ(*jobOptions().find("ColorModel"), "RGB");
    EXPECT_EQ(*jobOptions().find("DrvResolution"), "600dpi");
}

TEST_F(CarbonPaneTest, ChoicesAndThePrintCommandReachTheJobOptions) {
    panel->willShow();
    auto* colour = qobject_cast<QComboBox*>(control(1001));
    auto* quality = qobject_cast<QComboBox*>(control(1002));
    auto* slider = qobject_cast<QSlider*>(control(2001));
    ASSERT_TRUE(colour && quality && slider);
    colour->setCurrentIndex(1);
    // Setting an index from code does not emit activated, which Qt keeps for the user's choice, so
    // the test sends it. The quality pop-up gets no such signal, yet its choice must still reach
    // the job options when printing.
    emit colour->activated(1);
    quality->setCurrentIndex(1);
    slider->setValue(3);
    EXPECT_TRUE(panel->shouldPrint());
    EXPECT_EQ(*jobOptions().find("ColorModel"), "Gray");
    EXPECT_EQ(*jobOptions().find("DrvResolution"), "1200dpi");
    ASSERT_TRUE(jobOptions().find("Brightness"));
    // The slider's position is not written as it stands: 3 becomes 60.
    EXPECT_EQ(*jobOptions().find("Brightness"), "60");
    EXPECT_EQ(decodeTicketBlob(record())->words[0], 2);
}

TEST_F(CarbonPaneTest, DefaultButtonTakesTheFirstItemsAndSliderZero) {
    ASSERT_NO_FATAL_FAILURE(showOffDefaults(-4));
    QTest::mouseClick(defaultButton, Qt::LeftButton);
    EXPECT_EQ(colourPopUp->currentIndex(), 0);
    EXPECT_EQ(brightnessSlider->value(), 0);
    EXPECT_EQ(*jobOptions().find("ColorModel"), "RGB");
}

TEST_F(CarbonPaneTest, AStoredRecordOfAnotherLengthIsIgnored) {
    // Planted before willShow, so the pane meets the seven-byte record when it first opens.
    host->printSession()->settingsTicket().data()[kTicketKey] = Ticket::Data{"someone", PlistData(7, 0xAB), false};
    panel->willShow();
    std::string error;
    panel->saveValuesAndReturnError(&error);
    const auto blob = decodeTicketBlob(record());
    ASSERT_TRUE(blob) << "the pane writes its own record back";
    EXPECT_EQ(blob->words[0], 1);
    // A stored record of the right length keeps its reserved word.
    ImageOptionsTicketBlob stored;
    stored.words = {2, 1, 1, 1, 77};
    host->printSession()->settingsTicket().data()[kTicketKey] = Ticket::Data{"x", encodeTicketBlob(stored), false};
    panel->restoreValuesAndReturnError(&error);
    panel->saveValuesAndReturnError(&error);
    // Only a restore that reads the word and a save that carries it along can bring 77 back.
    EXPECT_EQ(decodeTicketBlob(record())->words[4], 77);
}

TEST_F(CarbonPaneTest, TheKeyboardPressesTheButtonsToo) {
    // A mouse click is a control hit that the pane's handler takes; a key press is no hit, so
    // the button's command does the same work.
    ASSERT_NO_FATAL_FAILURE(showOffDefaults(2));
    defaultButton->setFocus();
    QTest::keyClick(defaultButton, Qt::Key_Space);
    EXPECT_EQ(brightnessSlider->value(), 0);
    EXPECT_EQ(colourPopUp->currentIndex(), 0);
}
