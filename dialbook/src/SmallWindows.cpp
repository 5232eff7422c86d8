// Progress, password, preferences, about, help and e-mail settings windows.
#include "SmallWindows.h"

#include "Alerts.h"
#include "AppContext.h"
#include "Formatters.h"
#include "addressbook/AddressBookManager.h"
#include "addressbook/TextHelpers.h"
#include "ui/Images.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora::dialbook {


ProgressWindowController::ProgressWindowController(const AppContext& context, std::string layout)
    : ProgressWindow(context.resourcesPath(), std::move(layout)) {}

void ProgressWindowController::showProgress() {
    resetForShow();
    beginModalSession();
    // Poll until the worker has ended the window; each run waits for the next events. Without
    // a window (a broken layout) the events are still handled, or the worker's hand-offs to
    // this thread would never run and it would never end.
    while (!isClosed()) {
        if (!runModalSession() && !isClosed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    endModalSession();
}

PasswordWindowController::PasswordWindowController(const AppContext& context)
    : WindowController(context.resourcesPath(), "Password") {}

void PasswordWindowController::windowDidLoad() {
    if (auto* field = outlet<QLineEdit>("passwordTextField")) {
        field->setEchoMode(QLineEdit::Password);
        ui::FormatterBinding::attach(field, std::make_shared<Formatter>(4));
    }
    connectAction("okButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { stopModal(0); });
}

int PasswordWindowController::showPasswordWindow() {
    if (auto* field = outlet<QLineEdit>("passwordTextField")) {
        field->selectAll();
        field->setFocus();
    }
    int answer = runModal();
    close();
    return answer == 1 ? 1 : 0;
}

void PasswordWindowController::done() {
    auto* field = outlet<QLineEdit>("passwordTextField");
    m_password = field ? field->text().toStdString() : std::string();
    if (m_password.size() == 4 && ui::isAsciiDigits(std::string_view(m_password))) {
        stopModal(1);
        return;
    }
    runLocalizedAlert("Enter a 4-digit number.");
    if (field) {
        field->selectAll();
        field->setFocus();
    }
}

PreferencesWindowController::PreferencesWindowController(const AppContext& context)
    : WindowController(context.resourcesPath(), "Preferences") {}

std::vector<QRadioButton*> PreferencesWindowController::rows(const char* matrix) {
    std::vector<QRadioButton*> out;
    auto* box = outlet<QGroupBox>(matrix);
    if (!box)
        return out;
    // Rows are named <matrix>_<row>.
    for (int row = 0;; ++row) {
        auto* button = box->findChild<QRadioButton*>(QString::fromLatin1(matrix) + "_" + QString::number(row));
        if (!button)
            break;
        out.push_back(button);
    }
    return out;
}

int PreferencesWindowController::showPreferences() {
    if (!window())
        return 0;
    for (auto [matrix, key] : {std::pair{"speedDialMatrix", ab::kSpeedDialPreference},
                               std::pair{"searchSetupMatrix", ab::kSearchSetupPreference}}) {
        auto buttons = rows(matrix);
        int value = preferenceForKey(key);
        if (value >= 0 && value < static_cast<int>(buttons.size()))
            buttons[static_cast<size_t>(value)]->setChecked(true);
    }
    connectAction("okButton", [this] { ok(); });
    connectCancelAction("cancelButton", [this] { stopModal(0); });
    int answer = runModal();
    close();
    return answer == 1 ? 1 : 0;
}

void PreferencesWindowController::ok() {
    for (auto [matrix, key] : {std::pair{"speedDialMatrix", ab::kSpeedDialPreference},
                               std::pair{"searchSetupMatrix", ab::kSearchSetupPreference}}) {
        auto buttons = rows(matrix);
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                updatePreferenceAsNewVal(static_cast<std::int32_t>(i), key);
    }
    stopModal(1);
}

std::int32_t PreferencesWindowController::preferenceForKey(std::string_view key) {
    return AppContext::shared().preferences()->preferenceForKey(key);
}

void PreferencesWindowController::updatePreferenceAsNewVal(std::int32_t value, std::string_view key) {
    AppContext::shared().preferences()->updatePreferenceAsNewVal(value, key);
}

AboutWindowController::AboutWindowController(const AppContext& context)
    : WindowController(context.resourcesPath(), "About"), m_context(context) {}

void AboutWindowController::windowDidLoad() {
    QWidget* w = window();
    w->setWindowTitle(m_context.text("About"));
    auto info = [&](const char* key) -> std::optional<std::string> {
        if (!m_context.hasBundle())
            return std::nullopt;
        const PlistValue* v = m_context.bundle().objectForInfoDictionaryKey(key);
        return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
    };
    for (const char* name : {"versionTextField", "productNameTextField", "copyrightNameTextField"})
        if (auto* label = outlet<QLabel>(name))
            label->setStyleSheet("color: white;");
    if (auto* logo = outlet<QLabel>("aboutLogo"))
        logo->setPixmap(ui::loadImage(m_context.resourcesPath() / "AboutVelmora.bmp"));
    if (auto* label = outlet<QLabel>("productNameTextField"))
        label->setText(m_context.text("Dialbook-Qform"));
    if (auto* label = outlet<QLabel>("versionTextField"))
        label->setText(m_context.text("Dialbook") + " " + m_context.text("Version") + " " +
                       QString::fromStdString(info("CFBundleShortVersionString").value_or("")));
    if (auto* label = outlet<QLabel>("copyrightNameTextField"))
        label->setText(QString::fromStdString(info("NSHumanReadableCopyright").value_or("")));
    if (auto* label = outlet<QLabel>("trademarkTextField")) {
        auto mark = info("TradeMark");
        label->setText(QString::fromStdString(mark.value_or("")));
        label->setVisible(mark.has_value());
    }
    if (auto* ok = outlet<QPushButton>("okButton"))
        ok->setText(m_context.text("OK"));
    if (auto* web = outlet<QPushButton>("websiteButton")) {
        auto text = info("WebSiteText");
        web->setText(QString::fromStdString(text.value_or("")));
        web->setVisible(text.has_value());
        web->setEnabled(text.has_value());
        auto url = info("WebSiteURL");
        connectAction("websiteButton", [this, url] {
            if (url && m_context.openURL)
                m_context.openURL(*url);
        });
    }
    connectCancelAction("okButton", [this] { stopModal(1); });
}

void AboutWindowController::showAbout() {
    runModal();
    close();
}

bool WebHelpController::help(const AppContext& context) {
    if (!context.hasBundle())
        return false;
    auto page = context.bundle().pathForResource("welcome", "htm", "WebHelp");
    // The path is the opener's one argument: no shell sees it.
    return page && context.openDocument && context.openDocument(page->string());
}

EMailWindowController::EMailWindowController(const AppContext& context)
    : WindowController(context.resourcesPath(), "Email") {}

void EMailWindowController::windowDidLoad() {
    if (auto* subject = outlet<QLineEdit>("subjectTextField"))
        ui::FormatterBinding::attach(subject, std::make_shared<Formatter>(50));
    if (auto* content = outlet<QLineEdit>("contentTextField"))
        ui::FormatterBinding::attach(content, std::make_shared<Formatter>(200));
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { stopModal(0); });
}

bool EMailWindowController::editWithAdressBookManager(ab::AddressBookManager& manager, UndoManager* undoManager) {
    m_manager = &manager;
    m_undoManager = undoManager;
    if (!window())
        return false;
    if (auto* subject = outlet<QLineEdit>("subjectTextField"))
        subject->setText(QString::fromStdString(manager.getEmailSubject().value_or("")));
    if (auto* content = outlet<QLineEdit>("contentTextField"))
        content->setText(QString::fromStdString(manager.getEmailContent().value_or("")));
    int answer = runModal();
    close();
    return answer == 1;
}

void EMailWindowController::done() {
    auto* subjectField = outlet<QLineEdit>("subjectTextField");
    auto* contentField = outlet<QLineEdit>("contentTextField");
    std::string subject = subjectField ? subjectField->text().toStdString() : std::string();
    std::string content = contentField ? contentField->text().toStdString() : std::string();
    const AppContext& context = AppContext::shared();
    if (!ab::IsAlphanumericAndSymbols(subject)) {
        ShowCanOnlyUseAlphanumberAndSymbolsError(context.localized("Subject Line"));
        if (subjectField)
            subjectField->selectAll(), subjectField->setFocus();
        return;
    }
    if (!ab::IsAlphanumericAndSymbols(content)) {
        ShowCanOnlyUseAlphanumberAndSymbolsError(context.localized("Message Body"));
        if (contentField)
            contentField->selectAll(), contentField->setFocus();
        return;
    }
    bool subjectChanged = subject != m_manager->getEmailSubject().value_or("");
    bool contentChanged = content != m_manager->getEmailContent().value_or("");
    if (subjectChanged)
        m_manager->setEmailSubject(subject, m_undoManager);
    if (contentChanged)
        m_manager->setEmailContent(content, m_undoManager);
    if ((subjectChanged || contentChanged) && m_manager->email())
        m_manager->email()->setDirty(true);
    stopModal(1);
}

} // namespace velmora::dialbook
