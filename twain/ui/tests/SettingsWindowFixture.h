// A settings window built the way the data source builds it: a fresh settings object whose
// DisplayUserInterface asks the installed window factory for its window, so that the
// object's ApplySetting, its progress calls and the window's commands reach each other as in
// a session.
#pragma once

#include "twainui/MainScanSettingWindow.h"

#include "twain/DataSource.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace twainui::test {

class SettingsWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MainScanSettingDlg::m_MainSettings = gDefaultMainSettings;
        g_MainIdentifier.reset();
        owner = std::make_unique<MainScanSettingDlg>();
        ASSERT_EQ(owner->DisplayUserInterface(false, false), 0);
        window = dynamic_cast<MainScanSettingWindow*>(owner->window());
        ASSERT_NE(window, nullptr) << "no window from the factory";
    }
    void TearDown() override {
        window = nullptr;
        owner.reset();
        g_MainIdentifier.reset();
        QCoreApplication::processEvents();
    }
    // Shows the window as the active one, as a session on the screen has it.
    void showActive() {
        ShowWindow(window->GetWindowRef());
        QApplication::setActiveWindow(window->GetWindowRef()->widget());
        ActivateWindow(window->GetWindowRef(), true);
    }
    MAINSETTING& record() { return MainScanSettingDlg::m_MainSettings; }
    BASICSCANNING& basic() { return record().basicScanning; }
    // Sends a command event to the window, as its controls do.
    OSStatus command(const char* id) {
        return ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), fourCCFromText(id), nullptr);
    }
    // Chooses item `value` (from 1) of a pop-up and sends its command.
    void choose(MainScanSettingWindow::ControlSlot slot, int value) {
        ControlRef c = window->control(slot);
        SetControl32BitValue(c, value);
        ProcessHICommand(GetWindowEventTarget(window->GetWindowRef()), GetControlCommandID(c), c);
    }
    ControlRef view(const char* signature, int id) { return window->GetView(fourCCFromText(signature), id); }
    std::string text(const char* signature, int id) { return GetControlText(view(signature, id)); }

    std::unique_ptr<MainScanSettingDlg> owner;
    // Owned by `owner`.
    MainScanSettingWindow* window = nullptr;
};

} // namespace twainui::test
