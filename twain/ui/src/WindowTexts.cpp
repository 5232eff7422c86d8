// The settings window's localized texts: the bundle they come from, the string lookup and the
// pop-ups' tables.
#include "twainui/WindowTexts.h"
#include "twainui/TWindow.h"

#include "twain/SourceState.h"

#include "foundation/Bundle.h"
#include "scanner/ScanUtilities.h"

#include <filesystem>
#include <optional>

namespace twainui {

std::vector<std::string> g_szArrayScanSource;
std::vector<std::string> g_szArrayColorMode;
std::vector<std::string> g_szArrayScanSize[2];
std::vector<std::string> g_szArrayPortSetting;
std::vector<std::string> g_szArrayColorChannel;
std::vector<std::string> g_szArraySharpness;
std::vector<std::string> g_szArrayDescreen;
std::vector<std::string> g_szArrayImageRotation;
std::vector<std::string> g_szArrayRuler;
std::vector<std::string> g_szArrayFrameEraseSizeItems;

const velmora::Bundle* sourceBundle() {
    if (const velmora::Bundle* b = DS_Bundle())
        return b;
    // Before the source's first entry call (tests, a window made directly): the bundle whose
    // Resources the layouts come from.
    static std::optional<velmora::Bundle> own;
    static std::filesystem::path ownFor;
    if (ownFor != resourcesFolder()) {
        ownFor = resourcesFolder();
        own = velmora::Bundle::containing(ownFor / "main");
    }
    return own ? &*own : nullptr;
}

std::string localized(const std::string& key, const std::string& suffix) {
    return velmora::scanner::GetLocalizedString(sourceBundle(), key, suffix);
}

} // namespace twainui
