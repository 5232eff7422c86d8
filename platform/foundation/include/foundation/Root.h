// Where the suite's files live: the one install root and the user's preferences folder.
#pragma once

#include <filesystem>

namespace velmora {

// The install root: $VELMORA_ROOT when set and not empty, else the root compiled in.
std::filesystem::path rootPath();

// rootPath() / relative, for the Mac paths the components name ("lib/kwprn2b", ...).
std::filesystem::path rootPath(const std::filesystem::path& relative);

// The user's preferences folder: $XDG_CONFIG_HOME/velmora, else ~/.config/velmora.
// Created with mode 0700 (parents as needed) when `create` is set; answers the path either way.
std::filesystem::path preferencesFolder(bool create = true);

} // namespace velmora
