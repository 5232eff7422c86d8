// The print dialog extension interface: a plug-in bundle whose shared object hands the print
// dialog host panels for a printer queue, and the host callback the panels talk back through.
//
// A plug-in bundle is Printers/PDEs/<Name>.plugin under the suite's root, with
// Contents/Info.plist ("CFBundleExecutable": the shared object inside Contents/,
// "NSPrincipalClass": the plug-in class its entry makes) and Contents/Resources/. A queue's PPD
// names the bundles its dialog loads with "*APDialogExtension" lines.
//
// Host and plug-in are built by one compiler against these headers, so the interface is C++;
// the one entry point has C linkage so that it is found by a fixed name. No exception crosses
// it. Every call comes from the dialog's main thread.
#pragma once

#include "pde/PrintingManager.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace velmora {
class Bundle;
}

namespace velmora::pde {

// Raised whenever the interface below changes shape; the entry refuses other versions.
inline constexpr int kPDEInterfaceVersion = 1;

// The panel type of printer-module panels, the type the host asks every plug-in for.
inline constexpr const char* kPrinterModulePanelType = "BDB091F4-E57F-11D3-B5CC-0050E4603277";

// Info.plist keys of a plug-in bundle.
inline constexpr const char* kPDEPrincipalClassKey = "NSPrincipalClass";
inline constexpr const char* kPDEExecutableKey = "CFBundleExecutable";
// The PPD keyword naming the extensions of a queue (its value's last path part is the bundle).
inline constexpr const char* kPDEPPDKeyword = "APDialogExtension";

// What the dialog gives its panels (the panel's "host info"). Owned by the dialog; valid for
// as long as any panel it was handed to.
class PDEPluginCallback {
public:
    virtual ~PDEPluginCallback() = default;

    virtual PMPrintSession printSession() = 0;
    virtual PMPrintSettings printSettings() = 0;
    // The job's printer (the queue the dialog prints to).
    virtual pde::PMPrinter PMPrinter() = 0;
    // The queue's PPD, open and marked from the queue's options; owned by the dialog, never
    // closed by a panel. Null when the queue has none.
    virtual ppd_file_t* ppdFile() = 0;

    // False for a host that takes no option changes; panels then write no options at all.
    virtual bool respondsToWillChangePPDOptionKeyValue() const { return true; }
    // Marks `choice` in the PPD when `key` is one of its options, records key=choice as a job
    // option (whether or not the PPD has the option) and tells the other panels. Answers
    // whether the value was taken.
    virtual bool willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) = 0;

    // Whether the dialog tells panels that their view was resized.
    virtual bool respondsToPanelViewDidResize() const { return true; }

    // The dialog's window: the parent of the panels' modal windows. May be null.
    virtual QWidget* dialogWindow() = 0;
};

// A summary is ordered: option title -> chosen value.
using PDESummary = std::vector<std::pair<std::string, std::string>>;

// One panel of the dialog. Made by its plug-in; the dialog holds it (shared) while it shows.
class PDEPanel {
public:
    virtual ~PDEPanel() = default;

    // The panel's view, made on the first call and owned by the panel (the dialog may put it
    // into its own widgets; the panel deletes it only while it still exists). Null when the
    // layout did not load.
    virtual QWidget* panelView() = 0;
    virtual std::string panelName() = 0;
    virtual std::string panelKind() = 0;
    // Nothing for "no summary".
    virtual std::optional<PDESummary> summaryInfo() = 0;

    // Before the panel is shown; asked before it is left (false keeps it in front).
    virtual void willShow() = 0;
    virtual bool shouldHide() = 0;
    // Read the settings into the panel / write the panel's own settings into them.
    virtual bool restoreValuesAndReturnError(std::string* error) = 0;
    virtual bool saveValuesAndReturnError(std::string* error) = 0;

    // The PPD option keys the panel shows; the dialog leaves them out of its own lists.
    virtual std::vector<std::string> supportedPPDOptionKeys() = 0;
    // An option was changed elsewhere in the dialog (or by this panel through the host).
    virtual void PPDOptionKeyValueDidChange(const std::string& key, const std::string& choice) = 0;

    // The user pressed Print: true lets the job go, false keeps the dialog open. A panel may
    // run modal windows in here.
    virtual bool shouldPrint() = 0;
    // The user asked for help while the panel showed: true lets the dialog show its own.
    virtual bool shouldShowHelp() = 0;
    virtual void panelViewDidResize() = 0;
};

using PDEPanelList = std::vector<std::shared_ptr<PDEPanel>>;

// The principal object of a plug-in.
class PDEPlugIn {
public:
    virtual ~PDEPlugIn() = default;
    // The plug-in's own bundle; false refuses to serve.
    virtual bool initWithBundle(const Bundle& bundle) = 0;
    // The panels for a panel type with this host, in a list the plug-in keeps until the next
    // call or its end (the dialog copies the panels it uses). Null stands for "no answer"
    // (a panel that could not be made); an empty list for "no panels of this type".
    virtual const PDEPanelList* PDEPanelsForType(const std::string& type, PDEPluginCallback* host) = 0;
};

} // namespace velmora::pde

// The one entry of a plug-in's shared object, named kPDEPlugInEntryName: a new principal
// object of the class named, owned by the caller (who deletes it before unloading the
// object), or null for another interface version or an unknown class.
#define VELMORA_PDE_ENTRY_NAME "VelmoraPDEPlugInCreate"
inline constexpr const char* kPDEPlugInEntryName = VELMORA_PDE_ENTRY_NAME;
extern "C" {
typedef velmora::pde::PDEPlugIn* (*VelmoraPDEPlugInCreateFunction)(int interfaceVersion,
                                                                   const char* principalClass);
}
