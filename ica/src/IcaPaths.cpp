// Resource folders of the module and of the data source beside it.
#include "IcaPaths.h"

#include <foundation/Bundle.h>
#include <scanner/ScanUtilities.h>

namespace velmora::ica {

namespace {

// An empty string stands for no main bundle, and BundleDSGetResourcePath passes it on as empty.
std::string mainBundlePath() {
    auto bundle = velmora::Bundle::mainBundle();
    return bundle ? bundle->bundlePath().string() : std::string();
}

} // namespace

std::string BundleGetResourcePath() {
    auto bundle = velmora::Bundle::mainBundle();
    return bundle ? scanner::BundleGetResourcePath(&*bundle) : std::string();
}

std::string BundleDSGetResourcePath(const std::string& bundlePath) {
    if (bundlePath.empty())
        return {};
    size_t at = bundlePath.find("Devices");
    if (at == std::string::npos) {
        std::string path = bundlePath;
        // Drops one trailing slash so that the path does not get a double one.
        if (path.back() == '/')
            path.pop_back();
        return path + "/Contents/Resources/";
    }
    // The part before "Devices" keeps its slash: "/Library/Image Capture/Devices/X.app" gives
    // "/Library/Image Capture/TWAIN Data Sources/kwscn2btwn.ds/Contents/Resources/".
    return bundlePath.substr(0, at) + szDSName + "/Contents/Resources/";
}

std::string BundleDSGetResourcePath() {
    return BundleDSGetResourcePath(mainBundlePath());
}

} // namespace velmora::ica
