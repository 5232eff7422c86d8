// The progress window, password prompt, preferences dialog, about box, help opener and the
// e-mail settings dialog.
#pragma once

#include "ui/ProgressWindow.h"
#include "ui/WindowController.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QRadioButton;

namespace velmora {
class UndoManager;
}
namespace velmora::ab {
class AddressBookManager;
}

namespace velmora::dialbook {

class AppContext;

// Modal progress of a device read or write that a worker thread carries out; its show loop
// polls a modal session.
class ProgressWindowController : public ui::ProgressWindow {
public:
    explicit ProgressWindowController(const AppContext& context, std::string layout = "Progress");
    void showProgress() override;
};

class PasswordWindowController : public ui::WindowController {
public:
    explicit PasswordWindowController(const AppContext& context);
    // 1 after OK with four digits, 0 after Cancel. The field keeps the last text, selected.
    int showPasswordWindow();
    const std::string& password() const { return m_password; }

protected:
    void windowDidLoad() override;

private:
    void done();
    std::string m_password;
};

class PreferencesWindowController : public ui::WindowController {
public:
    explicit PreferencesWindowController(const AppContext& context);
    int showPreferences();

    // The preferences store of the application.
    static std::int32_t preferenceForKey(std::string_view key);
    static void updatePreferenceAsNewVal(std::int32_t value, std::string_view key);

private:
    std::vector<QRadioButton*> rows(const char* matrix);
    void ok();
};

class AboutWindowController : public ui::WindowController {
public:
    explicit AboutWindowController(const AppContext& context);
    void showAbout();

protected:
    void windowDidLoad() override;

private:
    const AppContext& m_context;
};

// Opens the bundle's help page ("WebHelp/welcome.htm") with the document opener; false when
// the bundle has no such page or it could not be started.
class WebHelpController {
public:
    static bool help(const AppContext& context);
};

class EMailWindowController : public ui::WindowController {
public:
    explicit EMailWindowController(const AppContext& context);
    // YES after Done, NO after Cancel.
    bool editWithAdressBookManager(ab::AddressBookManager& manager, UndoManager* undoManager);

protected:
    void windowDidLoad() override;

private:
    void done();
    ab::AddressBookManager* m_manager = nullptr;
    UndoManager* m_undoManager = nullptr;
};

} // namespace velmora::dialbook
