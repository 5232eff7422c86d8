// The main window's file commands: CSV import and export, backup and restore of the device
// book, and the PC-fax book files. Import, export, backup and restore run on a worker thread;
// every step that touches the book, the undo manager, the window or an alert is handed to the
// main thread and waited for. While a worker runs the file and edit commands are disabled and
// a quit waits for it.
#pragma once

#include "addressbook/AddressBookManager.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class QWidget;

namespace velmora {
class UndoManager;
class UserDefaults;
} // namespace velmora

namespace velmora::dialbook::edit {

// What the commands need of the main window. Called on the main thread only.
class FileCommandHost {
public:
    virtual ~FileCommandHost() = default;
    virtual ab::AddressBookManager& addressBookManager() = 0;
    virtual UndoManager& undoManager() = 0;
    // The window sheets are shown on (may be null).
    virtual QWidget* sheetWindow() = 0;
    virtual bool isOffline() const = 0;
    // The window's undoable addition (shown when the selected node takes it) and deletion.
    virtual void addEntry(const ab::EntryPtr& entry) = 0;
    virtual void addEntryEx(const ab::EntryPtr& entry, bool show) = 0;
    virtual void deleteEntry(const ab::EntryPtr& entry) = 0;
    virtual void reloadTable() = 0;
    virtual void rebuildRows() = 0;
    virtual void updateCurrentInfo() = 0;
    // Settles unsaved device changes first; false stops a backup.
    virtual bool saveChangesToDevice() = 0;
    // Saving allowed (cleared during a PC-fax import).
    virtual void setSavingEnabled(bool enabled) = 0;
    // The application's defaults ("current dma"); may be null.
    virtual UserDefaults* defaults() = 0;
    // The import and export panels' choice: 1 the device book, 0 the PC-fax book; and their
    // accessory views (may be null).
    virtual int importDestinationTag() { return 1; }
    virtual int exportSourceTag() { return 1; }
    virtual QWidget* importAccessory() { return nullptr; }
    virtual QWidget* exportAccessory() { return nullptr; }
};

class FileCommands {
public:
    static constexpr const char* kCurrentDmaKey = "current dma";

    explicit FileCommands(FileCommandHost& host);
    // Waits for a running worker.
    ~FileCommands();
    FileCommands(const FileCommands&) = delete;
    FileCommands& operator=(const FileCommands&) = delete;

    // A worker is running.
    bool isBusy() const { return m_busy.load(); }
    // Runs the main thread's events until the worker has ended (a quit waits here).
    void waitForWorker();
    // Disabled while busy: the file commands and every command that edits a book. Nothing for
    // other commands.
    std::optional<bool> validateCommand(const std::string& selector) const;

    // Menu commands: each runs its panel, then its worker.
    void import();
    void exportFile();
    void backup();
    void restore();
    // Worker starts for a chosen file; false when a worker already runs.
    bool importFromFile(const std::filesystem::path& path, bool toDevice);
    bool exportToFile(const std::filesystem::path& path, bool fromDevice);
    bool backupToFile(const std::filesystem::path& path);
    bool restoreFromFile(const std::filesystem::path& path);

    // The PC-fax book.
    std::string dmaFromDefualt() const;
    void dmaToDefault(const std::string& name);
    // At window set-up: takes the current name and loads its file when it exists.
    void loadStartupBook();
    bool loadPCAddressFromFile(const std::filesystem::path& path);
    bool savePCAddressToFile(const std::filesystem::path& path, bool overwrite);
    void openPCFaxFile();
    void newPCFaxFile();
    // Both answer whether the book reached its file (false after Cancel or a failed write).
    bool savePCAddress();
    bool savePCAddressAs();
    const std::string& pcFaxFile() const { return m_pcFaxFile; }
    bool isNewFile() const { return m_bNewFile; }

private:
    bool startWorker(std::function<void()> work);
    void showSheet(const std::string& message, const std::string& informative = {});
    // The entry dialog's refusal of a name with characters the book cannot hold.
    void showInvalidNameSheet();

    FileCommandHost& m_host;
    std::atomic<bool> m_busy{false};
    std::thread m_worker;
    std::string m_pcFaxFile;
    bool m_bNewFile = false;
};

} // namespace velmora::dialbook::edit
