// pdehost on the fax queue of a private cupsd, driven as a user would: the fax panel and the
// recipient dialog fill the job options, rastertokwfax turns the job into the device's stream,
// and the device simulator's header carries the recipients, their names and the password.
#include "DialogRun.h"

#include <FaxRun.h>
#include <jobstream/JobStream.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

using velmora::testing::TempDir;

namespace {

velmora::dialogrun::DialogRunOptions optionsIn(const TempDir& dir, const std::string& script) {
    auto o = velmora::dialogrun::stagedRun("rastertokwfax", "Corvano-K305fw-Fax.ppd");
    o.cupsdAddress = "127.0.16.3";
    o.deviceAddress = "127.0.16.4";
    o.outDir = dir / "device";
    o.script = dir.write("steps", script);
    return o;
}

} // namespace

TEST(FaxDialogEndToEnd, PanelAndRecipientDialogReachTheDeviceHeader) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("faxdialog-e2e-");
    const auto options = optionsIn(dir, R"(# the panel, then the recipient dialog Print opens
wait faxView
type senderNameTextField Ann Lee
type companyNameTextField 5550100
print
wait FaxDlg
type senderNameTextField Bo;Chen
type phoneNumberTextField 5550101
click addButton
type passwordSecureTextField 1234
click startButton
)");
    velmora::dialogrun::DialogRunResult result;
    std::string error;
    ASSERT_TRUE(velmora::dialogrun::runDialogJob(options, result, error))
        << error << "\n" << result.hostErrors << "\n" << result.cupsdErrorLog;
    ASSERT_EQ(result.hostStatus, 0) << result.hostErrors;
    ASSERT_GT(result.job, 0);
    ASSERT_TRUE(result.received);

    auto decoded = velmora::jobstream::decodeJobStream(result.receivedStream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.job.fax);
    std::vector<std::pair<std::string, std::string>> fax;
    for (const auto& kv : decoded.job.attributes)
        if (kv.first == "RCPT" || kv.first == "PHON" || kv.first == "PASS" || kv.first == "DELY")
            fax.push_back(kv);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DELY", "No"}, {"RCPT", "Ann Lee"}, {"PHON", "5550100"}, {"RCPT", "Bo,Chen"}, {"PHON", "5550101"}, {"PASS", "MTIzNA=="}};
    EXPECT_EQ(fax, expected);
    EXPECT_EQ(decoded.job.variable("RESOLUTION"), "203") << "the queue's other options came along";

    // The password reaches the device and nothing else: no log of the host or of cupsd.
    for (const std::string* log : {&result.hostOutput, &result.hostErrors, &result.cupsdErrorLog}) {
        EXPECT_EQ(log->find("MTIzNA=="), std::string::npos) << *log;
        EXPECT_EQ(log->find("PASS="), std::string::npos) << *log;
    }
}

TEST(FaxDialogEndToEnd, StoppedRecipientDialogKeepsThePrintDialogAndNothingIsSent) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("faxdialog-stop-");
    // The queue chosen again loads its extension afresh.
    const auto options = optionsIn(dir, R"(wait faxView
queue KW_Corvano_K305_fw_Fax
wait faxView
type companyNameTextField 5550100
print
wait FaxDlg
click stopButton
wait PrintDialog
cancel
)");
    velmora::dialogrun::DialogRunResult result;
    std::string error;
    ASSERT_TRUE(velmora::dialogrun::runDialogJob(options, result, error)) << error << "\n" << result.hostErrors;
    EXPECT_EQ(result.hostStatus, 1) << result.hostErrors;
    EXPECT_EQ(result.job, 0);
    EXPECT_FALSE(result.received);
}

// The dialog tools' command line: a dialog a person fills may stay open as long as they need;
// only a run driven by a step script has a time limit.
TEST(DialogRunArguments, OnlyAScriptedRunHasATimeLimit) {
    std::vector<std::string> base = {"velmora-printdialog", "--pdehost", "/p", "--root", "/r", "--filter", "/f",
                                     "--ppd", "/d", "--out", "/o"};
    auto read = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        velmora::dialogrun::DialogRunOptions o;
        EXPECT_TRUE(velmora::dialogrun::readDialogRunArguments(int(argv.size()), argv.data(), o));
        return o.timeout;
    };
    EXPECT_EQ(read({"doc.ps"}), std::chrono::seconds(0));
    EXPECT_EQ(read({"--script", "/steps", "doc.ps"}), velmora::dialogrun::kScriptedRunLimit);
    EXPECT_GT(velmora::dialogrun::kScriptedRunLimit.count(), 0);
}
