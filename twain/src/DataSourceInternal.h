// What the source's own files share beyond the public header.
#pragma once

#include "foundation/Bundle.h"

#include <optional>

std::optional<velmora::Bundle>& DS_BundleSlot();
// Frees the memory transfer's held row (DISABLEDS).
void DS_FreeHeldRow();
// Closes and deletes the settings window object (g_pMainScanSettingDlg becomes none).
void DS_DeleteSettingsWindow();
