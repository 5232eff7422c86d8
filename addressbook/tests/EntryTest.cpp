// placeholder
#include <gtest/gtest.h>
// Passes without touching address book code; proves just that this builds.
TEST(Entry, Builds) { SUCCEED(); }
