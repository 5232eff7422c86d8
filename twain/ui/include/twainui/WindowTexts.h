// The settings window's localized texts: the bundle they come from, the string lookup, and the
// tables its pop-ups show (the favourites dialog shows them too). The window fills the tables
// when it loads its texts.
#pragma once

#include <string>
#include <vector>

namespace velmora {
class Bundle;
}

namespace twainui {

// The data source's bundle (before the source's first entry call, the bundle whose Resources
// the layouts come from); null when there is none.
const velmora::Bundle* sourceBundle();

// The text in the source's string table (the key when it has none), then `suffix`.
std::string localized(const std::string& key, const std::string& suffix = {});

extern std::vector<std::string> g_szArrayScanSource;
extern std::vector<std::string> g_szArrayColorMode;
extern std::vector<std::string> g_szArrayScanSize[2];
extern std::vector<std::string> g_szArrayPortSetting;
extern std::vector<std::string> g_szArrayColorChannel;
extern std::vector<std::string> g_szArraySharpness;
extern std::vector<std::string> g_szArrayDescreen;
extern std::vector<std::string> g_szArrayImageRotation;
extern std::vector<std::string> g_szArrayRuler;
extern std::vector<std::string> g_szArrayFrameEraseSizeItems;

} // namespace twainui
