// pdehost on the printer queue of a private cupsd, driven as a user would: the image-options
// panel's colour mode, resolution, brightness and colour-balance densities travel as job
// options through rastertokwprn to the device simulator, where the decoded page shows them.
// Both plug-in forms of the panel print the same job.
#include "DialogRun.h"

#include <jobstream/JobStream.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

using velmora::testing::TempDir;

namespace {

// Prints one document setup several times through the real dialog and queue, each time with a
// different step script, and compares the pages the device received. printWith() turns one script
// into a Printed, whose other fields count only when ok is set. The test compares the black ink of
// the runs with each other and not with fixed numbers, so each script starts with the same gray
// choice.
struct Printed {
    bool ok = false;
    // Starts as true, so a run that failed cannot pass for gray output.
    bool colour = true;
    unsigned resolution = 0;
    std::uint64_t black = 0;
};

// The name picks the output folder and the step file, so each run in the same folder needs its
// own. The steps must end with a line break, because "print" is appended directly.
Printed printWith(const TempDir& dir, const std::string& name, const std::string& form, const std::string& steps) {
    auto o = velmora::dialogrun::stagedRun("rastertokwprn", "Corvano-K305fw.ppd");
    o.queue = "K305fw";
    o.cupsdAddress = "127.0.17.3";
    o.deviceAddress = "127.0.17.4";
    o.tonerLevel = 80;
    o.outDir = dir / name;
    o.script = dir.write(name + ".steps", steps + "print\n");
    o.hostArguments = {"--plugin-form", form};
    velmora::dialogrun::DialogRunResult result;
    std::string error;
    Printed printed;
    const bool ran = velmora::dialogrun::runDialogJob(o, result, error);
    EXPECT_TRUE(ran) << name << ": " << error << "\n" << result.hostErrors << "\n" << result.cupsdErrorLog;
    // GoogleTest's ASSERT macros need a function that returns void, so a failure is recorded with
    // EXPECT and the result goes back with ok still false.
    if (!ran || !result.received)
        return printed;
    const auto decoded = velmora::jobstream::decodeJobStream(result.receivedStream);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // Anything but exactly one page leaves ok false, and the test then stops at its ASSERT.
    if (decoded.job.pages.size() != 1)
        return printed;
    const auto& page = decoded.job.pages[0];
    printed.ok = true;
    printed.colour = page.colour;
    printed.resolution = page.resolution;
    for (const auto& plane : page.planes)
        if (plane.name == 'K')
            printed.black = plane.inkPixels;
    return printed;
}

} // namespace

TEST(PrintDialogEndToEnd, PanelChoicesChangeWhatTheDevicePrints) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("printdialog-e2e-");
    // Shared by the four runs of the panel form, so a difference between them comes from the step
    // added to it.
    const std::string gray = "panel Image Options\nwait PDEView\nchoose PDEView/outputcolorButton Grayscale\n";
    const Printed plain = printWith(dir, "plain", "panel", gray);
    const Printed lighter = printWith(dir, "lighter", "panel", gray + "set PDEView/brightnessSlider 4\n");
    const Printed denser = printWith(dir, "denser", "panel",
                                     gray + "click PDEView/colorBalanceButton\nwait ColorBalance\n"
                                            "click ColorBalance/EnableButton\nset ColorBalance/StepperOne 3\n"
                                            "set ColorBalance/StepperTwo 3\nset ColorBalance/StepperThree 3\n"
                                            "click ColorBalance/okButton\n");
    const Printed fine = printWith(dir, "fine", "panel", gray + "choose PDEView/imagequalityButton 1200 dpi\n");
    // The older form has other control names but gets the same choices as the lighter run: gray
    // and brightness 4.
    const Printed older = printWith(dir, "older", "factory",
                                    "panel Image Options\nwait userPane\nchoose userPane/control1001 Grayscale\n"
                                    "set userPane/control2001 4\n");
    ASSERT_TRUE(plain.ok && lighter.ok && denser.ok && fine.ok && older.ok);
    EXPECT_FALSE(plain.colour) << "gray output";
    EXPECT_EQ(plain.resolution, 600u);
    EXPECT_EQ(fine.resolution, 1200u);
    // The five percent margin is whole-number arithmetic: with 1000 black pixels in the plain run,
    // the lighter one must stay below 950 and the denser one exceed 1050. A plain page without
    // black fails here, as nothing is below 0.
    EXPECT_LT(lighter.black, plain.black * 95 / 100) << "brightness +4 prints lighter";
    EXPECT_GT(denser.black, plain.black * 105 / 100) << "black densities +3 print darker";
    // No margin here: equal job options have to give the same count of black pixels.
    EXPECT_EQ(older.black, lighter.black) << "the older form sends the same job options";
    EXPECT_FALSE(older.colour);
}
