// The print dialog with the image-options panel under a window manager, filled with real X
// input as a person does, against a private cupsd whose queue prints to the device simulator:
// the panel's choices (gray, 600 dpi, a brightness step, the colour balance) reach the job the
// device receives, Return prints even with the colour balance button focused, and Cancel
// prints nothing.
#include "PrintDialog.h"
#include "JobSubmission.h"
#include "WindowDriver.h"

#include "xdisplay/XDisplay.h"

#include <jobstream/JobStream.h>
#include <testcupsd/PrivateCupsd.h>
#include <testcupsd/SimulatedDevice.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/Stage.h>
#include <testsupport/TempDir.h>

#include <cups/cups.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <map>

using namespace velmora;
using namespace velmora::testing;

namespace {

class PrintDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = whyNoPrivateCupsd(); !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        DeviceOptions device;
        device.address = "127.0.17.6";
        device.outDir = out / "device";
        ASSERT_TRUE(printer.start(device, error)) << error;
        ASSERT_TRUE(printer.startStatusAgent(80, error)) << error;
        ASSERT_TRUE(cupsd.start({.address = "127.0.17.5", .port = 8631,
                                 .filters = {stagedCups() / "filter/rastertokwprn"},
                                 .velmoraRoot = std::getenv("VELMORA_ROOT")},
                                error))
            << error;
        ASSERT_TRUE(cupsd.addQueue("K305fw", printer.queueUri(), stagedCups() / "model/velmora/Corvano-K305fw.ppd", error))
            << error;
        server = std::make_unique<ScopedEnv>("CUPS_SERVER", cupsd.server().c_str());
        cupsSetServer(nullptr);
    }
    void TearDown() override { cupsSetServer(nullptr); }

    // The dialog as pdehost opens it, on screen and focused; its jobs go to the queue as ever
    // and are recorded on the way.
    std::unique_ptr<pdehost::PrintDialog> open() {
        pdehost::PrintDialog::Options options;
        options.queue = "K305fw";
        options.file = samplePage();
        auto dialog = std::make_unique<pdehost::PrintDialog>(options);
        dialog->setSubmitter([this](const std::string& queue, const std::filesystem::path& file, const std::string& title,
                                    const pde::PrintSettings& settings, std::string* error) {
            for (const auto& [key, value] : settings.jobOptions().items())
                sent[key] = value;
            ++submissions;
            return pdehost::submitJob(queue, file, title, settings, error);
        });
        dialog->window()->show();
        EXPECT_TRUE(waitFor([&] { return activeTopLevel() == dialog->window(); })) << "the window manager never focused it";
        settle();
        return dialog;
    }
    template <typename T>
    static T* in(QWidget* window, const char* name) {
        T* found = window->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }

    TempDir out{"printdialog-window-"};
    SimulatedDevice printer;
    PrivateCupsd cupsd;
    std::unique_ptr<ScopedEnv> server;
    std::map<std::string, std::string> sent;
    int submissions = 0;
};

} // namespace

TEST_F(PrintDialogWindowTest, ThePanelsChoicesReachTheDeviceAndReturnPrints) {
    // Cancel first: nothing goes, whatever was chosen.
    {
        auto dialog = open();
        QWidget* w = dialog->window();
        ASSERT_EQ(dialog->currentPanelName(), "Image Options");
        ASSERT_TRUE(uitest::chooseInPopUp(in<QComboBox>(w, "outputcolorButton"), "Grayscale"));
        xClick(in<QPushButton>(w, "cancelButton"));
        ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }));
        EXPECT_EQ(dialog->window()->result(), QDialog::Rejected);
        EXPECT_EQ(submissions, 0) << "Cancel printed";
    }

    auto dialog = open();
    QWidget* w = dialog->window();
    ASSERT_EQ(dialog->currentPanelName(), "Image Options");
    ASSERT_TRUE(uitest::chooseInPopUp(in<QComboBox>(w, "outputcolorButton"), "Grayscale"));
    ASSERT_TRUE(uitest::chooseInPopUp(in<QComboBox>(w, "imagequalityButton"), "600 dpi"));
    // One brightness step: the slider takes the focus with a click, the arrow keys step it.
    QSlider* brightness = in<QSlider>(w, "brightnessSlider");
    xClick(brightness);
    ASSERT_TRUE(waitFor([&] { return brightness->hasFocus(); }));
    for (int i = 0; i < 12 && brightness->value() != 1; ++i) {
        const int before = brightness->value();
        xKey(before < 1 ? "Right" : "Left");
        waitFor([&] { return brightness->value() != before; }, std::chrono::seconds(2));
    }
    ASSERT_EQ(brightness->value(), 1);

    // The colour balance: on, black low +2 and high -1 typed into their fields, OK.
    bool balanced = false;
    uitest::whenWindowShows("ColorBalance", [&](QWidget& balance) {
        auto* enable = in<QCheckBox>(&balance, "EnableButton");
        xClick(enable);
        ASSERT_TRUE(waitFor([&] { return enable->isChecked(); }));
        for (auto [field, text] : {std::pair{"TextOne", "2"}, std::pair{"TextThree", "-1"}}) {
            QLineEdit* edit = in<QLineEdit>(&balance, field);
            xClick(edit);
            ASSERT_TRUE(waitFor([&] { return edit->hasFocus(); })) << field;
            xKey("ctrl+a");
            // The sign as a key of its own: xdotool would read a text that starts with "-"
            // as one of its options.
            if (text[0] == '-') {
                xKey("minus");
                xType(text + 1);
            } else {
                xType(text);
            }
            ASSERT_TRUE(waitFor([&] { return edit->text() == text; })) << field << ": " << edit->text().toStdString();
        }
        xClick(in<QPushButton>(&balance, "okButton"));
        balanced = true;
    });
    QPushButton* balanceButton = in<QPushButton>(w, "colorBalanceButton");
    xClick(balanceButton);
    ASSERT_TRUE(waitFor([&] { return balanced && !uitest::windowOnShow("ColorBalance"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }));
    settle();
    // The colour balance button keeps the focus; Return still prints.
    EXPECT_TRUE(balanceButton->hasFocus());
    uitest::whenWindowShows("ColorBalance", [](QWidget& again) {
        ADD_FAILURE() << "Return opened the colour balance again";
        again.close();
    }, false);
    xKey("Return");
    ASSERT_TRUE(waitFor([&] { return !w->isVisible(); })) << "Return did not print";
    EXPECT_EQ(dialog->window()->result(), QDialog::Accepted);
    ASSERT_EQ(submissions, 1);
    const int job = dialog->lastJob();
    ASSERT_GT(job, 0);

    // The job carries exactly the choices made...
    EXPECT_EQ(sent["ColorModel"], "Gray");
    EXPECT_EQ(sent["DrvResolution"], "600dpi");
    EXPECT_EQ(sent["Brightness"], "20");
    EXPECT_EQ(sent["KWColorDensityBlackLow"], "+2"); // the PPD's keyword for it
    EXPECT_EQ(sent["KWColorDensityBlackMid"], "0");
    EXPECT_EQ(sent["KWColorDensityBlackHigh"], "-1");
    // ...and the device prints it so: one gray page at 600 dpi.
    const JobEnd end = waitForJobEnd(cupsd, printer, job, std::chrono::seconds(120));
    ASSERT_TRUE(end.completed()) << "state " << end.state << " (" << end.reasons << ")\n" << cupsd.errorLogTail();
    const auto decoded = jobstream::decodeJobStream(end.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.job.pages.size(), 1u);
    EXPECT_FALSE(decoded.job.pages[0].colour);
    EXPECT_EQ(decoded.job.pages[0].resolution, 600u);
}
