// The image-options panel against the printer's PPD and a recording host: the option keys,
// the pop-ups, the job options each action writes, defaults, and the manual-duplex help.
#include "PrintHost.h"
#include "PrinterPDEK305.h"
#include "PrinterPDEPlugInK305.h"

#include "pde/HelpBook.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::printpane;
using velmora::printtest::PrintHost;

namespace {

// These tests drive the panel against a recording host and compare what an action leaves behind:
// the host's list of writes, the PPD's marks and the job options. The panels also keep state in
// module(), such as the choice lists, the found positions and the densities, so it is reset before
// each test. A test makes its host first, then the panel, shows it with willShow(), and acts
// through choose() or the slider. The later tests check what remains in module() when one panel
// follows another.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { resetModule(); }
    // Asks for the view right away, so that a failure to build it shows here and not in a later
    // pop-up access. The panel gets only the host's address, so the host has to outlive it; the
    // tests declare the host first.
    std::shared_ptr<PrinterPDEK305> makePanel(PrintHost& host) {
        auto panel = PrinterPDEK305::initWithCallback(&host, printtest::printpaneBundle());
        EXPECT_NE(panel->panelView(), nullptr);
        return panel;
    }
    // Finds the keyword's index in the list and uses the same index in the box, so both must have
    // the same order. An unknown keyword fails the test and leaves the box as it was.
    static void choose(QComboBox* box, const QString& keyword, const PDEChoiceList& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i]->ppdTitle() == keyword) {
                box->setCurrentIndex(int(i));
                // Qt emits activated only for a user's choice, so setCurrentIndex() alone would
                // not send this signal.
                emit box->activated(int(i));
                return;
            }
        }
        ADD_FAILURE() << "no choice " << keyword.toStdString();
    }
    // The older pane on `queue`, whose PPD has no image type option, after a panel on the
    // printer's PPD: it shows the image types of that panel's list, finds the ticket's choice
    // (the default without one) in it, and writes a chosen text as the list's keyword.
    static void expectThePaneUsesTheImageTypesItTook(PrintHost& queue) {
        // The older pane is made without a host, so the queue's session is put into module()
        // before init().
        module().K305session = queue.printSession();
        auto pane = PrinterPDEK305::init(printtest::printpaneBundle());
        const PDEChoiceList& types = pane->choices(ImageTypePopUp);
        ASSERT_EQ(types.size(), 2u);
        EXPECT_EQ(types[0]->ppdTitle().toStdString(), "True");
        EXPECT_EQ(types[0]->userTitle().toStdString(), "On");
        EXPECT_EQ(types[1]->ppdTitle().toStdString(), "False");
        EXPECT_EQ(types[1]->userTitle().toStdString(), "Off");
        struct Case {
            const char* ticket; // the ticket's ImageEnh, null: none (the option's default)
            const char* keyword;
            // Counted from one: "False" is types[1], so its position is 2.
            int position;
        } cases[] = {{nullptr, "False", 2}, {"True", "True", 1}, {"False", "False", 2}};
        // The case without a ticket choice has to come first: the later ones set ImageEnh in the
        // same settings, and nothing takes it out again.
        for (const auto& c : cases) {
            if (c.ticket)
                queue.settings().jobOptions().set("ImageEnh", c.ticket);
            pane->getPPDSettingsFromPrintSettingsOnTiger();
            const char* name = c.ticket ? c.ticket : "none";
            ASSERT_TRUE(pane->imagetypeSelection()) << name;
            EXPECT_EQ(pane->imagetypeSelection()->ppdTitle().toStdString(), c.keyword) << name;
            EXPECT_EQ(module().choiceDefaults[ImageTypePopUp], c.position) << "the position the search reached";
        }
        // The last case left "False" in the ticket, so the "True" read below can only come from
        // this write, which turns the title "On" into its keyword.
        module().caSelections[ImageTypePopUp] = "On";
        pane->writePPDSettingsToPrintSettingsOnTiger();
        ASSERT_TRUE(queue.settings().jobOptions().find("ImageEnh"));
        EXPECT_EQ(*queue.settings().jobOptions().find("ImageEnh"), "True");
    }
};

} // namespace

TEST_F(PanelTest, OffersTheOptionsThePPDHas) {
    PrintHost host;
    auto panel = makePanel(host);
    // Compared as a whole vector, so the order of the keys counts as well as their presence.
    EXPECT_EQ(panel->supportedPPDOptionKeys(),
              (std::vector<std::string>{"ColorModel", "DrvResolution", "ImageEnh", "KWColorDensityBlackLow",
                                        "KWColorDensityBlackMid", "KWColorDensityBlackHigh"}));
    EXPECT_EQ(panel->panelName(), "Image Options");
    EXPECT_EQ(panel->panelKind(), "com.PrinterPDE");
    panel->willShow();
    QComboBox* colour = panel->popUp(0);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->count(), int(module().choices->lists[OutputColorPopUp].size()));
    EXPECT_EQ(colour->currentText().toStdString(), module().choices->lists[OutputColorPopUp][0]->userTitle().toStdString());
    // The screen option is never looked up: disabled and hidden with its title.
    EXPECT_FALSE(panel->popUp(3)->isEnabled());
    EXPECT_TRUE(panel->popUp(3)->isHidden());
    for (QLabel* label : panel->panelView()->findChildren<QLabel*>()) {
        if (label->property("tag").toInt() == 1) {
            EXPECT_EQ(label->text().toStdString(), "Color Mode:");
        }
    }
}

TEST_F(PanelTest, EveryShowSendsTheColourModeAgain) {
    PrintHost host;
    auto panel = makePanel(host);
    panel->willShow();
    panel->willShow();
    // Two equal entries: the second show writes RGB again although the choice has not changed.
    EXPECT_EQ(host.writesOf("ColorModel"), (std::vector<std::string>{"RGB", "RGB"}));
    EXPECT_EQ(module().CBColorMode, 0);
    choose(panel->popUp(0), "Gray", module().choices->lists[OutputColorPopUp]);
    EXPECT_EQ(host.writesOf("ColorModel").back(), "Gray");
    EXPECT_EQ(host.marked("ColorModel"), "Gray");
    // The mode was 0 with RGB and follows the choice to 1 with Gray.
    EXPECT_EQ(module().CBColorMode, 1);
    // The selection follows the PPD's mark.
    ASSERT_TRUE(panel->outputcolorSelection());
    EXPECT_EQ(panel->outputcolorSelection()->ppdTitle().toStdString(), "Gray");
    choose(panel->popUp(1), "1200dpi", module().choices->lists[ImageQualityPopUp]);
    // The whole list is compared, so neither the two shows nor the choice of Gray may have written
    // a resolution.
    EXPECT_EQ(host.writesOf("DrvResolution"), (std::vector<std::string>{"1200dpi"}));
    EXPECT_EQ(module().choiceDefaults[ImageQualityPopUp], 1);
}

TEST_F(PanelTest, BrightnessGoesWithAPrinterJobOnly) {
    struct Case {
        // The job gets 20 for each slider step: 2 gives "40" and -5 gives "-100". Zero is sent
        // too, as "0", and not left out.
        int slider;
        pde::PMDestinationType destination;
        const char* sent; // null: nothing
    } cases[] = {{2, pde::kPMDestinationPrinter, "40"},
                 {-5, pde::kPMDestinationPrinter, "-100"},
                 {0, pde::kPMDestinationPrinter, "0"},
                 {3, pde::kPMDestinationFile, nullptr},
                 {3, pde::kPMDestinationPreview, nullptr}};
    for (const auto& c : cases) {
        // A new host for each case, so that the writes and job options start empty.
        PrintHost host;
        auto panel = makePanel(host);
        panel->willShow();
        // Moving the slider (as a person does: through its steps) sends nothing yet.
        QSlider* slider = panel->brightnessSlider();
        // triggerAction() emits actionTriggered, which setValue() does not; setValue() then puts
        // the slider on the exact value of the case.
        slider->triggerAction(c.slider < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
        slider->setValue(c.slider);
        EXPECT_TRUE(host.writesOf("Brightness").empty()) << c.slider;
        EXPECT_EQ(host.settings().jobOptions().find("Brightness"), nullptr) << c.slider;
        // Set only after the slider has moved, so the destination that counts is the one in the
        // settings when shouldPrint() runs.
        host.settings().destinationType = c.destination;
        // True for a file or preview as well: leaving out the brightness does not stop the print.
        EXPECT_TRUE(panel->shouldPrint());
        const auto sent = host.writesOf("Brightness");
        const std::string* option = host.settings().jobOptions().find("Brightness");
        if (c.sent) {
            EXPECT_EQ(sent, std::vector<std::string>{c.sent}) << c.slider;
            ASSERT_NE(option, nullptr) << c.slider;
            EXPECT_EQ(*option, c.sent);
        } else {
            EXPECT_TRUE(sent.empty()) << c.slider;
            EXPECT_EQ(option, nullptr) << c.slider;
        }
    }
}

TEST_F(PanelTest, DefaultChoosesThePPDDefaultsAndSendsNoBrightness) {
    PrintHost host;
    auto panel = makePanel(host);
    panel->willShow();
    choose(panel->popUp(0), "Gray", module().choices->lists[OutputColorPopUp]);
    choose(panel->popUp(1), "1200dpi", module().choices->lists[ImageQualityPopUp]);
    panel->brightnessSlider()->setValue(4);
    // Written straight into module(), so that a reset by the Default button would show as
    // something other than 2.
    module().densities[ColorDensityBlackLow] = 2;
    // Drops the writes of the show and the two choices, so the checks below see only what the
    // Default button sends.
    host.clearWrites();
    panel->defaultButtonPushed(nullptr);
    // RGB and 600dpi have to replace the Gray and 1200dpi chosen above. ImageEnh was not touched
    // before, so its check is that it stands at the default.
    EXPECT_EQ(host.marked("ColorModel"), "RGB");
    EXPECT_EQ(host.marked("DrvResolution"), "600dpi");
    EXPECT_EQ(host.marked("ImageEnh"), "False");
    // The slider goes from 4 back to 0 without a write, since the brightness is sent by
    // shouldPrint() and not by a move.
    EXPECT_EQ(panel->brightnessSlider()->value(), 0);
    EXPECT_TRUE(host.writesOf("Brightness").empty());
    EXPECT_TRUE(host.writesOf("KWColorDensityBlackLow").empty());
    EXPECT_EQ(module().densities[ColorDensityBlackLow], 2) << "the densities keep their values";
}

TEST_F(PanelTest, ColourBalanceSendsThePPDsOwnDensityKeywords) {
    struct Case {
        std::filesystem::path ppd;
        // The first three values are the black densities for low, mid and high. The 3s that follow
        // in the first row must not turn up in a black option.
        std::vector<int> result;
        std::vector<std::string> sent; // low, mid, high
    } cases[] = {
        {printtest::printerPPD(), {2, 0, -1, 3, 3, 3, 0, 0, 0, 0, 0, 0}, {"+2", "0", "-1"}},
        {printtest::printerPPD(), {3, -3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"+3", "-3", "+1"}},
        // A PPD that writes its positive densities bare gets them bare.
        {printtest::fixturePPD("no-defaults.ppd"), {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"2", "1", "0"}},
    };
    for (const auto& c : cases) {
        // Each case needs a clean module(), as SetUp() runs once for the whole test and the
        // densities of one case would stay for the next.
        resetModule();
        PrintHost host(c.ppd);
        auto panel = makePanel(host);
        panel->willShow();
        host.clearWrites();
        // The result is stored first; the call after it is the one that sends the options.
        panel->setColorBalanceResult(c.result);
        panel->changeColorBlanceOption();
        EXPECT_EQ(host.writesOf("KWColorDensityBlackLow"), std::vector<std::string>{c.sent[0]});
        // The fixture's panel lists only the low density among its option keys, yet mid and high
        // are written for it as well.
        EXPECT_EQ(host.writesOf("KWColorDensityBlackMid"), std::vector<std::string>{c.sent[1]});
        EXPECT_EQ(host.writesOf("KWColorDensityBlackHigh"), std::vector<std::string>{c.sent[2]});
        // ppdMarkOption() does not mark a keyword the option lacks, so the mark shows that "+2" is
        // spelled as in the PPD.
        if (c.ppd == printtest::printerPPD()) {
            EXPECT_EQ(host.marked("KWColorDensityBlackLow"), c.sent[0]) << "the PPD takes the keyword";
        }
    }
}

TEST_F(PanelTest, AnOptionWithoutDefaultAndMarkClearsTheSelection) {
    PrintHost host(printtest::fixturePPD("no-defaults.ppd"));
    auto panel = makePanel(host);
    // A value put in by hand, so that the check below can tell a kept position from one that was
    // searched again.
    module().choiceDefaults[OutputColorPopUp] = 7;
    panel->updateMarkedSelections();
    EXPECT_EQ(panel->outputcolorSelection(), nullptr);
    EXPECT_EQ(module().choiceDefaults[OutputColorPopUp], 7) << "the position is kept";
    // The colour mode without a mark does not stop the update: the resolution still gets its
    // selection.
    ASSERT_TRUE(panel->imagequalitySelection());
    EXPECT_EQ(panel->imagequalitySelection()->ppdTitle().toStdString(), "1200dpi");
    EXPECT_EQ(panel->supportedPPDOptionKeys(),
              (std::vector<std::string>{"ColorModel", "DrvResolution", "KWColorDensityBlackLow"}));
    auto summary = panel->summaryInfo();
    ASSERT_TRUE(summary);
    // Only the resolution has a selection to report, so it is the only line. It shows the title
    // "1200 dpi", not the keyword "1200dpi".
    ASSERT_EQ(summary->size(), 1u);
    EXPECT_EQ((*summary)[0], (std::pair<std::string, std::string>{"Resolution:", "1200 dpi"}));
    panel->willShow();
    EXPECT_FALSE(panel->popUp(2)->isEnabled()) << "no image type option";
}

TEST_F(PanelTest, WithoutOptionChangesNothingReachesTheJob) {
    // A host that takes no option changes leaves everything to the older pane's ticket path,
    // and the panel has no session for it.
    PrintHost host(printtest::printerPPD(), false);
    auto panel = makePanel(host);
    EXPECT_FALSE(panel->useConstraintHandling());
    panel->willShow();
    choose(panel->popUp(0), "Gray", module().choices->lists[OutputColorPopUp]);
    panel->brightnessSlider()->setValue(3);
    EXPECT_TRUE(panel->shouldPrint());
    std::string error;
    // Succeeds although no option was written; the panel's own setting goes into the values of the
    // print settings, apart from the job options.
    EXPECT_TRUE(panel->saveValuesAndReturnError(&error));
    // The test host records a write even when it says that it takes none, so an empty list means
    // the panel did not call it at all.
    EXPECT_TRUE(host.writes().empty());
    EXPECT_TRUE(host.settings().jobOptions().empty());
    // The panel's own setting travels in the print settings.
    ASSERT_TRUE(host.settings().values().count("com.PrinterPDE.ourSettingKey"));
    EXPECT_EQ(*host.settings().values().at("com.PrinterPDE.ourSettingKey").value.string(), "None");
}

TEST_F(PanelTest, ManualDuplexHelpOpensForThreePagesOrMore) {
    struct Case {
        const char* duplex;
        // The help opens when last minus first is at least 2: pages 1 to 3 give 2, pages 1 to 2
        // give 1. With 5 and 4 the unsigned difference wraps to 4294967295 and opens it too.
        std::uint32_t first, last;
        bool help;
    } cases[] = {{"DrvDuplexNoTumble", 1, 3, true},
                 {"DrvDuplexNoTumble", 1, 2, false},
                 {"DrvDuplexTumble", 1, pde::kPMPrintAllPages, true}, // all pages: 1 to the maximum
                 {"None", 1, 10, false},                                // the first choice of the list
                 {"DrvDuplexNoTumble", 5, 4, true}};                    // an unsigned difference
    std::vector<std::string> opened;
    // Records the address in place of opening it; true reports that the help was opened.
    pde::setHelpOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    PrinterPDEPlugInK305 plugIn;
    ASSERT_TRUE(plugIn.initWithBundle(printtest::printpaneBundle()));
    for (const auto& c : cases) {
        opened.clear();
        PrintHost host;
        auto panel = makePanel(host);
        // Set through the host, which marks the choice in its PPD and stores it as a job option.
        host.willChangePPDOptionKeyValue("DrvDuplex", c.duplex);
        host.settings().firstPage = c.first;
        host.settings().lastPage = c.last;
        EXPECT_TRUE(panel->shouldPrint());
        EXPECT_EQ(opened.size(), c.help ? 1u : 0u) << c.duplex << " " << c.first << "-" << c.last;
        if (!opened.empty()) {
            EXPECT_NE(opened[0].find("K305ManualDuplexHelp/index.html"), std::string::npos) << opened[0];
        }
    }
    // The opener refers to the local vector, so it must not stay in place after this test.
    pde::setHelpOpener(nullptr);
}

TEST_F(PanelTest, PlugInMakesOnePanelForPrinterModules) {
    PrinterPDEPlugInK305 plugIn;
    ASSERT_TRUE(plugIn.initWithBundle(printtest::printpaneBundle()));
    PrintHost host;
    const pde::PDEPanelList* panels = plugIn.PDEPanelsForType(pde::kPrinterModulePanelType, &host);
    ASSERT_TRUE(panels);
    ASSERT_EQ(panels->size(), 1u);
    EXPECT_EQ((*panels)[0]->panelName(), "Image Options");
    const pde::PDEPanelList* other = plugIn.PDEPanelsForType("some other type", &host);
    // An unknown type gives an empty list, not null.
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

TEST_F(PanelTest, EachPanelKeepsItsOwnChoiceLists) {
    PrintHost first;
    auto older = makePanel(first);
    older->willShow();
    // Kept here because the next panel puts its own lists into module().choices.
    PanelChoicesRef olderChoices = module().choices;
    {
        PrintHost second(printtest::fixturePPD("no-defaults.ppd"));
        auto newer = makePanel(second);
        EXPECT_NE(module().choices, olderChoices);
        newer.reset();
    }
    // The older panel still shows its own choices after the newer one went away.
    choose(older->popUp(0), "Gray", olderChoices->lists[OutputColorPopUp]);
    EXPECT_EQ(first.writesOf("ColorModel").back(), "Gray");
}

TEST_F(PanelTest, APanelWithoutAnOptionTakesTheNewestPanelsListAfterItWentAway) {
    // A print dialog panel on the printer's PPD, closed before the older pane opens on a queue
    // whose PPD has no image type option: the pane still offers, reads and writes the image
    // types the closed panel had.
    PrintHost first;
    // The panel is a temporary and is gone at the end of this statement. What it left in module()
    // remains, and its host, with the PPD open, lives to the end of the test.
    makePanel(first)->willShow();
    PrintHost second(printtest::fixturePPD("no-defaults.ppd"));
    expectThePaneUsesTheImageTypesItTook(second);
}

TEST_F(PanelTest, AnInheritedListStillReadsAfterTheHostThatMadeItClosedItsPPD) {
    // The same, with the print dialog whose panel made the list gone too, its PPD closed.
    {
        PrintHost first;
        // The panel goes first, then the end of the block destroys the host and closes the PPD.
        // The list must therefore not point into the PPD's memory.
        makePanel(first)->willShow();
    }
    PrintHost second(printtest::fixturePPD("no-defaults.ppd"));
    expectThePaneUsesTheImageTypesItTook(second);
}
