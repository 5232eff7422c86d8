// The image-options panel of the printer queue's print dialog: output colour, image quality,
// image type and screen pop-ups, brightness, colour balance and default; its choices become
// the job options the print filter reads. The older pane uses one made with no host as its
// model, writing through the print settings ticket instead.
#pragma once

#include "PrinterModule.h"

#include "foundation/Bundle.h"
#include "pde/PDEPlugIn.h"

#include <QPointer>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QSlider;
class QWidget;

namespace velmora::printpane {

class ColorBalance;

inline constexpr const char* kPanelKind = "com.PrinterPDE";
inline constexpr const char* kOurSettingKey = "com.PrinterPDE.ourSettingKey";
inline constexpr const char* kOurSettingDefault = "None";
inline constexpr const char* kPanelViewLayout = "PDEView";

class PrinterPDEK305 : public pde::PDEPanel {
public:
    // The panel of a print dialog.
    static std::shared_ptr<PrinterPDEK305> initWithCallback(pde::PDEPluginCallback* callback, const Bundle& bundle);
    // The older pane's model: no host; the PPD comes from the pane's session.
    static std::shared_ptr<PrinterPDEK305> init(const Bundle& bundle);
    ~PrinterPDEK305() override;

    // The panel protocol.
    QWidget* panelView() override;
    std::string panelName() override;
    std::string panelKind() override { return kPanelKind; }
    std::optional<pde::PDESummary> summaryInfo() override;
    void willShow() override;
    bool shouldHide() override { return true; }
    bool restoreValuesAndReturnError(std::string* error) override;
    bool saveValuesAndReturnError(std::string* error) override;
    std::vector<std::string> supportedPPDOptionKeys() override;
    void PPDOptionKeyValueDidChange(const std::string&, const std::string&) override {}
    bool shouldPrint() override;
    bool shouldShowHelp() override { return true; }
    void panelViewDidResize() override {}

    // Actions (sender null: called from code).
    void colorModeBtnPushed(QObject* sender);
    void changeoutputcolorOption(QObject* sender);
    void changeimagequalityOption(QObject* sender);
    void changeimagetypeOption(QObject* sender);
    void changescreenOption(QObject*) {}
    void changeBrightnessOption(int value);
    void colorBalanceButtonPushed(QObject* sender);
    void defaultButtonPushed(QObject* sender);

    void initializeUI();
    void updateUI();
    void updateMarkedSelections();
    int indexOfMarkedOption(ppd_option_t* option, const char* key);
    // The position of the option's default choice, -1 when it has none.
    int querydef(ppd_option_t* option);
    void changeColorBlanceOption();
    void getNonPPDSettingsFromPrintSettings();
    void writeNonPPDSettingsToPrintSettings();
    ppd_file_t* getPPDOnTiger();
    void writePPDSettingsToPrintSettingsOnTiger();
    void getPPDSettingsFromPrintSettingsOnTiger();

    // What tests and the older pane look at.
    bool useConstraintHandling() const { return m_useConstraintHandling; }
    bool hasInited() const { return m_hasInited; }
    const std::shared_ptr<PDEChoice>& outputcolorSelection() const { return m_selections[0]; }
    const std::shared_ptr<PDEChoice>& imagequalitySelection() const { return m_selections[1]; }
    const std::shared_ptr<PDEChoice>& imagetypeSelection() const { return m_selections[2]; }
    const std::optional<std::vector<int>>& colorBalanceResult() const { return ColorBlanceRes; }
    void setColorBalanceResult(std::vector<int> result) { ColorBlanceRes = std::move(result); }
    const std::string& ourSettingValue() const { return m_ourSettingValue; }
    QComboBox* popUp(int which) const;
    QSlider* brightnessSlider() const { return m_brightnessSlider; }
    ppd_option_t* duplexOption() const { return m_duplexOption; }
    const Bundle& bundle() const { return m_bundle; }
    const PDEChoiceList& choices(int which) const { return m_choices->lists[size_t(which)]; }

private:
    PrinterPDEK305(pde::PDEPluginCallback* callback, const Bundle& bundle);
    void lookUpOptions(bool withDuplex);
    // Makes this panel's PPD the module's, for the dialogs it opens.
    void makeCurrent();
    // The panel speaks the newer protocol: a host that takes option changes, on a current
    // system. The model of the older pane never does.
    bool onCurrentFrontEnd() const;
    std::shared_ptr<PDEChoice> selectionForPopUp(QComboBox* popUp, const char* key);
    void setViewTitleByTag(int tag, ppd_option_t* option);
    // Sends key=value to the host (marking the PPD when the option is in it).
    void sendToHost(const std::string& key, const std::string& value);
    // The PPD's own keyword for a density value ("+2" where the PPD writes it so).
    std::string densityKeyword(int densityIndex, int value) const;

    pde::PDEPluginCallback* m_callback;
    Bundle m_bundle;
    bool m_useConstraintHandling = false;
    bool m_canResizeView = false;
    bool m_hasInited = false;
    std::optional<std::string> m_panelName;
    QPointer<QWidget> m_view;
    QComboBox* m_popUps[4] = {};
    QSlider* m_brightnessSlider = nullptr;
    QPushButton* m_defaultButton = nullptr;
    QPushButton* m_colorBalanceButton = nullptr;
    std::optional<std::vector<std::string>> m_supportedOptions;
    // Output colour, image quality, image type; the screen option is never looked up.
    std::array<ppd_option_t*, 4> m_options{};
    ppd_option_t* m_duplexOption = nullptr;
    // This panel's PPD and density options: the module's are the newest panel's, and a host
    // that went away takes its PPD with it.
    ppd_file_t* m_ppd = nullptr;
    std::array<ppd_option_t*, kDensityCount> m_densityOptions{};
    PanelChoicesRef m_choices = std::make_shared<PanelChoices>();
    std::array<std::shared_ptr<PDEChoice>, 4> m_selections;
    std::optional<std::vector<int>> ColorBlanceRes;
    std::string m_ourSettingValue = kOurSettingDefault;
    std::unique_ptr<ColorBalance> aColorBalance;
};

// The choice whose keyword (user title) is `text`; with no text, the first default choice.
// module().nIndex counts the choices examined.
std::shared_ptr<PDEChoice> FindChoiceForString(const std::string* text, const PDEChoiceList& choices);
std::shared_ptr<PDEChoice> FindUserChoiceForString(const std::string* text, const PDEChoiceList& choices);

} // namespace velmora::printpane
