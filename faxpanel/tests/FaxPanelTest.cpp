// The fax panel against a recording host: the plug-in's panels, the PPD pop-ups and their option
// keys, the choice look-ups, and the send flow's job options in their order.
#include "FAXAPP.h"
#include "FaxDlg.h"
#include "FaxJobOptions.h"
#include "KWFaxpanePlugIn.h"
#include "PDEChoice.h"

#include "support/RecordingHost.h"
#include "support/ScriptedAlertsTest.h"

#include "ui/Alert.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::faxpane;
using velmora::faxtest::RecordingHost;

namespace {

// Returns the bundle by value, so each panel or plug-in is built from its own object. A bundle
// that isn't found is recorded as a failure here in the helper, not in the calling test.
Bundle faxBundle() {
    auto bundle = Bundle::withPath(faxtest::stagedFaxpaneBundle());
    EXPECT_TRUE(bundle.has_value());
    return *bundle;
}

// Adds nothing of its own. The alerts member that the last test reads comes from the base class.
class FaxPanelTest : public faxtest::ScriptedAlertsTest {
protected:
};

// findChild searches all descendants by type and object name, and a null root gives null as a
// missing field does. The panel and the dialog both have a "senderNameTextField", so the root
// passed in decides which of them is typed into.
QLineEdit* field(QWidget* root, const char* name) { return root ? root->findChild<QLineEdit*>(name) : nullptr; }

} // namespace

TEST_F(FaxPanelTest, PlugInAnswersOnePanelForPrinterModulesAndAnEmptyListOtherwise) {
    RecordingHost host;
    KWFaxpanePlugIn plugIn;
    ASSERT_TRUE(plugIn.initWithBundle(faxBundle()));
    // An unknown panel type is answered with a pointer to an empty list, not with null, so a
    // caller can walk the result without a check.
    const pde::PDEPanelList* other = plugIn.PDEPanelsForType("00000000-0000-0000-0000-000000000000", &host);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->empty());
    const pde::PDEPanelList* panels = plugIn.PDEPanelsForType(pde::kPrinterModulePanelType, &host);
    ASSERT_NE(panels, nullptr);
    // The size has to be asserted before front() is used below, because front() on an empty list
    // is undefined.
    ASSERT_EQ(panels->size(), 1u);
    pde::PDEPanel& panel = *panels->front();
    EXPECT_EQ(panel.panelKind(), "com.FaxAPP");
    EXPECT_EQ(panel.panelName(), "Fax");
    EXPECT_FALSE(panel.summaryInfo().has_value());
    EXPECT_NE(panel.panelView(), nullptr);
}

TEST_F(FaxPanelTest, SupportedKeysAreTheOptionsThePPDHadWhenThePanelWasMade) {
    struct Case {
        const char* ppd;
        std::vector<std::string> keys;
        std::vector<std::string> keysWithoutNumber; // a panel made after the number option went
    } cases[] = {
        {"fax-panel.ppd", {"CoverPage", "Sender", "SenderPhoneNumber"}, {"CoverPage", "Sender"}},
        {"number-only.ppd", {"SenderPhoneNumber"}, {}},
    };
    // A new host for each case brings its own PPD data, so the keyword damaged below can't reach
    // the next case.
    for (const Case& c : cases) {
        RecordingHost host(c.ppd);
        FAXAPP panel(&host, faxBundle());
        // The options are looked up as the panel is made: the PPD losing one before the first
        // question changes nothing of this panel's answer, in its fixed order...
        ppd_option_t* number = ppdFindOption(host.ppdFile(), "SenderPhoneNumber");
        // The pointer leads into the host's PPD data. Look-up goes by keyword, so turning
        // "SenderPhoneNumber" into "XenderPhoneNumber" hides the option from later searches while
        // this pointer stays usable.
        ASSERT_NE(number, nullptr) << c.ppd;
        number->keyword[0] = 'X';
        EXPECT_EQ(panel.supportedPPDOptionKeys(), c.keys) << c.ppd;
        // ...while a panel made now does without it.
        FAXAPP later(&host, faxBundle());
        // For number-only.ppd the renamed option was the sole match, so the later panel's list is
        // empty rather than an error.
        EXPECT_EQ(later.supportedPPDOptionKeys(), c.keysWithoutNumber) << c.ppd;
        number->keyword[0] = 'S';
    }
}

TEST_F(FaxPanelTest, PopUpsAreFilledFromThePPDAndMissingOptionsDisableThem) {
    RecordingHost full;
    FAXAPP panel(&full, faxBundle());
    QWidget* view = panel.panelView();
    ASSERT_NE(view, nullptr);
    panel.willShow();
    auto* cover = view->findChild<QComboBox*>("coverPagePopUp");
    ASSERT_NE(cover, nullptr);
    // The item text is the choice's wording and may differ from its keyword: the default keyword
    // of this option is "Standard", while item 1 reads "Standard Sheet". Code that needs the
    // keyword has to go through the choice, not the text.
    ASSERT_EQ(cover->count(), 3);
    EXPECT_EQ(cover->itemText(1), "Standard Sheet");
    EXPECT_EQ(cover->currentIndex(), 0) << "the pop-up is left on its first item";
    // The option's own text labels the field with tag 3.
    bool labelled = false;
    // The tag is a dynamic property. A label without one gives an invalid value that toInt() turns
    // into 0, so it can't be mistaken for tag 3.
    for (QLabel* label : view->findChildren<QLabel*>())
        labelled |= label->property("tag").toInt() == 3 && label->text() == "Recipient Number";
    EXPECT_TRUE(labelled);

    RecordingHost numberOnly("number-only.ppd");
    FAXAPP bare(&numberOnly, faxBundle());
    // The result is dropped here. The view is asked for before willShow(), the same order as for
    // the full panel above.
    bare.panelView();
    bare.willShow();
    // With neither option in the PPD the pop-ups still exist and are only disabled, so code that
    // looks them up by name needs no special case.
    EXPECT_FALSE(bare.panelView()->findChild<QComboBox*>("coverPagePopUp")->isEnabled());
    EXPECT_FALSE(bare.panelView()->findChild<QComboBox*>("senderPopUp")->isEnabled());
}

TEST_F(FaxPanelTest, ChoiceForStringFindsKeywordsDefaultsAndNothing) {
    RecordingHost host;
    ppd_option_t* cover = ppdFindOption(host.ppdFile(), "CoverPage");
    ppd_option_t* sender = ppdFindOption(host.ppdFile(), "Sender");
    // The lists follow the PPD option's choices. Sender differs from CoverPage in that its default
    // keyword matches none of its choices, which makes the last case below possible.
    const PDEChoiceList covers = ArrayFromPPDOption(cover);
    const PDEChoiceList senders = ArrayFromPPDOption(sender);
    const QString urgent = "Urgent", absent = "Absent";
    // The keyword is a pointer so that "no keyword" can be told from "a keyword that isn't there".
    // Null asks for the default, whereas "Absent" is a failed search and must not fall back to the
    // default.
    struct Case {
        const char* name;
        const PDEChoiceList* list;
        const QString* keyword;
        const char* expected; // keyword of the answer, null for none
    } cases[] = {
        {"keyword", &covers, &urgent, "Urgent"},
        {"unknown keyword", &covers, &absent, nullptr},
        {"no keyword: the default", &covers, nullptr, "Standard"},
        {"no keyword and no default", &senders, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto found = FindChoiceForString(c.keyword, *c.list);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->ppdTitle().toStdString(), c.expected) << c.name;
    }
    // A null option, as ppdFindOption returns for a keyword the PPD lacks, gives an empty list, so
    // the result of a look-up can be passed on unchecked.
    EXPECT_EQ(ArrayFromPPDOption(nullptr).size(), 0u);
}

TEST_F(FaxPanelTest, DefaultChoiceComparesTheWholeKeywordField) {
    RecordingHost host;
    ppd_option_t* cover = ppdFindOption(host.ppdFile(), "CoverPage");
    // This is a reference into the PPD itself, so the writes below change what PDEChoice sees.
    // PDEChoice is given only the choice and has to reach the option's default from there.
    ppd_choice_t& urgent = cover->choices[2];
    // Keywords as long as the field holds (40 bytes and the NUL), differing only in the last.
    const std::string common(39, 'k');
    // 39 letters and the final 'A' make 40 characters, which with the NUL fill the field without
    // being cut. A comparison that stopped one character early would also take the keyword ending
    // in 'B' for the default.
    std::snprintf(cover->defchoice, sizeof cover->defchoice, "%sA", common.c_str());
    std::snprintf(urgent.choice, sizeof urgent.choice, "%sA", common.c_str());
    EXPECT_TRUE(PDEChoice(&urgent).isDefaultChoice());
    std::snprintf(urgent.choice, sizeof urgent.choice, "%sB", common.c_str());
    EXPECT_FALSE(PDEChoice(&urgent).isDefaultChoice());
}

TEST_F(FaxPanelTest, PopUpChangesGoThroughTheHostAndSelectionsFollowTheMarks) {
    RecordingHost host;
    FAXAPP panel(&host, faxBundle());
    // Registered as a listener, the panel is told by the host about option changes, including the
    // one it asks for itself further down.
    host.addListener(&panel);
    // A null error pointer is allowed. Restoring comes first because the selections checked next
    // are what it sets up from the PPD's marks and defaults.
    ASSERT_TRUE(panel.restoreValuesAndReturnError(nullptr));
    ASSERT_NE(panel.coverPageSelection(), nullptr);
    EXPECT_EQ(panel.coverPageSelection()->ppdTitle(), "Standard");
    EXPECT_EQ(panel.senderSelection(), nullptr) << "neither marked nor a findable default: index -1";
    // Index -1 goes with the null selection above. It must not be used as an index into the
    // choices without a check.
    EXPECT_EQ(indexOfMarkedOption(host.ppdFile(), ppdFindOption(host.ppdFile(), "Sender"), "Sender"), -1);

    QWidget* view = panel.panelView();
    panel.willShow();
    auto* cover = view->findChild<QComboBox*>("coverPagePopUp");
    // The index is moved by the program and the action is then called by hand. Exactly one write
    // afterwards shows that moving the index doesn't write a second time. Item 2 is the choice
    // with the keyword "Urgent", and the keyword is what the host receives.
    cover->setCurrentIndex(2);
    panel.changecoverPageOption();
    ASSERT_EQ(host.writes().size(), 1u);
    EXPECT_EQ(host.writes()[0], (std::pair<std::string, std::string>{"CoverPage", "Urgent"}));
    EXPECT_EQ(panel.coverPageSelection()->ppdTitle(), "Urgent");

    // A change made elsewhere in the dialog moves the panel's selection too.
    panel.PPDOptionKeyValueDidChange("Sender", "Off");
    // The notification carries the option key and a choice keyword. "Off" is looked up among the
    // Sender choices and replaces the null selection from above.
    ASSERT_NE(panel.senderSelection(), nullptr);
    EXPECT_EQ(panel.senderSelection()->ppdTitle(), "Off");
    // "Resolution" isn't one of the panel's keys, so the notification has to leave its selections
    // alone.
    panel.PPDOptionKeyValueDidChange("Resolution", "Fine");
    EXPECT_EQ(panel.senderSelection()->ppdTitle(), "Off");
}

TEST_F(FaxPanelTest, NonPPDSettingDefaultsToNoneAndIsWrittenBack) {
    RecordingHost host;
    FAXAPP panel(&host, faxBundle());
    // The host's print settings hold no value for this setting yet, so restoring falls back to
    // "None" instead of failing.
    panel.restoreValuesAndReturnError(nullptr);
    EXPECT_EQ(panel.ourSettingValue(), "None");
    panel.saveValuesAndReturnError(nullptr);
    PlistValue stored;
    // The value is read back from the print settings under its own key, which shows that saving
    // puts it there and not among the option writes of the host.
    ASSERT_EQ(pde::PMPrintSettingsGetValue(host.printSettings(), kOurSettingKey, &stored), pde::noErr);
    EXPECT_EQ(*stored.string(), "None");
    EXPECT_TRUE(host.writes().empty()) << "the setting is no job option";
}

TEST_F(FaxPanelTest, PrintToPreviewOrFileRunsNoDialogAndWritesNothing) {
    for (auto destination : {pde::kPMDestinationPreview, pde::kPMDestinationFile}) {
        RecordingHost host;
        FAXAPP panel(&host, faxBundle());
        // The destination is changed after the panel was made, so shouldPrint() has to read it
        // when it is called and not keep an earlier copy.
        host.settings().destinationType = destination;
        bool dialogRan = false;
        // The observer is set again in each pass because it captures that pass's own flag by
        // reference.
        ui::WindowController::setModalObserver([&](ui::WindowController&) { dialogRan = true; });
        // True lets the print go ahead. Here that happens without asking for a recipient.
        EXPECT_TRUE(panel.shouldPrint());
        EXPECT_FALSE(dialogRan);
        EXPECT_TRUE(host.writes().empty());
    }
}

TEST_F(FaxPanelTest, PrintWritesTheFaxOptionsInOrderAfterTheDialogStarts) {
    RecordingHost host;
    FAXAPP panel(&host, faxBundle());
    QWidget* view = panel.panelView();
    panel.willShow();
    QTest::keyClicks(field(view, "senderNameTextField"), "Ann");
    // The number goes into the field named for the company. It becomes the first recipient's
    // number and also the value of the Company option, as the checks at the end show.
    QTest::keyClicks(field(view, "companyNameTextField"), "5550100");
    // Both start as true, so the checks for false further down also fail if the observer never
    // runs.
    bool hideAnswered = true, printAnswered = true;
    // The observer runs inside shouldPrint(), while the dialog is up, and plays the user. An
    // ASSERT in it leaves only the lambda, not the test.
    ui::WindowController::setModalObserver([&](ui::WindowController& c) {
        auto* dialog = dynamic_cast<FaxDlg*>(&c);
        ASSERT_NE(dialog, nullptr);
        // While the dialog runs the panel cannot be left, and Print again only raises it.
        hideAnswered = panel.shouldHide();
        printAnswered = panel.shouldPrint();
        ASSERT_EQ(dialog->recipients().size(), 1u) << "the panel's number was added at once";
        // The semicolon is typed on purpose. It separates the entries of the name list, so it
        // can't stay inside a name and comes out as a comma in the value checked below.
        QTest::keyClicks(field(dialog->window(), "senderNameTextField"), "Bo;b");
        QTest::keyClicks(field(dialog->window(), "phoneNumberTextField"), "*22#");
        dialog->addBtnClick(FaxDlg::Sender::AddButton);
        QTest::keyClicks(field(dialog->window(), "passwordSecureTextField"), "1234");
        dialog->startBtnClick();
    });
    ASSERT_TRUE(panel.shouldPrint());
    EXPECT_FALSE(hideAnswered);
    EXPECT_FALSE(printAnswered);
    // The panel holds its dialog only while it runs. With the pointer null again, shouldHide()
    // goes back to allowing the panel to be left.
    EXPECT_EQ(panel.faxDlg(), nullptr);
    EXPECT_TRUE(panel.shouldHide());
    const std::vector<std::string> order = {"SenderPhoneNumber", "SenderName", "Company", "PASS"};
    EXPECT_EQ(host.writtenKeys(), order);
    // Each entry is preceded by a semicolon, the first one too: ";5550100" from the panel, then
    // ";*22#" from the dialog. Names and numbers keep the same order, so they can be paired by
    // position.
    EXPECT_EQ(*host.written("SenderPhoneNumber"), ";5550100;*22#");
    // The names are joined first and the whole list is then encoded once, not name by name.
    EXPECT_EQ(*host.written("SenderName"), base64EncodedString(";Ann;Bo,b"));
    EXPECT_EQ(*host.written("Company"), "5550100");
    // The four bytes of "1234" make one full Base64 group, "MTIz", and one leftover byte, "NA==".
    EXPECT_EQ(*host.written("PASS"), "MTIzNA==");
    EXPECT_EQ(*host.settings().jobOptions().find("PASS"), "MTIzNA==");
}

TEST_F(FaxPanelTest, StoppingTheDialogKeepsThePrintDialogOpenAndWritesNothing) {
    RecordingHost host;
    FAXAPP panel(&host, faxBundle());
    panel.panelView();
    panel.willShow();
    ui::WindowController::setModalObserver([&](ui::WindowController& c) {
        static_cast<FaxDlg&>(c).closeBtnClick();
    });
    // False keeps the print dialog open. Stopping is the user's decision, and none of the job
    // options may have been written by then.
    EXPECT_FALSE(panel.shouldPrint());
    EXPECT_TRUE(host.writes().empty());
}

TEST_F(FaxPanelTest, HostWithoutOptionChangesGetsNoOptionsButTheDialogStillRuns) {
    // The second argument makes a host that doesn't take option changes.
    RecordingHost host("fax-panel.ppd", false);
    FAXAPP panel(&host, faxBundle());
    QWidget* view = panel.panelView();
    panel.willShow();
    QTest::keyClicks(field(view, "companyNameTextField"), "123");
    view->findChild<QComboBox*>("coverPagePopUp")->setCurrentIndex(2);
    panel.changecoverPageOption();
    // The selection follows the pop-up even though the host was given nothing to write, so the
    // panel doesn't depend on a notification coming back.
    EXPECT_EQ(panel.coverPageSelection()->ppdTitle(), "Urgent");
    ui::WindowController::setModalObserver([&](ui::WindowController& c) { static_cast<FaxDlg&>(c).startBtnClick(); });
    // True although no option reached the host: its lack of option changes doesn't stop the print.
    EXPECT_TRUE(panel.shouldPrint());
    EXPECT_TRUE(host.writes().empty());
}

TEST_F(FaxPanelTest, AddressBookButtonThatCannotStartItsProgramSaysSo) {
    RecordingHost host;
    FAXAPP panel(&host, faxBundle());
    panel.panelView();
    // A path that can't exist makes the start fail on any machine, so the outcome doesn't depend
    // on what is installed.
    panel.setExtAddressBookPath("/nonexistent/Dialbook");
    panel.addressBookButtonPhshed();
    // The alert is recorded by the fixture's script, so the test doesn't wait for a click.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "The printer driver is damaged.");
}
