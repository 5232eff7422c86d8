// The print dialog against a private cupsd queue with panels of a test extension form: every
// panel asked before the job goes (a no keeps the dialog), option changes marked in the PPD and
// told to every panel, the PPD's other options on a page of their own, and panel switching.
#include "PrintDialog.h"

#include <testcupsd/PrivateCupsd.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TempDir.h>
#include "ui/Alert.h"

#include <cups/ppd.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace velmora;
using namespace velmora::pdehost;

namespace {

// A panel that records what the dialog asks of it.
class RecordingPanel : public pde::PDEPanel {
public:
    // log and host are borrowed, not owned: the fixture holds the log and the dialog supplies the
    // callback, so both must last as long as the panel uses them.
    RecordingPanel(std::string name, std::vector<std::string>* log, pde::PDEPluginCallback* host)
        : m_name(std::move(name)), m_log(log), m_host(host) {}
    // The dialog may already have destroyed the view along with its window. The QPointer is null
    // then, which makes this delete do nothing.
    ~RecordingPanel() override { delete m_view.data(); }
    QWidget* panelView() override {
        // Built on the first request and handed out again after that. If the view has been
        // destroyed, m_view is null and a new one is made.
        if (!m_view) {
            // A title and one push button of the panel's own.
            m_view = new QWidget;
            auto* layout = new QVBoxLayout(m_view);
            layout->addWidget(new QLabel(QString::fromStdString(m_name)));
            button = new QPushButton(QString::fromStdString(m_name) + " button");
            button->setObjectName(QString::fromStdString(m_name) + "Button");
            QObject::connect(button, &QPushButton::clicked, [this] { ++buttonClicks; });
            layout->addWidget(button);
        }
        return m_view;
    }
    std::string panelName() override { return m_name; }
    std::string panelKind() override { return "test." + m_name; }
    std::optional<pde::PDESummary> summaryInfo() override { return std::nullopt; }
    void willShow() override { m_log->push_back(m_name + " willShow"); }
    bool shouldHide() override {
        m_log->push_back(m_name + " shouldHide");
        return hide;
    }
    bool restoreValuesAndReturnError(std::string*) override { return true; }
    bool saveValuesAndReturnError(std::string*) override {
        m_log->push_back(m_name + " save");
        return true;
    }
    // Keys named here are left off the dialog's Printer Features page.
    std::vector<std::string> supportedPPDOptionKeys() override { return keys; }
    void PPDOptionKeyValueDidChange(const std::string& key, const std::string& choice) override {
        m_log->push_back(m_name + " heard " + key + "=" + choice);
    }
    bool shouldPrint() override {
        m_log->push_back(m_name + " shouldPrint");
        // The write happens inside the question, after the panels have saved, so the tests can see
        // that such a late change still reaches the PPD marks and the job.
        if (write)
            m_host->willChangePPDOptionKeyValue("Resolution", "203x392dpi");
        return print;
    }
    bool shouldShowHelp() override { return true; }
    void panelViewDidResize() override {}

    // By default a panel lets itself be left, agrees to print and changes no option.
    bool hide = true, print = true, write = false;
    QPushButton* button = nullptr;
    int buttonClicks = 0;
    std::vector<std::string> keys;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    pde::PDEPluginCallback* m_host;
    QPointer<QWidget> m_view;
};

class PrintDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run; TearDown still is.
        if (geteuid() != 0 || !std::filesystem::exists("/usr/sbin/cupsd"))
            GTEST_SKIP() << "a private cupsd needs root and cupsd";
        velmora::testing::CupsdOptions o;
        o.address = "127.0.16.5";
        std::string error;
        ASSERT_TRUE(cupsd.start(o, error)) << error;
        const std::filesystem::path ppd =
            std::filesystem::path(std::getenv("VELMORA_STAGE_CUPS")) / "model/velmora/Corvano-K305fw-Fax.ppd";
        ASSERT_TRUE(cupsd.addQueue("fax", "socket://127.0.16.6:9100/?snmp=false", ppd, error)) << error;
        server = std::make_unique<velmora::testing::ScopedEnv>("CUPS_SERVER", cupsd.server().c_str());
        // Makes libcups drop a server name it remembers and read CUPS_SERVER again, so it has to
        // follow the line that sets the variable.
        cupsSetServer(nullptr);
    }
    void TearDown() override { cupsSetServer(nullptr); }

    // A dialog whose extension form answers two recording panels for the fax queue's bundle.
    std::unique_ptr<PrintDialog> open() {
        PrintDialog::Options options;
        options.queue = "fax";
        options.file = std::filesystem::path(std::getenv("VELMORA_SOURCE_DIR")) / "filters/print/samples/sample-page.ps";
        // Takes the place of loading a shared object: the bundle path is ignored and two new
        // panels come back. first and second therefore point to the newest dialog's panels, and
        // flags set on earlier ones don't carry over.
        options.forms.push_back([this](const std::filesystem::path&, pde::PDEPluginCallback& host, std::string*) {
            LoadedPanels loaded;
            first = std::make_shared<RecordingPanel>("First", &log, &host);
            second = std::make_shared<RecordingPanel>("Second", &log, &host);
            first->keys = {"Resolution"};
            loaded.panels = {first, second};
            return std::optional<LoadedPanels>(loaded);
        });
        auto dialog = std::make_unique<PrintDialog>(options);
        // Stands in for sending the job: it records the queue and options and answers 7 as the job
        // number, so nothing is queued in cupsd. The options are copied because settings is just a
        // reference lent for the call.
        dialog->setSubmitter([this](const std::string& queue, const std::filesystem::path&, const std::string&,
                                    const pde::PrintSettings& settings, std::string*) {
            submitted.push_back(queue);
            submittedOptions = settings.jobOptions().items();
            return 7;
        });
        return dialog;
    }

    // Members are destroyed in reverse order: the panels go before the log they point to, and the
    // environment is restored before cupsd goes.
    velmora::testing::PrivateCupsd cupsd;
    std::unique_ptr<velmora::testing::ScopedEnv> server;
    std::vector<std::string> log;
    std::shared_ptr<RecordingPanel> first, second;
    std::vector<std::string> submitted;
    std::vector<pde::JobOptions::Item> submittedOptions;
};

} // namespace

TEST_F(PrintDialogTest, EveryPanelIsAskedInOrderAndANoKeepsTheDialog) {
    auto dialog = open();
    ASSERT_EQ(dialog->panelNames(), (std::vector<std::string>{"First", "Second", "Printer Features"}));
    EXPECT_EQ(dialog->currentPanelName(), "First");
    second->print = false;
    log.clear();
    EXPECT_EQ(dialog->print(), 0);
    // Two full rounds: both panels save before either is asked. Second's no then ends the attempt
    // with 0 and no submission.
    EXPECT_EQ(log, (std::vector<std::string>{"First save", "Second save", "First shouldPrint", "Second shouldPrint"}));
    EXPECT_TRUE(submitted.empty());

    second->print = true;
    // First now changes Resolution while being asked, and that is the single option the job
    // carries.
    first->write = true;
    EXPECT_EQ(dialog->print(), 7);
    EXPECT_EQ(submitted, std::vector<std::string>{"fax"});
    ASSERT_EQ(submittedOptions.size(), 1u);
    EXPECT_EQ(submittedOptions[0], (pde::JobOptions::Item{"Resolution", "203x392dpi"}));
    EXPECT_EQ(dialog->lastJob(), 7);
}

TEST_F(PrintDialogTest, OptionChangesAreMarkedAndToldToEveryPanel) {
    auto dialog = open();
    log.clear();
    pde::PMPrintSession session = dialog->session();
    ppd_file_t* ppd = nullptr;
    ASSERT_EQ(pde::GetPPDRefFromSession(session, &ppd), pde::noErr);
    first->write = true;
    // Called straight on the panel, with no print(), to send one option change through the host
    // callback.
    first->shouldPrint();
    ppd_choice_t* marked = ppdFindMarkedChoice(ppd, "Resolution");
    ASSERT_NE(marked, nullptr);
    EXPECT_STREQ(marked->choice, "203x392dpi");
    // First hears its own change back, and Second hears it though it claims no keys.
    EXPECT_NE(std::find(log.begin(), log.end(), "First heard Resolution=203x392dpi"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Second heard Resolution=203x392dpi"), log.end());
}

TEST_F(PrintDialogTest, FeaturesPageLeavesThePanelsKeysOutAndPanelsMayRefuseToBeLeft) {
    auto dialog = open();
    QWidget* features = dialog->window()->findChild<QScrollArea*>();
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(features->findChild<QComboBox*>("Resolution"), nullptr) << "the first panel shows it";
    // A control: an option that neither panel claims is there, so the missing Resolution isn't due
    // to an empty page.
    EXPECT_NE(features->findChild<QComboBox*>("MediaType"), nullptr);
    EXPECT_EQ(features->findChild<QComboBox*>("PageRegion"), nullptr);

    first->hide = false;
    log.clear();
    EXPECT_FALSE(dialog->selectPanel("Second"));
    EXPECT_EQ(dialog->currentPanelName(), "First");
    first->hide = true;
    EXPECT_TRUE(dialog->selectPanel("Second"));
    // One shouldHide for each attempt; willShow comes just with the accepted one, as the refused
    // attempt left First in place.
    EXPECT_EQ(log, (std::vector<std::string>{"First shouldHide", "First shouldHide", "Second willShow"}));
}

namespace {

// Shows the dialog as a person would see it, active, so that focus and keys behave.
void showActive(PrintDialog& dialog) {
    dialog.window()->show();
    dialog.window()->activateWindow();
    // ASSERT_TRUE returns from this helper alone, so a caller goes on after a failure here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.window()));
}

} // namespace

TEST_F(PrintDialogTest, ReturnPrintsWhicheverButtonHasTheFocus) {
    // The focus starts on a panel's own button, on the one that cancels and on the one that
    // previews: each would do something other than print if Return clicked it.
    for (const char* focused : {"FirstButton", "cancelButton", "previewButton"}) {
        // submitted grows across dialogs and a printed dialog is finished, so each round clears
        // the list and opens a new one.
        submitted.clear();
        auto dialog = open();
        showActive(*dialog);
        auto* button = dialog->window()->findChild<QPushButton*>(focused);
        ASSERT_TRUE(button) << focused;
        button->setFocus();
        ASSERT_TRUE(button->hasFocus()) << focused;
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(submitted, std::vector<std::string>{"fax"}) << focused;
        EXPECT_EQ(first->buttonClicks, 0) << focused;
        EXPECT_EQ(dialog->window()->result(), QDialog::Accepted) << focused;
    }
}

TEST_F(PrintDialogTest, TabGoesThroughThePanelBetweenTheChooserAndTheButtons) {
    auto dialog = open();
    showActive(*dialog);
    QWidget* w = dialog->window();
    std::vector<std::string> order;
    QWidget* start = w->findChild<QWidget*>("printerPopUp");
    ASSERT_TRUE(start);
    // The focus chain is a ring, so the walk ends at the widget before the start. It includes
    // hidden widgets too, which is how SecondButton is found while First's panel is showing.
    for (QWidget* at = start; order.size() < 200; at = at->nextInFocusChain()) {
        if (!at->objectName().isEmpty() && (at->focusPolicy() & Qt::TabFocus) && w->isAncestorOf(at))
            order.push_back(at->objectName().toStdString());
        if (at->nextInFocusChain() == start)
            break;
    }
    // A name that isn't there gets order.size(), one past the last real position, which the loop
    // below uses to tell whether a widget was reached.
    auto position = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    for (const char* name : {"copies", "panelPopUp", "FirstButton", "SecondButton", "helpButton", "printButton"})
        EXPECT_LT(position(name), std::ptrdiff_t(order.size())) << name << " is not in the tab order";
    EXPECT_LT(position("copies"), position("panelPopUp"));
    EXPECT_LT(position("panelPopUp"), position("FirstButton"));
    EXPECT_LT(position("FirstButton"), position("SecondButton"));
    EXPECT_LT(position("SecondButton"), position("helpButton"));
    EXPECT_LT(position("helpButton"), position("previewButton"));
    EXPECT_LT(position("cancelButton"), position("printButton"));
}

// Preview renders the job as a PDF and hands it to the desktop's opener; an opener that finds
// no viewer gets an alert and the dialog stays with its settings.
TEST_F(PrintDialogTest, PreviewOpensAPDFOrSaysWhyAndKeepsTheDialog) {
    velmora::testing::TempDir bin("pdehost-opener-");
    const auto opener = bin / "xdg-open";
    const auto seen = bin / "seen";
    auto alerts = std::make_shared<ui::ScriptedAlertPresenter>();
    ui::setAlertPresenter(alerts);
    // Put in front of the old PATH, so that the script is found before a real xdg-open.
    velmora::testing::ScopedEnv path("PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str());
    struct Case {
        int status;
        bool shown;
    } cases[] = {{0, true}, {3, false}};
    for (const Case& c : cases) {
        // Writes the first argument without a newline, so the file's content can be used as the
        // PDF's path as it stands. The exit status is the case's: 0 for a shown preview, 3 for an
        // opener that failed.
        bin.write("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\nexit " + std::to_string(c.status) + "\n");
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        // A file left by the first round would hide that the opener wasn't run in the second.
        std::filesystem::remove(seen);
        alerts->clear();
        auto dialog = open();
        showActive(*dialog);
        EXPECT_EQ(dialog->preview(), c.shown) << c.status;
        const std::string pdf = velmora::testing::readFile(seen);
        ASSERT_FALSE(pdf.empty()) << "the opener was not run";
        EXPECT_EQ(velmora::testing::readFile(pdf).substr(0, 5), "%PDF-");
        EXPECT_TRUE(submitted.empty()) << "a preview prints nothing";
        if (c.shown) {
            EXPECT_TRUE(alerts->shown().empty());
            EXPECT_FALSE(dialog->window()->isVisible());
        } else {
            ASSERT_EQ(alerts->messages(), std::vector<std::string>{"No application could show the preview."});
            EXPECT_TRUE(dialog->window()->isVisible()) << "the dialog stays";
        }
        // Removes the folder that held the preview's PDF, which is still there after preview()
        // returns; the path was checked above not to be empty.
        std::filesystem::remove_all(std::filesystem::path(pdf).parent_path());
    }
    // The presenter is set outside the fixture, so it is reset here rather than left in place for
    // later tests.
    ui::setAlertPresenter(nullptr);
}
