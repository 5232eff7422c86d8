// A data source loaded in the test program: the staged bundle as its own, SANE's test backend
// behind the scanner layer, and a fresh state for every test.
#pragma once

#include "twain/DataSource.h"
#include "twain/MainScanSettingDlg.h"

#include "foundation/Root.h"
#include "sanefixture/SaneTestConfig.h"

#include "PrivateIpc.h"

#include <gtest/gtest.h>

namespace twaintest {


inline std::filesystem::path stagedBundle() {
    return velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds");
}

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivateIpcNamespace();
        std::string error;
        ASSERT_TRUE(velmora::testing::useSaneTestBackend(&error)) << error;
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(stagedBundle());
    }
    void TearDown() override {
        DS_ResetForTesting();
        DS_SetBundlePathForTesting(std::nullopt);
    }
    TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DS_EntryImpl(&host, dg, dat, msg, data);
    }
    TW_UINT16 status() {
        TW_STATUS s{};
        EXPECT_EQ(call(DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
        return s.ConditionCode;
    }
    void open() {
        TW_IDENTITY id{};
        id.Id = 7;
        ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
        ASSERT_EQ(gCurrentState, 400);
    }
    // Puts an open source in `state` (x 100) without a scan, for the state table.
    void enterState(int state) {
        if (state == 300)
            return;
        open();
        gCurrentState = static_cast<TW_INT16>(state);
    }

    TW_IDENTITY host{};
};

} // namespace twaintest
