// The install root and the preferences folder.
#include "foundation/Root.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
// Finds the install root and the preferences folder from environment variables, falling back when
// one is unset or empty. The home folder comes from HOME, then the user database, then /tmp, and
// matters only when XDG_CONFIG_HOME gives no absolute path.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}
} // namespace

std::filesystem::path rootPath() {
    if (const char* root = std::getenv("VELMORA_ROOT"); root && *root)
        return root;
    return VELMORA_DEFAULT_ROOT;
}

std::filesystem::path rootPath(const std::filesystem::path& relative) {
    // Dropping the leading slash matters: joining an absolute path would replace the root
    // altogether.
    return rootPath() / relative.relative_path();
}

std::filesystem::path preferencesFolder(bool create) {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
        base = xdg;
    else
        base = homeFolder() / ".config";
    std::filesystem::path folder = base / "velmora";
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        // Only this last folder is created with mode 0700; one that already exists keeps its mode.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return folder;
    }
    return folder;
}

} // namespace velmora
