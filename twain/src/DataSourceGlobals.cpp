// The source's process-wide objects, built in load order: the scanner operator, the colour
// wrapper, then (in MainSetting.cpp, constant-initialised) the default and live records.
#include "twain/DataSource.h"
#include "DataSourceInternal.h"
#include "twain/HeadlessAlerts.h"
#include "twain/MainScanSettingDlg.h"

#include "foundation/Bundle.h"
#include "scanner/DiscoveryHooks.h"
#include "scanner/LLDOperator.h"
#include "scanner/ScanUtilities.h"
#include "scanner/ZqvCmsColourJob.h"

#include <optional>

using namespace velmora;
using namespace velmora::scanner;

namespace {

std::optional<Bundle>& ownBundle() {
    static std::optional<Bundle> bundle;
    return bundle;
}

// The operator and the wrapper live until the process ends and are never destroyed: at exit
// the colour library's own buffers may already be gone, and the system takes everything back.
CZQVCMSDll& colourWrapper() {
    static CZQVCMSDll* wrapper = new CZQVCMSDll(ZQVCMSBindingPolicy::dataSource(
        [] { return BundleGetResourcePath(DS_Bundle()); }, [] { return g_bPushScan; }));
    return *wrapper;
}

CLLDOperator& scannerOperator() {
    static ZqvCmsColourJob colourJob(colourWrapper());
    static ScanDiscoveryHooks discovery;
    static CLLDOperator* op = new CLLDOperator([] {
        DeviceLayerHooks hooks;
        hooks.variant = DeviceLayerVariant::DataSource;
        hooks.colour = &colourJob;
        hooks.messages = &headlessAlertSink();
        hooks.network = &discovery;
        hooks.localize = [](const std::string& key) {
            headlessAlertSink().noteKey(key);
            return GetLocalizedString(DS_Bundle(), key);
        };
        return hooks;
    }());
    return *op;
}

} // namespace

CLLDOperator& g_LLD = scannerOperator();
CZQVCMSDll& g_ZqvCms = colourWrapper();

std::optional<Bundle>& DS_BundleSlot() {
    return ownBundle();
}

const Bundle* DS_Bundle() {
    return ownBundle() ? &*ownBundle() : nullptr;
}
