// pdehost on the fax queue of a private cupsd whose device also serves its address book: the
// recipients are taken in the lookup window from the device's book, and the device's fax
// header carries them.
#include "DialogRun.h"

#include <jobstream/JobStream.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

using velmora::testing::TempDir;

TEST(LookupEndToEnd, RecipientsFromTheDevicesBookReachTheFaxHeader) {
    if (const std::string why = velmora::testing::whyNoPrivateCupsd(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("faxlookup-e2e-");
    auto o = velmora::dialogrun::stagedRun("rastertokwfax", "Corvano-K305fw-Fax.ppd");
    o.cupsdAddress = "127.0.19.40";
    o.deviceAddress = "127.0.19.41";
    o.addressBook = true;
    o.outDir = dir / "device";
    // The device tab reads the book under a progress window: the rows are there a moment later.
    o.script = dir.write("steps", R"(wait faxView
print
wait FaxDlg
choose FaxDlg/myAddrBookFilePopUp Default.dma
click FaxDlg/lookupAddrBookButton
wait addrBookLookup
choose addrBookLookup/mainTabview Device Address Book
sleep 3000
choose addrBookLookup/RaddressBookTableView Person 1
choose addrBookLookup/RaddressBookTableView Person 2
choose addrBookLookup/RaddressBookTableView Fax group 1
click addrBookLookup/RaddButton
click-alert Yes to All
click addrBookLookup/startButton
wait FaxDlg
click FaxDlg/startButton
)");
    velmora::dialogrun::DialogRunResult result;
    std::string error;
    ASSERT_TRUE(velmora::dialogrun::runDialogJob(o, result, error))
        << error << "\n" << result.hostErrors << "\n" << result.cupsdErrorLog;
    ASSERT_EQ(result.hostStatus, 0) << result.hostErrors;
    ASSERT_TRUE(result.received) << result.hostErrors;

    auto decoded = velmora::jobstream::decodeJobStream(result.receivedStream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    std::vector<std::pair<std::string, std::string>> fax;
    for (const auto& kv : decoded.job.attributes)
        if (kv.first == "RCPT" || kv.first == "PHON")
            fax.push_back(kv);
    // Persons 1 and 2, then the fax group's members 1 to 3, the two already there taken again
    // after Yes to All.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"RCPT", "Person 1"}, {"PHON", "03012341"}, {"RCPT", "Person 2"}, {"PHON", "03012342"},
        {"RCPT", "Person 1"}, {"PHON", "03012341"}, {"RCPT", "Person 2"}, {"PHON", "03012342"},
        {"RCPT", "Person 3"}, {"PHON", "03012343"}};
    EXPECT_EQ(fax, expected);
}
