// The fax panel of the print dialog: cover page and sender pop-ups from the PPD, a recipient
// name and a fax number; Print runs the recipient dialog and hands the fax settings to the job.
#pragma once

#include "CustomTextFieldFormatter.h"
#include "PDEChoice.h"

#include "foundation/Bundle.h"
#include "pde/PDEPlugIn.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace velmora::faxpane {

class FaxDlg;

inline constexpr const char* kOBNibName = "FaxAPP";
inline constexpr const char* kFaxAPPKindID = "com.FaxAPP";
inline constexpr const char* kOurSettingKey = "com.FaxAPP.ourSettingKey";
inline constexpr const char* kOurSettingDefaultCFStringValue = "None";

class FAXAPP : public QObject, public pde::PDEPanel {
public:
    // The callback is the dialog's (it outlives the panel); the PPD is borrowed from it.
    FAXAPP(pde::PDEPluginCallback* callback, const Bundle& bundle);
    ~FAXAPP() override;

    // The panel protocol.
    QWidget* panelView() override;
    std::string panelName() override;
    std::string panelKind() override { return kFaxAPPKindID; }
    std::optional<pde::PDESummary> summaryInfo() override { return std::nullopt; }
    void willShow() override;
    bool shouldHide() override;
    bool restoreValuesAndReturnError(std::string* error) override;
    bool saveValuesAndReturnError(std::string* error) override;
    std::vector<std::string> supportedPPDOptionKeys() override;
    void PPDOptionKeyValueDidChange(const std::string& key, const std::string& choice) override;
    bool shouldPrint() override;
    bool shouldShowHelp() override { return true; }
    void panelViewDidResize() override {}

    // The actions of the layout's controls.
    void changecoverPageOption();
    void changesenderOption();
    void addressBookButtonPhshed();

    // The job option writes, each through the host when it takes them.
    void changesenderPhoneOption(const QString& text);
    void changesenderDelayOption(const QString& text);
    void changesenderNameOption(const QString& namesList);
    void changesenderCompanyOption(const QString& text);
    void changePasswordOption(const QString& password);

    // What tests look at.
    std::shared_ptr<PDEChoice> coverPageSelection() const { return m_coverPageSelection; }
    std::shared_ptr<PDEChoice> senderSelection() const { return m_senderSelection; }
    const PDEChoiceList& coverPageChoices() const { return m_coverPageChoices; }
    const PDEChoiceList& senderChoices() const { return m_senderChoices; }
    const QString& ourSettingValue() const { return m_ourSettingValue; }
    FaxDlg* faxDlg() const { return m_faxDlg.get(); }
    QString getsenderNameText() const;
    QString getcompanyNameText() const;
    // The program the address-book button starts (Dialbook by default).
    void setExtAddressBookPath(std::filesystem::path path) { m_extAddressBookPath = std::move(path); }

private:
    void initializeUI();
    void setViewTitleByTag(int tag, ppd_option_t* option);
    std::shared_ptr<PDEChoice> selectionForPopUp(QComboBox* popUp, const PDEChoiceList& choices, const char* key);
    void updateMarkedSelections();
    void updateUI() {}
    void getNonPPDSettingsFromPrintSettings();
    void writeNonPPDSettingsToPrintSettings();
    void writeOption(const char* key, const std::string& value);

    pde::PDEPluginCallback* m_callback;
    Bundle m_bundle;
    std::unique_ptr<FaxDlg> m_faxDlg;
    std::string m_thePDEName;
    std::shared_ptr<CustomTextFieldFormatter> m_nameFormatter, m_phoneFormatter;
    QPointer<QWidget> m_faxView;
    QComboBox* m_coverPagePopUp = nullptr;
    QComboBox* m_senderPopUp = nullptr;
    QLineEdit* m_senderNameTextField = nullptr;
    QLineEdit* m_companyNameTextField = nullptr;
    bool m_useConstraintHandling = false;
    bool m_hasInited = false;
    bool m_viewLoadTried = false;
    QSize m_basicSize;
    ppd_file_t* m_ppd = nullptr;
    std::optional<std::vector<std::string>> m_supportedOptions;
    PDEChoiceList m_coverPageChoices, m_senderChoices;
    ppd_option_t* m_coverPageOption = nullptr;
    ppd_option_t* m_senderOption = nullptr;
    ppd_option_t* m_senderNameOption = nullptr;
    std::shared_ptr<PDEChoice> m_coverPageSelection, m_senderSelection;
    QString m_ourSettingValue = kOurSettingDefaultCFStringValue;
    std::filesystem::path m_extAddressBookPath;
};

} // namespace velmora::faxpane
