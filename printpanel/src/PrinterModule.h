// What the image-options panel, the colour balance dialog and the older pane share for as long
// as the plug-in is loaded: the queue's PPD, the newest panel's choice lists, the current
// choice positions, the twelve densities and the older pane's texts.
#pragma once

#include "pde/PDEChoice.h"
#include "pde/PrintingManager.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace velmora::printpane {

class PrinterPDEK305;

using pde::PDEChoice;
using pde::PDEChoiceList;

// The option keywords.
inline constexpr const char* kColorModelKey = "ColorModel";
inline constexpr const char* kDrvResolutionKey = "DrvResolution";
inline constexpr const char* kImageEnhKey = "ImageEnh";
inline constexpr const char* kDrvDuplexKey = "DrvDuplex";
inline constexpr const char* kBrightnessKey = "Brightness";
inline constexpr const char* kDensityBlackLowKey = "KWColorDensityBlackLow";
inline constexpr const char* kDensityBlackMidKey = "KWColorDensityBlackMid";
inline constexpr const char* kDensityBlackHighKey = "KWColorDensityBlackHigh";

// The twelve densities in list order: colour × 3 + range (Black, Cyan, Magenta, Yellow; low,
// mid, high).
enum DensityIndex : int {
    ColorDensityBlackLow, ColorDensityBlackMid, ColorDensityBlackHigh,
    ColorDensityCyanLow, ColorDensityCyanMid, ColorDensityCyanHigh,
    ColorDensityMagentaLow, ColorDensityMagentaMid, ColorDensityMagentaHigh,
    ColorDensityYellowLow, ColorDensityYellowMid, ColorDensityYellowHigh,
};
inline constexpr int kDensityCount = 12;

// The panel's pop-ups in order.
enum PopUpIndex : int { OutputColorPopUp, ImageQualityPopUp, ImageTypePopUp, ScreenPopUp };
inline constexpr int kPopUpCount = 4;

// One panel's choice lists, one a pop-up, made with the panel. A panel whose PPD lacks an option
// takes the newest panel's list for it, so the lists live on after the panel that made them,
// and after its host closed their PPD: each choice keeps its own keyword and text.
struct PanelChoices {
    std::array<PDEChoiceList, kPopUpCount> lists;
};
using PanelChoicesRef = std::shared_ptr<const PanelChoices>;

struct PrinterModule {
    ppd_file_t* K305ppd = nullptr;
    pde::PMPrintSession K305session = nullptr;

    // The newest panel's lists (the one made last, or whose colour balance dialog opened last);
    // each panel holds its own too, so a panel going away never takes lists a newer one shows.
    PanelChoicesRef choices = std::make_shared<PanelChoices>();
    // The current choice position of each pop-up.
    std::array<int, kPopUpCount> choiceDefaults{};
    // The position (from 1) the last choice search reached.
    int nIndex = 0;

    // Colour balance: 0 colour ("RGB"), 1 gray; the enable box; the target colour.
    int CBColorMode = 0;
    int CBstate = 0;
    int CBtarget = 0;
    std::array<int, kDensityCount> densities{};
    // The PPD options of the densities: only the three black ones are looked up.
    std::array<ppd_option_t*, kDensityCount> densityOptions{};

    // The older pane's pop-up texts and slider value, and its option titles.
    std::array<std::optional<std::string>, kPopUpCount> caSelections;
    std::optional<std::string> caBrightness;
    std::string caOutputColorStr, caImageQualityStr, caImageTypeStr;
    PrinterPDEK305* caprinterPDE = nullptr;
};

PrinterModule& module();
// Back to a freshly loaded plug-in's state (tests).
void resetModule();

} // namespace velmora::printpane
