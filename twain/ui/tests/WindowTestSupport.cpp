// Points the window layer at the staged data source's resources before any test runs.
#include "twainui/TWindow.h"

#include "foundation/Root.h"

#include <gtest/gtest.h>

namespace {

class ResourcesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        twainui::setResourcesFolder(
            velmora::rootPath("Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources"));
    }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ResourcesEnvironment);

} // namespace
