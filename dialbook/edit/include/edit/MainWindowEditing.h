// Binds the editing dialogs, copy and paste and the file commands to the main window: the
// window opens its entry dialogs and the column chooser through it, hands it the commands it
// does not carry itself, and asks it about their enabled state.
#pragma once

#include "MainWindowController.h"
#include "edit/EntryPasteboard.h"
#include "edit/FileCommands.h"

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QWidget;

namespace velmora::dialbook::edit {

class MainWindowEditing : public EntryDialogs, public FileCommandHost, public CommandExtension {
public:
    // The window outlives this object (the window holds it).
    explicit MainWindowEditing(MainWindowController& window);
    ~MainWindowEditing() override;

    FileCommands& fileCommands() { return *m_files; }
    EntryPasteboard& entryPasteboard() { return m_pasteboard; }

    // EntryDialogs.
    EntryDialogResult newEntry(std::uint32_t catalog, ab::AddressBookManager& manager, UndoManager& undo) override;
    EntryDialogResult editEntry(const ab::EntryPtr& entry, ab::AddressBookManager& manager, UndoManager& undo) override;
    bool customizeView() override;

    // CommandExtension: "import:", "export:", "backup:", "restore:", "openPCFaxFile:",
    // "newPCFaxFile:", "savePCAddress:", "savePCAddressAs:", "copy:", "paste:".
    bool perform(const std::string& selector, int tag) override;
    std::optional<bool> validate(const std::string& selector, int tag) override;
    std::string pcFaxFileName() override;
    void windowDidLoad() override;
    void waitUntilIdle() override;

    // FileCommandHost.
    ab::AddressBookManager& addressBookManager() override;
    UndoManager& undoManager() override;
    QWidget* sheetWindow() override;
    bool isOffline() const override;
    void addEntry(const ab::EntryPtr& entry) override;
    void addEntryEx(const ab::EntryPtr& entry, bool show) override;
    void deleteEntry(const ab::EntryPtr& entry) override;
    void reloadTable() override;
    void rebuildRows() override;
    void updateCurrentInfo() override;
    bool saveChangesToDevice() override;
    void setSavingEnabled(bool enabled) override;
    UserDefaults* defaults() override;
    int importDestinationTag() override;
    int exportSourceTag() override;
    QWidget* importAccessory() override;
    QWidget* exportAccessory() override;

private:
    ab::EntryList selectedEntries() const;
    QWidget* makeAccessory(std::unique_ptr<QWidget>& holder, QButtonGroup*& group);

    MainWindowController& m_window;
    std::unique_ptr<FileCommands> m_files;
    EntryPasteboard m_pasteboard;
    std::unique_ptr<QWidget> m_importPanel, m_exportPanel;
    QButtonGroup* m_dest = nullptr;
    QButtonGroup* m_src = nullptr;
};

// Makes the window use the editing dialogs and commands.
void attachEditing(MainWindowController& window);

} // namespace velmora::dialbook::edit
