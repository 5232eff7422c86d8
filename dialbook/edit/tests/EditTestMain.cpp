// One QApplication for the whole test program, with the Qt main-thread hand-off installed.
#include "ui/MainThreadQt.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "dialbook_edit_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        velmora::ui::installQtMainThreadDispatcher();
    }
    void TearDown() override {
        velmora::ui::uninstallQtMainThreadDispatcher();
        m_app.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
