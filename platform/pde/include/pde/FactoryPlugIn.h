// The host's side of the older extension form: the factory a bundle's Info.plist names, its
// interface query, and the extension's table driven as a panel of the dialog.
#pragma once

#include "pde/CarbonPDE.h"
#include "pde/PDEPlugIn.h"

#include "foundation/Bundle.h"
#include "foundation/DynamicLibrary.h"

#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>

class QPushButton;

namespace velmora::pde {

// The command the dialog's window sends when Print is pressed, for the handlers an older
// extension installed on it: a hidden button of that window carrying the command.
inline constexpr const char* kPrintCommandButtonName = "pdePrintCommand";

// One loaded older-form extension: the shared object, the factory instance it made and the
// extension instance it answered for the extension interface. Its code stays loaded for the
// rest of the process once it ran.
class LoadedFactoryPlugIn : public PDEPlugInHost {
public:
    // Loads the bundle's executable, finds the factory for kPrinterModulePanelType through
    // "CFPlugInTypes" and "CFPlugInFactories", makes an instance and asks it for the extension
    // interface. Null with the reason in `error` when any step fails.
    static std::unique_ptr<LoadedFactoryPlugIn> load(const std::filesystem::path& bundlePath, std::string* error = nullptr);
    ~LoadedFactoryPlugIn() override;

    const Bundle& bundle() const { return m_bundle; }
    // The extension instance and its table.
    void* extension() const { return m_extension; }
    const PDEVTbl& table() const { return **static_cast<const PDEVTbl* const*>(m_extension); }
    int factoryInstances() const { return m_instances; }

    void addInstanceForFactory(const PDEUUIDBytes&) override { ++m_instances; }
    void removeInstanceForFactory(const PDEUUIDBytes&) override { --m_instances; }

private:
    explicit LoadedFactoryPlugIn(Bundle bundle) : m_bundle(std::move(bundle)) {}
    Bundle m_bundle;
    std::unique_ptr<DynamicLibrary> m_library;
    void* m_extension = nullptr;
    int m_instances = 0;
};

// An older-form extension shown as one panel of the dialog: its user pane is the panel view,
// Prologue and Initialize run on the first view, Open and Sync from the ticket before it shows,
// Close when it is left, Sync to the ticket and the Print command before the job goes.
class FactoryPanel : public PDEPanel {
public:
    // `dialogWindow` is the window the pane lies in (its Print command button is made there).
    FactoryPanel(std::shared_ptr<LoadedFactoryPlugIn> plugIn, PMPrintSession session, QWidget* dialogWindow);
    ~FactoryPanel() override;

    QWidget* panelView() override;
    std::string panelName() override;
    std::string panelKind() override;
    std::optional<PDESummary> summaryInfo() override;
    void willShow() override;
    bool shouldHide() override;
    bool restoreValuesAndReturnError(std::string* error) override;
    bool saveValuesAndReturnError(std::string* error) override;
    std::vector<std::string> supportedPPDOptionKeys() override { return {}; }
    void PPDOptionKeyValueDidChange(const std::string&, const std::string&) override {}
    bool shouldPrint() override;
    bool shouldShowHelp() override { return true; }
    void panelViewDidResize() override {}

    // The status of the last call into the extension.
    OSStatus lastStatus() const { return m_status; }

private:
    bool prologue();

    std::shared_ptr<LoadedFactoryPlugIn> m_plugIn;
    PMPrintSession m_session;
    QPointer<QWidget> m_dialogWindow;
    QPointer<QWidget> m_pane;
    QPointer<QPushButton> m_printCommand;
    PMPDEContext m_context = nullptr;
    bool m_prologueDone = false;
    bool m_initialized = false;
    bool m_open = false;
    std::string m_title, m_kind;
    std::uint32_t m_maxH = 0, m_maxV = 0;
    OSStatus m_status = noErr;
};

} // namespace velmora::pde
