// The install root and the preferences folder follow the environment.
#include "foundation/Root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Sets an environment variable for one scope and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(Root, EnvironmentOverridesTheCompiledRoot) {
    ScopedEnv root("VELMORA_ROOT", "/opt/elsewhere");
    EXPECT_EQ(velmora::rootPath(), "/opt/elsewhere");
    EXPECT_EQ(velmora::rootPath("/lib/kwprn2bcl.so"), "/opt/elsewhere/lib/kwprn2bcl.so");
    ScopedEnv empty("VELMORA_ROOT", "");
    EXPECT_NE(velmora::rootPath(), "");
}

TEST(Root, PreferencesFolderIsPrivate) {
    auto base = std::filesystem::temp_directory_path() / ("velmora-root-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    ScopedEnv xdg("XDG_CONFIG_HOME", base.c_str());
    auto folder = velmora::preferencesFolder();
    EXPECT_EQ(folder, base / "velmora");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(base);

    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
    ScopedEnv rel("XDG_CONFIG_HOME", "relative/dir");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(velmora::preferencesFolder(false), "/home/someone/.config/velmora");
}

} // namespace
