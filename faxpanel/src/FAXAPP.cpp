// The fax panel: its view and pop-ups, the host's panel calls, and the send flow of Print.
#include "FAXAPP.h"

#include "FaxBundle.h"
#include "FaxDlg.h"
#include "FaxJobOptions.h"

#include "foundation/Root.h"
#include "foundation/Spawn.h"
#include "ui/WindowController.h"

#include <cups/ppd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora::faxpane {

// Presents the fax options in the print dialog, tracks the chosen cover page and sender, and runs
// a recipient dialog before a job goes to a printer. The constructor takes the options and their
// choices from the PPD, panelView loads the layout, and willShow fills its controls. A pop-up
// choice is stored directly or, when the host handles constraints, is sent to the host and read
// back from the PPD's marks. On Print, shouldPrint hands the dialog's answers to the host as job
// options, and its result tells whether the job goes on.
FAXAPP::FAXAPP(pde::PDEPluginCallback* callback, const Bundle& bundle)
    : m_callback(callback), m_bundle(bundle),
      m_extAddressBookPath(rootPath("Applications/Dialbook.app/Contents/Dialbook")) {
    // The flag is true only with a callback, so code that tests it may use m_callback without a
    // null check.
    m_useConstraintHandling = callback && callback->respondsToWillChangePPDOptionKeyValue();
    m_ppd = callback ? callback->ppdFile() : nullptr;
    if (m_ppd) {
        m_coverPageOption = ppdFindOption(m_ppd, kCoverPageKey);
        m_senderOption = ppdFindOption(m_ppd, kSenderKey);
        m_senderNameOption = ppdFindOption(m_ppd, kSenderPhoneNumberKey);
    }
    m_coverPageChoices = ArrayFromPPDOption(m_coverPageOption);
    m_senderChoices = ArrayFromPPDOption(m_senderOption);
}

FAXAPP::~FAXAPP() {
    m_faxDlg.reset();
    // The view is held through a QPointer: if a parent widget has already destroyed it, the
    // pointer is null and the delete does nothing.
    delete m_faxView.data();
}

QWidget* FAXAPP::panelView() {
    if (m_viewLoadTried)
        return m_faxView;
    // The attempt is recorded before loading, so a layout that fails to load is not tried again
    // and later calls answer null.
    m_viewLoadTried = true;
    m_faxView = ui::loadLayout(m_bundle.resourcesPath() / (std::string(kOBNibName) + ".ui"));
    if (!m_faxView)
        return nullptr;
    // Children are found by their object names in the layout. A name that is missing there leaves
    // a null pointer, so later uses of these members test for it.
    m_coverPagePopUp = m_faxView->findChild<QComboBox*>("coverPagePopUp");
    m_senderPopUp = m_faxView->findChild<QComboBox*>("senderPopUp");
    m_senderNameTextField = m_faxView->findChild<QLineEdit*>("senderNameTextField");
    m_companyNameTextField = m_faxView->findChild<QLineEdit*>("companyNameTextField");
    m_basicSize = m_faxView->size();
    m_faxView->resize(m_basicSize);
    if (m_coverPagePopUp)
        QObject::connect(m_coverPagePopUp, &QComboBox::activated, this, [this] { changecoverPageOption(); });
    if (m_senderPopUp)
        QObject::connect(m_senderPopUp, &QComboBox::activated, this, [this] { changesenderOption(); });
    if (auto* button = m_faxView->findChild<QPushButton*>("addressBookButton"))
        QObject::connect(button, &QPushButton::clicked, this, [this] { addressBookButtonPhshed(); });
    return m_faxView;
}

std::string FAXAPP::panelName() {
    // Looked up on the first call and kept; only an empty text would be looked up again.
    if (m_thePDEName.empty())
        m_thePDEName = m_bundle.localizedString("FaxApp");
    return m_thePDEName;
}

void FAXAPP::willShow() {
    // While the recipient dialog is open, it is brought to the front instead of setting up the
    // panel behind it.
    if (m_faxDlg) {
        if (QWidget* w = m_faxDlg->window()) {
            w->raise();
            w->activateWindow();
        }
        return;
    }
    initializeUI();
    updateUI();
}

bool FAXAPP::shouldHide() {
    // Answering false keeps this panel showing for as long as the recipient dialog exists.
    if (!m_faxDlg)
        return true;
    if (QWidget* w = m_faxDlg->window()) {
        w->raise();
        w->activateWindow();
    }
    return false;
}

bool FAXAPP::restoreValuesAndReturnError(std::string*) {
    // With constraint handling, the marks in the PPD decide the selections; without it, the stored
    // selections stay as they are.
    if (m_useConstraintHandling)
        updateMarkedSelections();
    getNonPPDSettingsFromPrintSettings();
    updateUI();
    return true;
}

bool FAXAPP::saveValuesAndReturnError(std::string*) {
    writeNonPPDSettingsToPrintSettings();
    return true;
}

std::vector<std::string> FAXAPP::supportedPPDOptionKeys() {
    if (!m_supportedOptions) {
        // Creating the list before filling it marks it as built, so a PPD with none of the three
        // options gives an empty list that is not rebuilt on each call.
        m_supportedOptions.emplace();
        if (m_coverPageOption)
            m_supportedOptions->push_back(kCoverPageKey);
        if (m_senderOption)
            m_supportedOptions->push_back(kSenderKey);
        if (m_senderNameOption)
            m_supportedOptions->push_back(kSenderPhoneNumberKey);
    }
    return *m_supportedOptions;
}

void FAXAPP::PPDOptionKeyValueDidChange(const std::string& key, const std::string& choice) {
    const QString keyword = QString::fromStdString(choice);
    if (key == kCoverPageKey)
        m_coverPageSelection = FindChoiceForString(&keyword, m_coverPageChoices);
    else if (key == kSenderKey)
        m_senderSelection = FindChoiceForString(&keyword, m_senderChoices);
}

void FAXAPP::initializeUI() {
    if (m_hasInited)
        return;
    // Set on the first call whatever it finds, so panelView must have loaded the controls by then;
    // pop-ups that are still null would never be filled later.
    m_hasInited = true;
    // The limits count UTF-8 bytes, not characters: a letter such as é takes two bytes, so 16 of
    // them fill the 32-byte name field.
    m_nameFormatter = CustomTextFieldFormatter::attach(m_senderNameTextField, 32);
    m_phoneFormatter = CustomTextFieldFormatter::attach(m_companyNameTextField, 50);
    m_phoneFormatter->setPhoneNumber(true);
    if (m_coverPageOption) {
        setViewTitleByTag(1, m_coverPageOption);
        InitPopUpFromArray(m_coverPagePopUp, m_coverPageChoices);
    } else if (m_coverPagePopUp) {
        m_coverPagePopUp->setEnabled(false);
    }
    if (m_senderOption) {
        setViewTitleByTag(2, m_senderOption);
        InitPopUpFromArray(m_senderPopUp, m_senderChoices);
    } else if (m_senderPopUp) {
        m_senderPopUp->setEnabled(false);
    }
    if (m_senderNameOption)
        setViewTitleByTag(3, m_senderNameOption);
}

void FAXAPP::setViewTitleByTag(int tag, ppd_option_t* option) {
    if (!m_faxView || !option)
        return;
    // Labels are matched by a dynamic "tag" property, and the first match wins. A label without
    // the property reads as 0, so tags in the layout have to start at 1.
    for (QLabel* label : m_faxView->findChildren<QLabel*>())
        if (label->property("tag").toInt() == tag) {
            label->setText(QString::fromUtf8(option->text));
            return;
        }
}

// Answers a choice only when the caller has to store it itself. Null means that nothing valid is
// chosen, or that the host was told and both selections have already been refreshed.
std::shared_ptr<PDEChoice> FAXAPP::selectionForPopUp(QComboBox* popUp, const PDEChoiceList& choices, const char* key) {
    if (!popUp || popUp->currentIndex() < 0)
        return nullptr;
    // The item's data, not its row, is the index into the choices.
    const int index = popUp->currentData().toInt();
    if (index < 0 || index >= int(choices.size()))
        return nullptr;
    std::shared_ptr<PDEChoice> choice = choices[size_t(index)];
    if (!m_useConstraintHandling)
        return choice;
    // Telling the host may change other options too, so both selections are read again from the
    // marks instead of assuming that this choice was accepted.
    m_callback->willChangePPDOptionKeyValue(key, choice->ppdTitle().toStdString());
    updateMarkedSelections();
    return nullptr;
}

void FAXAPP::changecoverPageOption() {
    if (auto choice = selectionForPopUp(m_coverPagePopUp, m_coverPageChoices, kCoverPageKey))
        m_coverPageSelection = choice;
    updateUI();
}

void FAXAPP::changesenderOption() {
    if (auto choice = selectionForPopUp(m_senderPopUp, m_senderChoices, kSenderKey))
        m_senderSelection = choice;
    updateUI();
}

void FAXAPP::updateMarkedSelections() {
    if (m_coverPageOption) {
        const int index = indexOfMarkedOption(m_ppd, m_coverPageOption, kCoverPageKey);
        // An index outside the choice list, including a negative one, clears the selection rather
        // than keeping an outdated one.
        m_coverPageSelection = index >= 0 && index < int(m_coverPageChoices.size()) ? m_coverPageChoices[size_t(index)] : nullptr;
    }
    if (m_senderOption) {
        const int index = indexOfMarkedOption(m_ppd, m_senderOption, kSenderKey);
        m_senderSelection = index >= 0 && index < int(m_senderChoices.size()) ? m_senderChoices[size_t(index)] : nullptr;
    }
}

void FAXAPP::getNonPPDSettingsFromPrintSettings() {
    pde::PMPrintSettings settings = m_callback ? m_callback->printSettings() : nullptr;
    if (!settings)
        return;
    PlistValue value;
    // A missing key or a value that is not a string falls back to "None"; when there are no print
    // settings at all, the earlier value stays.
    if (pde::PMPrintSettingsGetValue(settings, kOurSettingKey, &value) == pde::noErr && value.string())
        m_ourSettingValue = QString::fromStdString(*value.string());
    else
        m_ourSettingValue = kOurSettingDefaultCFStringValue;
}

void FAXAPP::writeNonPPDSettingsToPrintSettings() {
    pde::PMPrintSettings settings = m_callback ? m_callback->printSettings() : nullptr;
    if (settings)
        pde::PMPrintSettingsSetValue(settings, kOurSettingKey, PlistValue(m_ourSettingValue.toStdString()), false);
}

void FAXAPP::addressBookButtonPhshed() {
    std::string error;
    // The program is started detached, so it is not tied to this panel. An empty path is caught
    // before the start and gives the same alert as a failed start.
    if (m_extAddressBookPath.empty() || !spawnDetached({m_extAddressBookPath.string()}, &error))
        runFaxAlert(QString::fromStdString(m_bundle.localizedString("Printer driver is dameged.")),
                    QString::fromStdString(m_bundle.localizedString("Please reinstall printer driver.")), {},
                    m_faxView ? m_faxView->window() : nullptr);
}

QString FAXAPP::getsenderNameText() const { return m_senderNameTextField ? m_senderNameTextField->text() : QString(); }
QString FAXAPP::getcompanyNameText() const {
    return m_companyNameTextField ? m_companyNameTextField->text() : QString();
}

void FAXAPP::writeOption(const char* key, const std::string& value) {
    // Without constraint handling in the host, nothing is sent and the value is not kept here.
    if (m_useConstraintHandling)
        m_callback->willChangePPDOptionKeyValue(key, value);
}

void FAXAPP::changesenderPhoneOption(const QString& text) { writeOption(kSenderPhoneNumberKey, text.toStdString()); }
void FAXAPP::changesenderDelayOption(const QString& text) { writeOption(kDelaySendKey, text.toStdString()); }
// Base64 gives plain ASCII whatever characters the names hold; the phone, delay and company values
// go as UTF-8 text.
void FAXAPP::changesenderNameOption(const QString& namesList) { writeOption(kSenderNameKey, base64EncodedString(namesList)); }
void FAXAPP::changesenderCompanyOption(const QString& text) { writeOption(kCompanyKey, text.toStdString()); }
void FAXAPP::changePasswordOption(const QString& password) { writeOption(kPassKey, encodePassword(password)); }

bool FAXAPP::shouldPrint() {
    // m_faxDlg is set while an earlier call is still asking for recipients, so a second Print only
    // raises that dialog and is refused.
    if (m_faxDlg) {
        if (QWidget* w = m_faxDlg->window()) {
            w->raise();
            w->activateWindow();
        }
        return false;
    }
    m_faxDlg = std::make_unique<FaxDlg>(m_bundle);
    pde::PMPrinter printer = m_callback ? m_callback->PMPrinter() : nullptr;
    pde::PMDestinationType destination = pde::kPMDestinationInvalid;
    if (m_callback)
        pde::PMSessionGetDestinationType(m_callback->printSession(), m_callback->printSettings(), &destination);
    // Only a job bound for a printer needs recipients. The destination starts as invalid, so
    // without a callback the job also passes without the dialog.
    if (destination != pde::kPMDestinationPrinter) {
        m_faxDlg.reset();
        return true;
    }
    QWidget* dialog = m_faxDlg->window();
    // With no window there is no way to ask for recipients, so the job is held back.
    if (!dialog) {
        m_faxDlg.reset();
        return false;
    }
    // Over the print dialog, as its own dialog.
    if (QWidget* parent = m_callback ? m_callback->dialogWindow() : nullptr)
        dialog->setParent(parent, dialog->windowFlags() | Qt::Dialog);
    // The answers live in the dialog object, so they must be read before it is closed and
    // destroyed below. The company value is the exception: it comes from the panel's own field.
    const bool go = m_faxDlg->bIsVaild(getsenderNameText(), getcompanyNameText(), &printer);
    if (go) {
        changesenderPhoneOption(m_faxDlg->getPhoneNumber());
        if (m_faxDlg->isDelay())
            changesenderDelayOption(m_faxDlg->getDelay());
        changesenderNameOption(m_faxDlg->getSenderName());
        changesenderCompanyOption(getcompanyNameText());
        changePasswordOption(m_faxDlg->getPasswd());
    }
    m_faxDlg->close();
    m_faxDlg.reset();
    return go;
}

} // namespace velmora::faxpane
