// Where the module finds its own resources and the data source installed beside it.
#pragma once

#include <string>

namespace velmora::ica {

// The data source's place relative to the Image Capture folder.
inline constexpr const char* szDSName = "TWAIN Data Sources/kwscn2btwn.ds";

// The module bundle's resources folder with a trailing "/" (the running program's bundle);
// empty when there is none.
std::string BundleGetResourcePath();

// For a bundle path holding "Devices": cut at its first "Devices", then szDSName and
// "/Contents/Resources/"; otherwise the bundle's own resources folder. Empty for an empty path.
std::string BundleDSGetResourcePath(const std::string& bundlePath);
// The same for the running module's bundle.
std::string BundleDSGetResourcePath();

} // namespace velmora::ica
