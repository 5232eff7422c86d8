// The settings window's commands: every button, check box, pop-up and tool of its layout.
#include "twainui/MainScanSettingWindow.h"

#include "twain/SourceState.h"

#include "twaindsm/Fix32.h"

#include <QCoreApplication>
#include <QTimer>

namespace twainui {

namespace {

// Being constexpr, it can serve as a case label; the array length admits just four characters and
// the terminator.
constexpr UInt32 cmd(const char (&s)[5]) {
    return fourCC(s);
}

// The number of standard entries for a source, which is also the index of its first custom one. A
// source other than 1 reads the row of source 0.
int standardCount(int source) {
    return g_arrayResolutionValue[source == 1 ? 1 : 0][kResolutionStandardCount];
}

// The number of entries that can be chosen directly; ChangeResolution treats an index at or above
// it as a request for the custom dialog.
int offeredCount(int source) {
    return g_arrayResolutionValue[source == 1 ? 1 : 0][kResolutionCountOffered];
}

// Notices to the host run once the current event is over: the host may disable the source
// from inside them, which deletes this window.
void afterThisEvent(void (*notice)()) {
    // The timer's context is the application rather than this window, and a plain function pointer
    // cannot capture the window, so the notice still runs if the window has gone.
    QTimer::singleShot(0, QCoreApplication::instance(), notice);
}

} // namespace

// Returns true for a command it knows, even if that command changed nothing. While a preview scan
// runs it refuses all commands, so settings do not change underneath it.
bool MainScanSettingWindow::HandleCommand(const HICommandExtended& command) {
    if (m_owner.m_bPreviewScan)
        return false;
    MAINSETTING& s = settings();
    BASICSCANNING& b = s.basicScanning;
    IMAGEOPTIONS& o = s.imageOptions;
    // Flips the flag in the record, copies it to the check box, and makes the width pop-up usable
    // just while the erasing is on.
    auto toggleEdge = [&](uint8_t& flag, ControlSlot width) {
        flag = flag ? 0 : 1;
        SetControl32BitValue(control(width == kTopBottomWidth   ? kTopBottomCheck
                                     : width == kLeftRightWidth ? kLeftRightCheck
                                                                : kBindingCheck),
                             flag);
        flag ? EnableControl(control(width)) : DisableControl(control(width));
    };
    auto zoomTool = [&](int mode, ControlSlot button) {
        m_Preview.SetZoomMode(mode);
        SetBevelButtonValue(mode);
        SetControl32BitValue(control(button), 1);
    };
    switch (command.commandID) {
    case cmd("ABOU"):
        // The window owns each dialog through a member, so it outlives this call; opening one
        // again destroys the previous object.
        m_pAboutDlg = std::make_unique<CAboutDlg>(this);
        m_bSubDialog = 1;
        m_pAboutDlg->ShowDialog(m_window);
        return true;
    // Here the pop-up already shows the new choice, so SelectChanged copies from control to
    // record. The button commands below go the other way: record first, then control.
    case cmd("CBBE"): case cmd("CBLR"): case cmd("CBTB"): case cmd("CHAN"): case cmd("COLO"):
    case cmd("DESC"): case cmd("RESO"): case cmd("ROTA"): case cmd("RULE"): case cmd("SHAR"):
    case cmd("SIZE"): case cmd("SOUR"):
        SelectChanged(command.commandID);
        return true;
    case cmd("CHBE"):
        toggleEdge(o.bEraseBinding, kBindingWidth);
        return true;
    case cmd("CHLR"):
        toggleEdge(o.bEraseLeftRight, kLeftRightWidth);
        return true;
    case cmd("CHTB"):
        toggleEdge(o.bEraseTopBottom, kTopBottomWidth);
        return true;
    case cmd("CMBB"):
        // Steps through 0, 1, 2 and back to 0. Pop-up items count from one, hence the + 1 when the
        // control is set.
        b.nImageType = uint8_t((b.nImageType + 1) % 3);
        SetControl32BitValue(control(kImageType), b.nImageType + 1);
        afterImageTypeChange();
        return true;
    case cmd("DALL"):
        m_owner.ApplySetting(true);
        return true;
    case cmd("DEBS"):
        ResetBasicScanning();
        return true;
    case cmd("DEIO"):
        ResetImageOptions();
        return true;
    case cmd("DEIQ"):
        ResetImageQuality();
        return true;
    case cmd("ENLA"):
        zoomTool(1, kEnlargeTool);
        return true;
    case cmd("NORM"):
        zoomTool(0, kFrameTool);
        return true;
    case cmd("REDU"):
        zoomTool(2, kReduceTool);
        return true;
    case cmd("HELP"):
        OnHelp();
        return true;
    case cmd("FAVO"): {
        // The live record carries the current source's custom area into the dialog.
        const ScanZone& area = m_rectCustom[b.nScanSource == 1 ? 1 : 0];
        b.scanArea[0] = area.x;
        b.scanArea[1] = area.y;
        b.scanArea[2] = area.width;
        b.scanArea[3] = area.height;
        m_pFavoriteDlg = std::make_unique<CFavoriteDlg>(this);
        m_bSubDialog = 1;
        m_pFavoriteDlg->ShowDialog(m_window, &s);
        return true;
    }
    case cmd("PORT"):
        m_pPortSettingDlg = std::make_unique<CPortSettingDlg>(this);
        m_bSubDialog = 1;
        m_pPortSettingDlg->ShowDialog(m_window, &s);
        return true;
    case cmd("IRBB"):
        o.nRotation = uint8_t((o.nRotation + 1) % 4);
        SetControl32BitValue(control(kRotation), o.nRotation + 1);
        SetHIViewImages();
        return true;
    case cmd("PREV"):
        OnPreview();
        return true;
    case cmd("QUIT"):
        OnQuit();
        return true;
    case cmd("REBB"): {
        // Wrapping at the offered count means this button steps through the direct choices and
        // does not open the custom dialog.
        b.nResolution = uint8_t((b.nResolution + 1) % offeredCount(b.nScanSource));
        SetControl32BitValue(control(kResolution), b.nResolution + 1);
        setRulersAndSizes(GetResolution());
        return true;
    }
    case cmd("SCAN"):
        OnScan();
        return true;
    case cmd("SPBB"):
        // Sharpness does not change for image type 0, but the command still counts as handled.
        if (b.nImageType == 0)
            return true;
        o.nSharpness = uint8_t((o.nSharpness + 1) % 3);
        SetControl32BitValue(control(kSharpness), o.nSharpness + 1);
        SetHIViewImages();
        m_Preview.ProcessPreviewImage();
        return true;
    case cmd("SRGB"):
        s.imageQuality.bSRGB = s.imageQuality.bSRGB ? 0 : 1;
        SetControl32BitValue(control(kSRGBCheck), s.imageQuality.bSRGB);
        m_Preview.ProcessPreviewImage();
        return true;
    case cmd("SSBB"):
        // Goes through ChangeScanSource rather than setting the field, because resolution, paper
        // size and preview have to follow the source.
        ChangeScanSource(b.nScanSource == 0 ? 1 : 0);
        return true;
    case cmd("TABC"):
        TabEventHandlerProc();
        return true;
    default:
        return false;
    }
}

// Copies one pop-up's choice into the settings and refreshes what depends on it. The result is 0
// in all cases, including an unknown command.
int MainScanSettingWindow::SelectChanged(UInt32 command) {
    MAINSETTING& s = settings();
    BASICSCANNING& b = s.basicScanning;
    IMAGEOPTIONS& o = s.imageOptions;
    // A pop-up without a selection reads as 0; raising it to 1 keeps the later - 1 from wrapping
    // to 255 in a uint8_t. The upper limits on most entries likewise keep indices inside their
    // lists.
    auto value = [&](ControlSlot slot) { return std::max(GetControl32BitValue(control(slot)), 1); };
    switch (command) {
    case cmd("CBBE"):
        o.nWidthBinding = uint8_t(value(kBindingWidth) - 1);
        break;
    case cmd("CBLR"):
        o.nWidthLeftRight = uint8_t(value(kLeftRightWidth) - 1);
        break;
    case cmd("CBTB"):
        o.nWidthTopBottom = uint8_t(value(kTopBottomWidth) - 1);
        break;
    case cmd("CHAN"):
        s.imageQuality.nColorChannel = uint8_t(std::min(value(kChannel) - 1, 3));
        ShowImageControls();
        m_Preview.ProcessPreviewImage();
        break;
    case cmd("COLO"):
        b.nImageType = uint8_t(std::min(value(kImageType) - 1, 2));
        afterImageTypeChange();
        break;
    case cmd("DESC"):
        o.nDescreen = uint8_t(std::min(value(kDescreen) - 1, 3));
        m_Preview.ProcessPreviewImage();
        break;
    case cmd("RESO"):
        ChangeResolution(value(kResolution));
        break;
    case cmd("ROTA"):
        o.nRotation = uint8_t(std::min(value(kRotation) - 1, 3));
        SetHIViewImages();
        break;
    case cmd("RULE"):
        m_nRulerUnit = std::min(value(kRuler) - 1, 3);
        setRulersAndSizes(GetResolution());
        break;
    case cmd("SHAR"):
        o.nSharpness = uint8_t(std::min(value(kSharpness) - 1, 2));
        SetHIViewImages();
        m_Preview.ProcessPreviewImage();
        break;
    case cmd("SIZE"):
        // The size is stored before the tracker and the size calculation are refreshed, in that
        // order.
        b.nScanSize = uint8_t(std::min(value(kScanSize) - 1, 7));
        SetTrackerZone();
        CalculateScanSize();
        break;
    case cmd("SOUR"):
        ChangeScanSource(std::min(value(kSource) - 1, 1));
        break;
    default:
        break;
    }
    return 0;
}

// Switches the source and carries resolution and paper size over, since both lists differ between
// sources. The record is corrected before the pop-ups and the preview are refreshed from it.
void MainScanSettingWindow::ChangeScanSource(int n) {
    BASICSCANNING& b = settings().basicScanning;
    // Must be read before nScanSource changes, because the standard count belongs to the old
    // source.
    int oldStandard = standardCount(b.nScanSource);
    // r is the custom slot in use, or -1 for a standard resolution. If the old source has 6
    // standard entries and the new one 8, index 7 is slot 1 and becomes index 9.
    int r = b.nResolution < oldStandard ? -1 : b.nResolution - oldStandard;
    b.nScanSource = uint8_t(n);
    InitResolutionsItems();
    int newStandard = standardCount(n);
    if (r == -1) {
        // A standard index is kept if the new list is long enough; otherwise entry 4 is chosen.
        if (b.nResolution >= newStandard)
            b.nResolution = 4;
    } else {
        b.nResolution = uint8_t(newStandard + r);
    }
    SetControl32BitValue(control(kResolution), b.nResolution + 1);
    SetControl32BitValue(control(kSource), n + 1);
    m_Preview.ChangeRuler(m_nRulerUnit, GetResolution());
    // Sizes 0 to 4 carry over unchanged. Coming from source 0, anything above 4 becomes 7; coming
    // from the feeder, 7 becomes 5, while 5 and 6 fall back to the default size.
    if (n != m_oldScansource) {
        if (m_oldScansource <= 0) {
            if (b.nScanSize > 4)
                b.nScanSize = 7;
        } else if (b.nScanSize >= 7) {
            b.nScanSize = 5;
        } else if (b.nScanSize == 5 || b.nScanSize == 6) {
            b.nScanSize = g_DefaultScansize;
        }
    }
    m_Preview.SetScanSource(n);
    InitScanSizePopup();
    SetHIViewImages();
    // Just the glass has a preview image to process again.
    if (n == 0)
        m_Preview.ProcessPreviewImage();
}

// Takes the one-based pop-up value, so it must be at least 1; SelectChanged ensures that.
void MainScanSettingWindow::ChangeResolution(int value) {
    BASICSCANNING& b = settings().basicScanning;
    int old = b.nResolution;
    b.nResolution = uint8_t(value - 1);
    int source = b.nScanSource == 1 ? 1 : 0;
    if (b.nResolution >= offeredCount(source)) {
        // "Custom": the dialog edits the three custom entries; the choice waits for its OK.
        int standard = standardCount(source);
        m_pCustomResolutionDlg = std::make_unique<CCustomResolutionDlg>(this, source);
        // Opens on the custom slot in use, or on the first one if a standard resolution was
        // selected.
        m_pCustomResolutionDlg->m_nSelectedSlot = old >= standard ? old - standard : 0;
        for (int i = 0; i < 3; ++i)
            m_pCustomResolutionDlg->m_nResolution[i] = uint32_t(g_arrayResolution[kCustomResolutionFirst + i].Whole);
        m_bSubDialog = 1;
        m_pCustomResolutionDlg->ShowDialog(m_window);
        // ChangeResolution has already stored the custom index, so both the record and the pop-up
        // are put back to the previous choice.
        b.nResolution = uint8_t(old);
        SetControl32BitValue(control(kResolution), old + 1);
        return;
    }
    setRulersAndSizes(resolutionForIndex(source, b.nResolution));
}

// Turns the selected area into the layout frame and resolution for the transfer, then queues the
// scan. All of this is written before the notice runs.
void MainScanSettingWindow::OnScan() {
    const BASICSCANNING& b = settings().basicScanning;
    int r = GetResolution();
    ScanZone zone;
    // A result of 2 means millimetres, while the frame is in inches: a width of 210 becomes about
    // 8.27.
    if (m_Preview.GetScanZone(zone, b.nScanSource, b.nScanSize) == 2) {
        zone.width /= 25.4f;
        zone.height /= 25.4f;
    }
    if (b.nScanSource == 1) {
        // The feeder centres the page across its 8.5 inches.
        const PaperSize& row = g_arrayPaperSize[1][std::clamp(int(b.nScanSize), 0, 7)];
        // The row may be in millimetres too. A page 210 wide is 8.27 inches, so the frame shifts
        // right by about 0.12; a full 8.5 inch page does not shift.
        float w = row.unit == 2 ? row.width / 25.4f : row.width;
        zone.x += (8.5f - w) / 2;
    }
    using velmora::twain::floatToFix32;
    ImageLayout.Frame.Left = floatToFix32(zone.x);
    ImageLayout.Frame.Top = floatToFix32(zone.y);
    // The frame holds edges rather than extents, so right and bottom are origin plus size.
    ImageLayout.Frame.Right = floatToFix32(zone.x + zone.width);
    ImageLayout.Frame.Bottom = floatToFix32(zone.y + zone.height);
    g_xResolution = g_yResolution = float(r);
    // The dialog pointer is looked up and tested when the notice runs, since the dialog may be
    // gone by then.
    afterThisEvent([] {
        if (g_pMainScanSettingDlg)
            g_pMainScanSettingDlg->StartScan();
    });
}

void MainScanSettingWindow::OnPreview() {
    Deactivate();
    // HandleCommand tests this flag. It is set before the scan and cleared after PreviewScan
    // returns, between Deactivate and Activate, so a new early return here would have to undo
    // both.
    m_owner.m_bPreviewScan = 1;
    g_bPushScan = false;
    _ScanParameter p{};
    // The preview uses these fixed parameters whatever resolution, image type or source the user
    // has chosen.
    p.XResolution = 75;
    p.YResolution = 75;
    p.Left = 0;
    p.Top = 0;
    p.Width = 638;
    p.Length = 877;
    p.ColorMode = 4;
    p.ScanFrom = 0;
    p.BitsPerPixel = 24;
    const PORTSETTING& port = settings().basicScanning.portSetting;
    // Device modes 1 and 2 go over the network; in other modes the address stays empty.
    const bool network = port.nDeviceMode == 1 || port.nDeviceMode == 2;
    std::string address;
    // The length is bounded by the field's size, because a full field may have no terminator.
    if (port.nDeviceMode == 1)
        address.assign(port.szMachineIP, strnlen(port.szMachineIP, sizeof port.szMachineIP));
    else if (port.nDeviceMode == 2)
        address = MainScanSettingDlg::FindDeviceAgain(port); // found again by name, as Scan does
    m_Preview.PreviewScan(&p, network, address);
    m_owner.m_bPreviewScan = 0;
    Activate();
}

// The file name itself is a localized string, so each language can open its own help file.
void MainScanSettingWindow::OnHelp() {
    openWithDesktop((resourcesFolder() / localized("HelpFileName")).string());
}

// Stops a running preview first, then ends the session through a queued notice rather than from
// inside this event.
void MainScanSettingWindow::OnQuit() {
    m_Preview.CancelScan();
    if (g_MainIdentifier) {
        afterThisEvent([] { DS_CloseDSSequence(); });
    } else {
        // A host without identifier takes a fixed description for its transfer, then the
        // window closes.
        g_bGIMPClosed = true;
        // The flag above is already set by the time this notice runs.
        afterThisEvent([] { DS_StartScan(); });
    }
}

} // namespace twainui
