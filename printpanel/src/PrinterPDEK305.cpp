// The image-options panel: its PPD options, pop-ups, job options and the ticket path of the
// older pane.
#include "PrinterPDEK305.h"

#include "ColorBalance.h"
#include "DensityFormatter.h"

#include "pde/HelpBook.h"
#include "ui/WindowController.h"

#include "foundation/SafeLog.h"

#include <cups/ppd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVariant>

#include <syslog.h>

namespace velmora::printpane {

namespace {

// The position in this table is also the position in m_options, m_selections, m_popUps and the
// choice lists, so the order must match PopUpIndex. The screen pop-up, at 3, has no key here.
constexpr const char* kOptionKeys[3] = {kColorModelKey, kDrvResolutionKey, kImageEnhKey};
constexpr const char* kPopUpNames[4] = {"outputcolorButton", "imagequalityButton", "imagetypeButton",
                                        "screenButton"};
constexpr const char* kBlackDensityKeys[3] = {kDensityBlackLowKey, kDensityBlackMidKey, kDensityBlackHighKey};

// The print settings ticket of the older pane's session and its PPD dictionary.
pde::JobOptions* ticketPPDDictionary() {
    // A failure at either step gives null, which both ticket methods take as nothing to read or
    // write, leaving their state as it was.
    pde::PMTicketRef ticket = nullptr;
    if (pde::PMSessionGetTicketFromSession(module().K305session, pde::kPMPrintSettingsTicketKey, &ticket) !=
        pde::noErr)
        return nullptr;
    pde::JobOptions* dictionary = nullptr;
    if (pde::PMTicketGetPPDDict(ticket, &dictionary) != pde::noErr)
        return nullptr;
    return dictionary;
}

} // namespace

namespace {

// The choice whose `title` is `text`; with no text, the first default choice.
std::shared_ptr<PDEChoice> findChoiceByTitle(const std::string* text, const PDEChoiceList& choices,
                                             const QString& (PDEChoice::*title)() const) {
    // The count restarts with each search, so a caller must read nIndex before searching again. A
    // match on the third of five choices leaves 3, no match leaves 5, and an empty list leaves 0.
    module().nIndex = 0;
    for (const auto& choice : choices) {
        ++module().nIndex;
        if (text ? ((*choice).*title)().toStdString() == *text : choice->isDefaultChoice())
            return choice;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<PDEChoice> FindChoiceForString(const std::string* text, const PDEChoiceList& choices) {
    return findChoiceByTitle(text, choices, &PDEChoice::ppdTitle);
}

std::shared_ptr<PDEChoice> FindUserChoiceForString(const std::string* text, const PDEChoiceList& choices) {
    return findChoiceByTitle(text, choices, &PDEChoice::userTitle);
}

// The host pointer is kept but not owned. The constructor is private because a panel is usable
// only after a factory has set the module's PPD and run lookUpOptions.
PrinterPDEK305::PrinterPDEK305(pde::PDEPluginCallback* callback, const Bundle& bundle)
    : m_callback(callback), m_bundle(bundle) {}

PrinterPDEK305::~PrinterPDEK305() {
    if (module().caprinterPDE == this)
        module().caprinterPDE = nullptr;
    // The module's pointers are cleared only when they refer to this panel's PPD, so closing an
    // older panel does not take away a different PPD that a newer one has put there.
    if (module().K305ppd == m_ppd && m_ppd) {
        module().K305ppd = nullptr;
        module().densityOptions = {};
    }
    // A view placed in a parent widget is deleted by that parent, so only a view without one is
    // deleted here. The QPointer is null when Qt has already destroyed the view.
    if (m_view && !m_view->parent())
        delete m_view;
}

std::shared_ptr<PrinterPDEK305> PrinterPDEK305::initWithCallback(pde::PDEPluginCallback* callback,
                                                                 const Bundle& bundle) {
    std::shared_ptr<PrinterPDEK305> panel(new PrinterPDEK305(callback, bundle));
    module().K305ppd = nullptr;
    // This flag picks the path for the panel's whole life: choices are sent to the host and read
    // back from the PPD's marks when it is set, and go through the session's ticket when it is
    // not.
    panel->m_useConstraintHandling = callback && callback->respondsToWillChangePPDOptionKeyValue();
    panel->m_canResizeView = callback && callback->respondsToPanelViewDidResize() && RunningOn105OrLater();
    // This must come before lookUpOptions, which takes the PPD from the module and not as an
    // argument.
    module().K305ppd = RunningOn105OrLater() ? (callback ? callback->ppdFile() : nullptr) : panel->getPPDOnTiger();
    panel->lookUpOptions(true);
    return panel;
}

std::shared_ptr<PrinterPDEK305> PrinterPDEK305::init(const Bundle& bundle) {
    std::shared_ptr<PrinterPDEK305> panel(new PrinterPDEK305(nullptr, bundle));
    module().K305ppd = nullptr;
    // The older pane has no host to ask: its PPD is its session's, whatever the system.
    module().K305ppd = panel->getPPDOnTiger();
    // No duplex option is looked up here, and m_useConstraintHandling keeps its false default, so
    // this model saves and restores through the ticket.
    panel->lookUpOptions(false);
    return panel;
}

// Runs once per panel, from the factories. With a null PPD every option looked up becomes null,
// and the rest of the class treats such an option as absent.
void PrinterPDEK305::lookUpOptions(bool withDuplex) {
    ppd_file_t* ppd = m_ppd = module().K305ppd;
    // An option the PPD lacks keeps the newest panel's list.
    auto choices = std::make_shared<PanelChoices>(*module().choices);
    for (int i = 0; i < 3; ++i) {
        m_options[i] = ppd ? ppdFindOption(ppd, kOptionKeys[i]) : nullptr;
        if (m_options[i])
            choices->lists[size_t(i)] = pde::ArrayFromPPDOption(m_options[i]);
    }
    // The module and this panel share one new set of lists. Putting a new pointer in the module,
    // instead of changing the old lists, leaves older panels with the lists their pop-ups were
    // filled from.
    module().choices = m_choices = std::move(choices);
    if (withDuplex)
        m_duplexOption = ppd ? ppdFindOption(ppd, kDrvDuplexKey) : nullptr;
    for (int i = 0; i < 3; ++i)
        m_densityOptions[size_t(ColorDensityBlackLow + i)] = ppd ? ppdFindOption(ppd, kBlackDensityKeys[i]) : nullptr;
    module().densityOptions = m_densityOptions;
}

// Needed before a dialog opens, because a panel made later has replaced these module values with
// its own.
void PrinterPDEK305::makeCurrent() {
    module().K305ppd = m_ppd;
    module().densityOptions = m_densityOptions;
    module().choices = m_choices;
}

bool PrinterPDEK305::onCurrentFrontEnd() const { return m_callback && RunningOn105OrLater(); }

QComboBox* PrinterPDEK305::popUp(int which) const { return which >= 0 && which < 4 ? m_popUps[which] : nullptr; }

QWidget* PrinterPDEK305::panelView() {
    // Loading waits until the view is first needed. After a failure m_view stays null, so the next
    // call tries again.
    if (!m_view) {
        auto file = m_bundle.pathForResource(kPanelViewLayout, ".ui");
        std::string error;
        m_view = file ? ui::loadLayout(*file, &error) : nullptr;
        if (!m_view) {
            systemLog(LOG_ERR, "Printpane: cannot load the panel view: %s", error.c_str());
            return nullptr;
        }
        // A widget missing from the layout gives a null pointer here, which is why later code
        // tests each pop-up, the slider and the buttons before use.
        for (int i = 0; i < 4; ++i)
            m_popUps[i] = m_view->findChild<QComboBox*>(kPopUpNames[i]);
        m_brightnessSlider = m_view->findChild<QSlider*>("brightnessSlider");
        m_defaultButton = m_view->findChild<QPushButton*>("defaultButton");
        m_colorBalanceButton = m_view->findChild<QPushButton*>("colorBalanceButton");
        // The view keeps the size its layout gave it.
        m_view->resize(m_view->sizeHint().expandedTo(m_view->size()));
        // The activated signal comes from the user's choice and not from setCurrentIndex, so
        // updateUI can move the pop-ups without running these actions again. Passing the box as
        // context ends the connection when the box is destroyed.
        auto connectPopUp = [this](int which, void (PrinterPDEK305::*action)(QObject*)) {
            if (QComboBox* box = m_popUps[which])
                QObject::connect(box, QOverload<int>::of(&QComboBox::activated), box,
                                 [this, box, action](int) { (this->*action)(box); });
        };
        connectPopUp(0, &PrinterPDEK305::colorModeBtnPushed);
        connectPopUp(1, &PrinterPDEK305::changeimagequalityOption);
        connectPopUp(2, &PrinterPDEK305::changeimagetypeOption);
        connectPopUp(3, &PrinterPDEK305::changescreenOption);
        // The slider has no action of its own: its value is sent with a printer job only, by
        // shouldPrint, so preview and file jobs carry no brightness.
        if (m_colorBalanceButton)
            QObject::connect(m_colorBalanceButton, &QPushButton::clicked, m_colorBalanceButton,
                             [this] { colorBalanceButtonPushed(m_colorBalanceButton); });
        if (m_defaultButton)
            QObject::connect(m_defaultButton, &QPushButton::clicked, m_defaultButton,
                             [this] { defaultButtonPushed(m_defaultButton); });
    }
    return m_view;
}

std::string PrinterPDEK305::panelName() {
    if (!m_panelName)
        m_panelName = m_bundle.localizedString("Image Options");
    return *m_panelName;
}

std::vector<std::string> PrinterPDEK305::supportedPPDOptionKeys() {
    // The list is built once and kept; it depends only on the options found by lookUpOptions,
    // which do not change afterwards.
    if (!m_supportedOptions) {
        std::vector<std::string> keys;
        for (int i = 0; i < 3; ++i)
            if (m_options[i])
                keys.push_back(kOptionKeys[i]);
        for (int i = 0; i < 3; ++i)
            if (m_densityOptions[size_t(ColorDensityBlackLow + i)])
                keys.push_back(kBlackDensityKeys[i]);
        m_supportedOptions = std::move(keys);
    }
    return *m_supportedOptions;
}

std::optional<pde::PDESummary> PrinterPDEK305::summaryInfo() {
    pde::PDESummary summary;
    // A pop-up without a selection is left out of the summary, so a panel whose values were never
    // restored or chosen gives an empty one.
    for (int i = 0; i < 4; ++i)
        if (m_selections[i])
            summary.emplace_back(pde::CreateOptionTitle(m_options[i]), m_selections[i]->userTitle().toStdString());
    return summary;
}

void PrinterPDEK305::willShow() {
    // The order matters: updateUI does nothing until initializeUI has filled the pop-ups. The last
    // call then takes the colour mode from the pop-up on show and, with constraint handling, sends
    // that choice to the host.
    initializeUI();
    updateUI();
    if (RunningOn105OrLater())
        colorModeBtnPushed(nullptr);
}

bool PrinterPDEK305::restoreValuesAndReturnError(std::string*) {
    // Selections come from the PPD's marks or from the ticket, depending on the path the factory
    // chose. updateUI comes last so that the pop-ups show what was just read.
    if (m_useConstraintHandling)
        updateMarkedSelections();
    else
        getPPDSettingsFromPrintSettingsOnTiger();
    getNonPPDSettingsFromPrintSettings();
    updateUI();
    return true;
}

bool PrinterPDEK305::saveValuesAndReturnError(std::string*) {
    // With constraint handling there is no PPD option left to write, since each change went to the
    // host when it was made.
    if (!m_useConstraintHandling)
        writePPDSettingsToPrintSettingsOnTiger();
    writeNonPPDSettingsToPrintSettings();
    return true;
}

int PrinterPDEK305::indexOfMarkedOption(ppd_option_t* option, const char* key) {
    return pde::indexOfMarkedOption(m_ppd, option, key);
}

int PrinterPDEK305::querydef(ppd_option_t* option) { return pde::indexOfDefaultChoice(option); }

void PrinterPDEK305::updateMarkedSelections() {
    for (int i = 0; i < 3; ++i) {
        if (!m_options[i])
            continue;
        const int index = indexOfMarkedOption(m_options[i], kOptionKeys[i]);
        // The index is a position in the PPD option and is used as a position in this panel's
        // list, so both must have the same order. With no marked choice the selection is emptied,
        // but the module's last position stays.
        if (index != -1 && index < int(choices(i).size())) {
            module().choiceDefaults[size_t(i)] = index;
            m_selections[i] = choices(i)[size_t(index)];
        } else {
            m_selections[i].reset();
        }
    }
}

void PrinterPDEK305::setViewTitleByTag(int tag, ppd_option_t* option) {
    if (!m_view)
        return;
    // A label without a tag property reads as 0, so the tags of the titles start at 1: pop-up 0
    // has the label tagged 1.
    for (QLabel* label : m_view->findChildren<QLabel*>())
        if (label->property("tag").toInt() == tag)
            label->setText(QString::fromStdString(pde::CreateOptionTitle(option)));
}

void PrinterPDEK305::initializeUI() {
    // The pop-ups are filled once. If the view cannot be loaded, m_hasInited stays false and the
    // next willShow tries again.
    if (m_hasInited || !panelView())
        return;
    for (int i = 0; i < 4; ++i) {
        QComboBox* box = m_popUps[i];
        if (m_options[i]) {
            setViewTitleByTag(i + 1, m_options[i]);
            pde::InitPopUpFromArray(box, choices(i));
        } else if (box) {
            box->setEnabled(false);
        }
    }
    // The screen option is never looked up: its pop-up and title stay hidden.
    if (m_popUps[3])
        m_popUps[3]->setVisible(false);
    for (QLabel* label : m_view->findChildren<QLabel*>())
        if (label->property("tag").toInt() == 4)
            label->setVisible(false);
    m_hasInited = true;
}

void PrinterPDEK305::updateUI() {
    if (!m_hasInited)
        return;
    for (int i = 0; i < 4; ++i) {
        if (!m_selections[i] || !m_popUps[i])
            continue;
        const auto& list = choices(i);
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k] == m_selections[i]) {
                // The search compares pointers, not text, so a selection must come from this
                // panel's own list. One from another panel's list would leave the pop-up where it
                // is, even with the same title.
                m_popUps[i]->setCurrentIndex(int(k));
                break;
            }
    }
}

std::shared_ptr<PDEChoice> PrinterPDEK305::selectionForPopUp(QComboBox* box, const char* key) {
    if (!box)
        return nullptr;
    // A box that is not one of the four gives 4, the distance to the end of the array, and is
    // refused below.
    const int which = int(std::find(std::begin(m_popUps), std::end(m_popUps), box) - std::begin(m_popUps));
    if (which >= 4)
        return nullptr;
    const QVariant data = box->currentData();
    const auto& list = choices(which);
    // The item's data is its position in the choice list. A pop-up with no current item gives an
    // invalid value, and then nothing is selected or sent.
    if (!data.isValid() || data.toInt() < 0 || data.toInt() >= int(list.size()))
        return nullptr;
    std::shared_ptr<PDEChoice> choice = list[size_t(data.toInt())];
    // The host may change other options in answer to this one, so all three selections are read
    // again from the marks. Null tells the caller that m_selections is already up to date; without
    // constraint handling the caller stores the returned choice itself.
    if (m_useConstraintHandling) {
        sendToHost(key, choice->ppdTitle().toStdString());
        updateMarkedSelections();
        return nullptr;
    }
    return choice;
}

void PrinterPDEK305::sendToHost(const std::string& key, const std::string& value) {
    if (m_callback)
        m_callback->willChangePPDOptionKeyValue(key, value);
}

void PrinterPDEK305::changeoutputcolorOption(QObject*) {
    if (auto choice = selectionForPopUp(m_popUps[0], kColorModelKey))
        m_selections[0] = choice;
    // This runs even when no choice came back, because the selection may have been refreshed from
    // the marks and the pop-up must follow it.
    updateUI();
}

void PrinterPDEK305::changeimagequalityOption(QObject*) {
    if (auto choice = selectionForPopUp(m_popUps[1], kDrvResolutionKey))
        m_selections[1] = choice;
    updateUI();
}

void PrinterPDEK305::changeimagetypeOption(QObject*) {
    if (auto choice = selectionForPopUp(m_popUps[2], kImageEnhKey))
        m_selections[2] = choice;
    updateUI();
}

void PrinterPDEK305::colorModeBtnPushed(QObject* sender) {
    if (!RunningOn105OrLater())
        return;
    std::shared_ptr<PDEChoice> chosen;
    if (m_popUps[0]) {
        const QVariant data = m_popUps[0]->currentData();
        const auto& list = choices(0);
        if (data.isValid() && data.toInt() >= 0 && data.toInt() < int(list.size()))
            chosen = list[size_t(data.toInt())];
    }
    // Anything but the keyword "RGB" counts as gray, and so does having no choice at all. The mode
    // is taken from the pop-up before changeoutputcolorOption, whose refresh may move the pop-up.
    module().CBColorMode = chosen && chosen->ppdTitle() == QStringLiteral("RGB") ? 0 : 1;
    changeoutputcolorOption(sender);
}

void PrinterPDEK305::changeBrightnessOption(int value) {
    // A slider value of 2 is sent as "40". Without constraint handling nothing is sent here; the
    // ticket path writes the brightness from the older pane's text.
    if (m_useConstraintHandling)
        sendToHost(kBrightnessKey, std::to_string(value * 20));
    updateUI();
}

void PrinterPDEK305::colorBalanceButtonPushed(QObject*) {
    if (RunningOn105OrLater()) {
        // The colour mode of the choice on show decides which targets the dialog offers.
        std::shared_ptr<PDEChoice> chosen = m_selections[0];
        // The pop-up wins over the stored selection, which serves only when the pop-up is missing
        // or has no current item.
        if (m_popUps[0] && m_popUps[0]->currentIndex() >= 0 &&
            m_popUps[0]->currentData().toInt() < int(choices(0).size()))
            chosen = choices(0)[size_t(m_popUps[0]->currentData().toInt())];
        module().CBColorMode = chosen && chosen->ppdTitle() == QStringLiteral("RGB") ? 0 : 1;
    }
    // This comes before the dialog is made, so that it finds this panel's PPD, lists and density
    // options in the module and not those of a newer panel.
    makeCurrent();
    aColorBalance = std::make_unique<ColorBalance>(m_bundle);
    if (!aColorBalance->window())
        return;
    QWidget* parent = m_callback ? m_callback->dialogWindow() : (m_view ? m_view->window() : nullptr);
    std::optional<std::vector<int>> answer = aColorBalance->Start(parent);
    aColorBalance->close();
    // A cancelled dialog gives no answer, so the result of an earlier OK stays and nothing is
    // sent.
    if (answer) {
        ColorBlanceRes = std::move(answer);
        changeColorBlanceOption();
    }
}

std::string PrinterPDEK305::densityKeyword(int densityIndex, int value) const {
    const std::string plain = std::to_string(value);
    ppd_option_t* option = m_densityOptions[size_t(densityIndex)];
    // Zero and negative values need no lookup: 0 is sent as "0" and -2 as "-2". A value of 2
    // becomes "+2" if the PPD has that choice, otherwise "2".
    if (!option || value <= 0)
        return plain;
    // The PPD writes positive densities with their sign; send the keyword it has.
    const std::string signedText = "+" + plain;
    if (ppdFindChoice(option, signedText.c_str()))
        return signedText;
    return plain;
}

void PrinterPDEK305::changeColorBlanceOption() {
    // Of the twelve values only the first three, black low, mid and high, are passed on, so a
    // shorter list is refused before it is indexed.
    if (!ColorBlanceRes || ColorBlanceRes->size() < 3)
        return;
    if (m_useConstraintHandling) {
        for (int i = 0; i < 3; ++i)
            sendToHost(kBlackDensityKeys[i], densityKeyword(ColorDensityBlackLow + i, (*ColorBlanceRes)[size_t(i)]));
    } else {
        writePPDSettingsToPrintSettingsOnTiger();
    }
    updateUI();
}

void PrinterPDEK305::defaultButtonPushed(QObject*) {
    // Each pop-up must be set just before its own action. The actions end in updateUI, which moves
    // every pop-up back to its stored selection, so setting them all first would lose the later
    // defaults.
    for (int i = 0; i < 4; ++i) {
        if (m_popUps[i]) {
            const int index = querydef(m_options[size_t(i)]);
            // Without a usable default the pop-up shows nothing, and the action then finds no
            // valid data and sends nothing.
            m_popUps[i]->setCurrentIndex(index >= 0 && index < m_popUps[i]->count() ? index : -1);
        }
        switch (i) {
        case 0: changeoutputcolorOption(nullptr); break;
        case 1: changeimagequalityOption(nullptr); break;
        case 2: changeimagetypeOption(nullptr); break;
        default: changescreenOption(nullptr); break;
        }
    }
    if (m_brightnessSlider) {
        // The default sends no brightness: the value goes with the job.
        const bool blocked = m_brightnessSlider->blockSignals(true);
        m_brightnessSlider->setValue(0);
        m_brightnessSlider->blockSignals(blocked);
    }
    updateUI();
    colorModeBtnPushed(nullptr);
}

void PrinterPDEK305::getNonPPDSettingsFromPrintSettings() {
    pde::PMPrintSettings settings = m_callback ? m_callback->printSettings() : nullptr;
    // With no settings the current value stays; with settings but no string under the key it goes
    // back to kOurSettingDefault.
    if (!settings)
        return;
    PlistValue value;
    if (pde::PMPrintSettingsGetValue(settings, kOurSettingKey, &value) == pde::noErr && value.string())
        m_ourSettingValue = *value.string();
    else
        m_ourSettingValue = kOurSettingDefault;
}

void PrinterPDEK305::writeNonPPDSettingsToPrintSettings() {
    if (pde::PMPrintSettings settings = m_callback ? m_callback->printSettings() : nullptr)
        pde::PMPrintSettingsSetValue(settings, kOurSettingKey, PlistValue(m_ourSettingValue), false);
}

ppd_file_t* PrinterPDEK305::getPPDOnTiger() {
    ppd_file_t* ppd = nullptr;
    // Reads the session from the module, so that must be set before a panel is made on this path.
    // A failure gives null, and the panel then has no options.
    if (pde::GetPPDRefFromSession(module().K305session, &ppd) != pde::noErr)
        return nullptr;
    return ppd;
}

void PrinterPDEK305::writePPDSettingsToPrintSettingsOnTiger() {
    pde::JobOptions* dictionary = ticketPPDDictionary();
    if (!dictionary)
        return;
    // Densities are written only once a colour balance result exists; until then the ticket keeps
    // what it had for them.
    if (ColorBlanceRes && ColorBlanceRes->size() >= 3)
        for (int i = 0; i < 3; ++i)
            dictionary->set(kBlackDensityKeys[i], densityKeyword(ColorDensityBlackLow + i, (*ColorBlanceRes)[size_t(i)]));
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::string>& text = module().caSelections[size_t(i)];
        if (!text)
            continue;
        // The older pane's texts are the titles the user sees, while the ticket takes keywords, so
        // each text is matched by user title and written as the keyword. A text that matches
        // nothing clears the selection and leaves the ticket's entry alone.
        std::shared_ptr<PDEChoice> choice = FindUserChoiceForString(&*text, choices(i));
        m_selections[i] = choice;
        if (!choice)
            continue;
        const std::string keyword = choice->ppdTitle().toStdString();
        // The PPD is marked along with the ticket so that both hold the same choice.
        if (m_ppd)
            ppdMarkOption(m_ppd, kOptionKeys[i], keyword.c_str());
        dictionary->set(kOptionKeys[i], keyword);
        if (i == 0)
            module().CBColorMode = keyword == "RGB" ? 0 : 1;
    }
    // The text is read as a number and scaled like the slider, so "3" is written as "60"; text
    // without leading digits gives "0".
    if (module().caBrightness)
        dictionary->set(kBrightnessKey, std::to_string(integerValueOfText(QString::fromStdString(*module().caBrightness)) * 20));
}

void PrinterPDEK305::getPPDSettingsFromPrintSettingsOnTiger() {
    pde::JobOptions* dictionary = ticketPPDDictionary();
    if (!dictionary)
        return;
    for (int i = 0; i < 3; ++i) {
        const std::string* value = dictionary->find(kOptionKeys[i]);
        // An option missing from the ticket gives a null value, for which the search returns the
        // default choice. A keyword that is not in the list leaves the selection empty.
        m_selections[i] = FindChoiceForString(value, choices(i));
        module().choiceDefaults[size_t(i)] = module().nIndex;
    }
    module().caOutputColorStr = pde::CreateOptionTitle(m_options[0]);
    module().caImageTypeStr = pde::CreateOptionTitle(m_options[2]);
    module().caImageQualityStr = pde::CreateOptionTitle(m_options[1]);
}

bool PrinterPDEK305::shouldPrint() {
    if (!RunningOn105OrLater() || !m_callback)
        return true;
    pde::PMPrintSession session = m_callback->printSession();
    pde::PMPrintSettings settings = m_callback->printSettings();
    // Starting from the invalid type means that a query which sets nothing is not taken for a
    // printer.
    pde::PMDestinationType destination = pde::kPMDestinationInvalid;
    pde::PMSessionGetDestinationType(session, settings, &destination);
    if (destination != pde::kPMDestinationPrinter)
        return true;
    changeBrightnessOption(m_brightnessSlider ? m_brightnessSlider->value() : 0);
    std::uint32_t first = 0, last = 0;
    pde::PMGetPageRange(settings, &first, &last);
    // Neither an unmarked option (-1) nor its first choice (0) leads to the help page; only a
    // later duplex choice goes on.
    if (indexOfMarkedOption(m_duplexOption, kDrvDuplexKey) <= 0)
        return true;
    // Pages 1 to 2 differ by 1 and stop here, while pages 1 to 3 differ by 2 and open the help
    // page.
    if (std::uint32_t(last - first) <= 1)
        return true;
    const pde::OSStatus status = pde::AHGotoPage("K305ManualDuplexHelp", "", "");
    // The status is only logged: the job goes on whether or not the help page opened.
    systemLog(LOG_NOTICE, "[help] AHGotoPage Error: Error Domain=NSOSStatusErrorDomain Code=%d", int(status));
    return true;
}

} // namespace velmora::printpane
