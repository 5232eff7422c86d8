// The print dialog against a private cupsd queue with panels of a test extension form: every
// panel asked before the job goes (a no keeps the dialog), option changes marked in the PPD and
// told to every panel, the PPD's other options on a page of their own, and panel switching.
#include "PrintDialog.h"

#include <testcupsd/PrivateCupsd.h>
#include <testsupport/ScopedEnv.h>

#include <cups/ppd.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace velmora;
using namespace velmora::pdehost;

namespace {

// A panel that records what the dialog asks of it.
class RecordingPanel : public pde::PDEPanel {
public:
    RecordingPanel(std::string name, std::vector<std::string>* log, pde::PDEPluginCallback* host)
        : m_name(std::move(name)), m_log(log), m_host(host) {}
    ~RecordingPanel() override { delete m_view.data(); }
    QWidget* panelView() override {
        if (!m_view)
            m_view = new QLabel(QString::fromStdString(m_name));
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
    std::vector<std::string> supportedPPDOptionKeys() override { return keys; }
    void PPDOptionKeyValueDidChange(const std::string& key, const std::string& choice) override {
        m_log->push_back(m_name + " heard " + key + "=" + choice);
    }
    bool shouldPrint() override {
        m_log->push_back(m_name + " shouldPrint");
        if (write)
            m_host->willChangePPDOptionKeyValue("Resolution", "203x392dpi");
        return print;
    }
    bool shouldShowHelp() override { return true; }
    void panelViewDidResize() override {}

    bool hide = true, print = true, write = false;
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
        cupsSetServer(nullptr);
    }
    void TearDown() override { cupsSetServer(nullptr); }

    // A dialog whose extension form answers two recording panels for the fax queue's bundle.
    std::unique_ptr<PrintDialog> open() {
        PrintDialog::Options options;
        options.queue = "fax";
        options.file = std::filesystem::path(std::getenv("VELMORA_SOURCE_DIR")) / "filters/print/samples/sample-page.ps";
        options.forms.push_back([this](const std::filesystem::path&, pde::PDEPluginCallback& host, std::string*) {
            LoadedPanels loaded;
            first = std::make_shared<RecordingPanel>("First", &log, &host);
            second = std::make_shared<RecordingPanel>("Second", &log, &host);
            first->keys = {"Resolution"};
            loaded.panels = {first, second};
            return std::optional<LoadedPanels>(loaded);
        });
        auto dialog = std::make_unique<PrintDialog>(options);
        dialog->setSubmitter([this](const std::string& queue, const std::filesystem::path&, const std::string&,
                                    const pde::PrintSettings& settings, std::string*) {
            submitted.push_back(queue);
            submittedOptions = settings.jobOptions().items();
            return 7;
        });
        return dialog;
    }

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
    EXPECT_EQ(log, (std::vector<std::string>{"First save", "Second save", "First shouldPrint", "Second shouldPrint"}));
    EXPECT_TRUE(submitted.empty());

    second->print = true;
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
    first->shouldPrint();
    ppd_choice_t* marked = ppdFindMarkedChoice(ppd, "Resolution");
    ASSERT_NE(marked, nullptr);
    EXPECT_STREQ(marked->choice, "203x392dpi");
    EXPECT_NE(std::find(log.begin(), log.end(), "First heard Resolution=203x392dpi"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Second heard Resolution=203x392dpi"), log.end());
}

TEST_F(PrintDialogTest, FeaturesPageLeavesThePanelsKeysOutAndPanelsMayRefuseToBeLeft) {
    auto dialog = open();
    QWidget* features = dialog->window()->findChild<QScrollArea*>();
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(features->findChild<QComboBox*>("Resolution"), nullptr) << "the first panel shows it";
    EXPECT_NE(features->findChild<QComboBox*>("MediaType"), nullptr);
    EXPECT_EQ(features->findChild<QComboBox*>("PageRegion"), nullptr);

    first->hide = false;
    log.clear();
    EXPECT_FALSE(dialog->selectPanel("Second"));
    EXPECT_EQ(dialog->currentPanelName(), "First");
    first->hide = true;
    EXPECT_TRUE(dialog->selectPanel("Second"));
    EXPECT_EQ(log, (std::vector<std::string>{"First shouldHide", "First shouldHide", "Second willShow"}));
}
