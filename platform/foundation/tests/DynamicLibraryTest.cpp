// Loading by path: a real library's symbol, and clean failures.
#include "foundation/DynamicLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibrary, FindsASymbolInTheCLibrary) {
    std::string error;
    // A bare name without a slash is looked up by the system loader in its search path.
    auto lib = velmora::DynamicLibrary::open("libc.so.6", &error);
    ASSERT_NE(lib, nullptr) << error;
    auto strlenFn = lib->function<size_t(const char*)>("strlen");
    ASSERT_NE(strlenFn, nullptr);
    EXPECT_EQ(strlenFn("four"), 4u);
    EXPECT_EQ(lib->symbol("no_such_symbol_here"), nullptr);
    // The failed lookup just above leaves its reason in the library object.
    EXPECT_FALSE(lib->lastError().empty());
}

TEST(DynamicLibrary, MissingFileAnswersNullWithReason) {
    std::string error;
    EXPECT_EQ(velmora::DynamicLibrary::open("/nonexistent/kwprn2bcl.so", &error), nullptr);
    // The reason must name the file, so that a message shows which library failed to load.
    EXPECT_NE(error.find("kwprn2bcl.so"), std::string::npos);
}

} // namespace
