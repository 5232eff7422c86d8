// The extension's bundle slot and its string look-ups.
#include "FaxBundle.h"

#include "foundation/Root.h"

#include <optional>

namespace velmora::faxpane {

namespace {
// Keeps the one bundle that the extension's string look-ups share: setFaxpaneBundle fills the
// slot, faxpaneBundle finds a bundle when the slot is empty, and localized reads its tables
// through it.
std::optional<Bundle>& slot() {
    static std::optional<Bundle> bundle;
    return bundle;
}
} // namespace

const Bundle& faxpaneBundle() {
    std::optional<Bundle>& bundle = slot();
    // This function's own address lies in the loaded binary, which leads to the bundle around it.
    if (!bundle)
        bundle = Bundle::containingAddress(reinterpret_cast<const void*>(&faxpaneBundle));
    if (!bundle || !bundle->objectForInfoDictionaryKey("NSPrincipalClass"))
        bundle = Bundle::withPath(rootPath("Printers/PDEs/Faxpane.plugin"));
    if (!bundle)
        bundle = Bundle::withPath(".");
    return *bundle;
}

void setFaxpaneBundle(const Bundle& bundle) { slot() = bundle; }

QString localized(std::string_view key, std::string_view table) {
    return QString::fromStdString(faxpaneBundle().localizedString(key, table));
}

} // namespace velmora::faxpane
