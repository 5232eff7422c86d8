// The source manager against a fake source: session states, the source list, open and close,
// forwarding, status and the notices from the source to the host.
#include "twaindsm/DSM.h"
#include "twaindsm/PascalString.h"

#include <gtest/gtest.h>

using velmora::twain::pascalString;
using velmora::twain::setPascalString;

namespace {

// Drives DSM_Entry as a host would, with the fixture's host as origin: a null dest addresses the
// manager, &source the opened source. Sessions nest, so the manager opens before the source and
// closes after it. The manager lives as long as the process, so each fixture test has to leave it
// closed for the next one. Notices from the source are recorded in g_notice, which is reset before
// each fixture test.
struct Notice {
    int count = 0;
    TW_UINT16 message = MSG_NULL;
    TW_UINT32 fromId = 0;
    TW_UINT32 toId = 0;
    TW_MEMREF refCon = nullptr;
};
Notice g_notice;

// For a notice the origin is the source and the destination is the host. The RefCon given at
// registration arrives in the data argument.
TW_UINT16 hostCallback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32, TW_UINT16, TW_UINT16 msg,
                       TW_MEMREF data) {
    ++g_notice.count;
    g_notice.message = msg;
    g_notice.fromId = origin ? origin->Id : 0;
    g_notice.toId = dest ? dest->Id : 0;
    g_notice.refCon = data;
    return TWRC_SUCCESS;
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        setPascalString(host.ProductName, "Manager Test");
        g_notice = {};
    }
    // The source goes first, because the manager refuses MSG_CLOSEDSM while one is open. Results
    // are ignored, since a test may already have closed the session itself.
    void TearDown() override {
        if (sourceOpen)
            DSM_Entry(&host, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        DSM_Entry(&host, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    }
    TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DSM_Entry(&host, dest, dg, dat, msg, data);
    }
    // Reads the manager's own condition, as dest is null. Reading also resets it, so call this
    // once for each failure being checked.
    TW_UINT16 status() {
        TW_STATUS s{};
        EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
        return s.ConditionCode;
    }
    // Only the product name is filled in to choose the source; the manager completes the identity,
    // including the Id that later calls need in dest. If an assertion fails here, sourceOpen stays
    // false and TearDown closes only the manager.
    void openManagerAndSource() {
        ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
        setPascalString(source.ProductName, "Fake Source");
        ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        sourceOpen = true;
    }

    TW_IDENTITY host{};
    TW_IDENTITY source{};
    // Tells TearDown to close the source; a test that closes it itself must clear this.
    bool sourceOpen = false;
};

} // namespace

TEST_F(Manager, SessionStatesAndRefusals) {
    TW_IDENTITY id{};
    // Listing sources before MSG_OPENDSM is refused.
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
    // The number is written into the host's own identity, which every later call passes as origin.
    EXPECT_EQ(host.Id, 1u);
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
    // The first read cleared the code.
    EXPECT_EQ(status(), TWCC_SUCCESS);
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADPROTOCOL);
    // Without a destination this request is not forwarded: the manager refuses it itself, though
    // the fake source would answer it.
    TW_UINT16 group = 0;
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADPROTOCOL);
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
}

TEST_F(Manager, ListsTheSourcesByTheirInfoPlist) {
    ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
    std::vector<std::string> names;
    TW_IDENTITY id{};
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    while (rc == TWRC_SUCCESS) {
        names.push_back(pascalString(id.ProductName));
        rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    // Tells a list that ran out from one that broke off with a failure.
    EXPECT_EQ(rc, TWRC_ENDOFLIST);
    // Searches instead of comparing the whole list, because the sources folders may hold other
    // bundles too.
    EXPECT_NE(std::find(names.begin(), names.end(), "Fake Source"), names.end());
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
    EXPECT_FALSE(pascalString(id.ProductName).empty());
}

TEST_F(Manager, OpensForwardsAndClosesASource) {
    openManagerAndSource();
    EXPECT_GE(source.Id, 2u);
    EXPECT_EQ(pascalString(source.ProductName), "Fake Source");

    // A copy, so that the refused second open cannot change the identity the rest of the test
    // uses.
    TW_IDENTITY again = source;
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_MAXCONNECTIONS);

    TW_UINT32 seen = 0;
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_XFERGROUP, MSG_GET, &seen), TWRC_SUCCESS);
    // The low 16 bits hold the host number the source saw; the call count above them depends on
    // earlier calls and is masked off.
    EXPECT_EQ(seen & 0xffff, host.Id);

    TW_IDENTITY stranger{};
    // Source numbers are handed out from 2 upwards, so 999 matches no open source.
    stranger.Id = 999;
    EXPECT_EQ(call(&stranger, DG_CONTROL, DAT_XFERGROUP, MSG_GET, &seen), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_BADDEST);

    // The source's own condition code is read through the forwarded DAT_STATUS.
    EXPECT_EQ(call(&source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), TWRC_FAILURE);
    TW_STATUS s{};
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
    // The source turns down any group but DG_CONTROL before it looks at the data, so the null
    // pointer above is never read.
    EXPECT_EQ(s.ConditionCode, TWCC_BADPROTOCOL);

    // The manager will not close over an open source, and the session stays usable afterwards.
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_SEQERROR);
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    sourceOpen = false;
    // The first close removed the source from the open ones, so its old identity no longer finds
    // anything.
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_NODS);
}

TEST_F(Manager, UnknownProductIsNoSource) {
    ASSERT_EQ(call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
    TW_IDENTITY id{};
    setPascalString(id.ProductName, "No Such Scanner");
    EXPECT_EQ(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(status(), TWCC_NODS);
}

TEST_F(Manager, NoticeReachesTheRegisteredCallback) {
    openManagerAndSource();
    TW_CALLBACK cb{};
    cb.CallBackProc = reinterpret_cast<TW_MEMREF>(&hostCallback);
    cb.RefCon = 0x1234;
    ASSERT_EQ(call(&source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    // No event loop runs in between: the callback has already been called by the time MSG_ENABLEDS
    // returns.
    EXPECT_EQ(g_notice.count, 1);
    EXPECT_EQ(g_notice.message, MSG_XFERREADY);
    EXPECT_EQ(g_notice.fromId, source.Id);
    EXPECT_EQ(g_notice.toId, host.Id);
    EXPECT_EQ(g_notice.refCon, reinterpret_cast<TW_MEMREF>(0x1234));
}

TEST_F(Manager, WithoutCallbackTheNoticeComesThroughTheEventLoop) {
    openManagerAndSource();
    TW_USERINTERFACE ui{};
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    TW_EVENT event{};
    // With no callback registered, the notice waits in the manager until the host passes an event
    // on. This call takes it; the next one gets the source's own answer, MSG_NULL with
    // TWRC_NOTDSEVENT.
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
    EXPECT_EQ(call(&source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_NULL);
}

TEST(MainBundleIdentifier, OverrideAndReturn) {
    DSM_SetMainBundleIdentifier("com.example.TWAINBridge");
    ASSERT_NE(DSM_MainBundleIdentifier(), nullptr);
    EXPECT_STREQ(DSM_MainBundleIdentifier(), "com.example.TWAINBridge");
    // Null removes the override, so the answer comes from the running program again.
    DSM_SetMainBundleIdentifier(nullptr);
    // A test program sits in no bundle.
    EXPECT_EQ(DSM_MainBundleIdentifier(), nullptr);
}
