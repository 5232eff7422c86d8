// One QApplication for the whole test program, with the Qt main-thread hand-off installed.
#include "ui/MainThreadQt.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A private home whatever the runner passed on, so that no test sees the user's
        // settings or Documents folder, and the offscreen platform.
        char templ[] = "/tmp/velmora-edittest-XXXXXX";
        if (mkdtemp(templ)) {
            m_home = templ;
            std::filesystem::create_directories(m_home / "config");
            std::filesystem::create_directory(m_home / "run");
            std::filesystem::permissions(m_home / "run", std::filesystem::perms::owner_all);
            setenv("HOME", m_home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (m_home / "run").c_str(), 1);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "dialbook_edit_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        velmora::ui::installQtMainThreadDispatcher();
    }
    void TearDown() override {
        velmora::ui::uninstallQtMainThreadDispatcher();
        m_app.reset();
        if (!m_home.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_home, ec);
        }
    }

private:
    std::unique_ptr<QApplication> m_app;
    std::filesystem::path m_home;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
