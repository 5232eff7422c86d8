// A settings window built from the staged layouts for a fresh settings object.
#pragma once

#include "twainui/MainScanSettingWindow.h"

#include "twain/DataSource.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace twainui::test {

class SettingsWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MainScanSettingDlg::m_MainSettings = gDefaultMainSettings;
        g_MainIdentifier.reset();
        owner = std::make_unique<MainScanSettingDlg>();
        window = std::make_unique<MainScanSettingWindow>(*owner);
        ASSERT_EQ(window->DisplayUserInterface(false, false), 0);
    }
    void TearDown() override {
        window.reset();
        owner.reset();
        g_MainIdentifier.reset();
        QCoreApplication::processEvents();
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
    std::unique_ptr<MainScanSettingWindow> window;
};

} // namespace twainui::test
