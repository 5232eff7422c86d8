// What the entry's own files share beyond the public header.
#pragma once

// Frees the memory transfer's held row (DISABLEDS).
void DS_FreeHeldRow();
// Closes and deletes the settings window object (g_pMainScanSettingDlg becomes none).
void DS_DeleteSettingsWindow();
