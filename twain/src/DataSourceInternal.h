// What the entry's own files share beyond the public header.
#pragma once

#include <memory>

class MainScanSettingDlg;

// Frees the memory transfer's held row (DISABLEDS).
void DS_FreeHeldRow();
// The settings object of an enable (g_pMainScanSettingDlg points to it), none before ENABLEDS.
std::unique_ptr<MainScanSettingDlg>& DS_SettingsObject();
// Closes and deletes the settings window object (g_pMainScanSettingDlg becomes none).
void DS_DeleteSettingsWindow();
