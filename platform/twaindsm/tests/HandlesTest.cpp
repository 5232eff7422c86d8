// Memory handles: blocks, sizes, unknown handles and the low-memory hook.
#include "twaindsm/Handles.h"

#include <gtest/gtest.h>

#include <cstring>

// Checks the handle calls on blocks they made and on pointers they did not, where the answer is a
// zero size, false or no effect. The last test uses up both failures it asks for, so none are left
// for a later allocation.
TEST(Handles, BlockIsZeroedSizedAndReachableThroughMasterPointer) {
    Handle h = NewHandle(100);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsLiveHandle(h));
    EXPECT_EQ(GetHandleSize(h), 100);
    auto* bytes = HandleBlock<unsigned char>(h);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(bytes[i], 0);
    std::memset(*h, 0x5a, 100);
    HLock(h);
    HUnlock(h);
    EXPECT_EQ(HandleBlock<unsigned char>(h)[99], 0x5a);
    DisposeHandle(h);
    EXPECT_FALSE(IsLiveHandle(h));
}

TEST(Handles, EmptyNegativeUnknownAndNullHandles) {
    Handle empty = NewHandle(0);
    ASSERT_NE(empty, nullptr);
    // Even a block of no bytes has a master pointer, so an empty handle differs from a failed
    // allocation.
    EXPECT_NE(*empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);
    DisposeHandle(empty);

    EXPECT_EQ(NewHandle(-1), nullptr);

    char* fakeMaster = nullptr;
    // Has the shape of a handle but never came from NewHandle.
    Handle foreign = &fakeMaster;
    EXPECT_EQ(GetHandleSize(foreign), 0);
    EXPECT_FALSE(IsLiveHandle(foreign));
    DisposeHandle(foreign); // ignored
    DisposeHandle(nullptr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
}

TEST(Handles, FailureHookMakesTheNextAllocationsFail) {
    HandleFailNextForTesting(2);
    EXPECT_EQ(NewHandle(8), nullptr);
    EXPECT_EQ(NewHandle(8), nullptr);
    Handle h = NewHandle(8);
    EXPECT_NE(h, nullptr);
    DisposeHandle(h);
}
