// The settings object of an enable: the entry creates it and deletes it, and the image
// information deletes it when the host's window closed; deleting it closes its window first.
#include "DataSourceInternal.h"

#include "twain/MainScanSettingDlg.h"
#include "twain/SourceState.h"

std::unique_ptr<MainScanSettingDlg>& DS_SettingsObject() {
    static std::unique_ptr<MainScanSettingDlg> object;
    return object;
}

void DS_DeleteSettingsWindow() {
    auto& object = DS_SettingsObject();
    if (object) {
        object->Close();
        object.reset();
    }
    g_pMainScanSettingDlg = nullptr;
}
