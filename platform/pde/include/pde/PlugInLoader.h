// The host's side of print dialog extensions: which bundles a queue's PPD asks for, and loading
// the panel form of one (the shared object, its entry and its principal object).
#pragma once

#include "pde/PDEPlugIn.h"

#include "foundation/Bundle.h"
#include "foundation/DynamicLibrary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pde {

// The suite's extension folder: <root>/Printers/PDEs.
std::filesystem::path plugInFolder();

// The bundles in `folder` that the PPD names with "*APDialogExtension" (only the last part of
// each value counts, so a PPD can never make the host load from elsewhere), in PPD order,
// each once. Names that are not there are skipped.
std::vector<std::filesystem::path> plugInsForPPD(ppd_file_t* ppd, const std::filesystem::path& folder);

// The shared object of an extension bundle, for any of its forms: "CFBundleExecutable" as a file
// name inside Contents (never a path elsewhere), opened and kept in the process for good (the
// toolkit libraries it pulls in register types that must outlive it). Null with the reason.
std::unique_ptr<DynamicLibrary> openExtensionObject(const Bundle& bundle, std::string* error = nullptr);

// One loaded panel-form plug-in. Owns the principal object, which goes with it; the shared
// object itself stays loaded for the rest of the process (a later load answers the same one).
// Panels it made must be released before it goes.
class LoadedPlugIn {
public:
    // Loads the bundle at `bundlePath`: its executable, the entry, the principal class named in
    // Info.plist and initWithBundle. Null with the reason in `error` when any step fails.
    static std::unique_ptr<LoadedPlugIn> load(const std::filesystem::path& bundlePath, std::string* error = nullptr);
    ~LoadedPlugIn();

    PDEPlugIn& plugIn() { return *m_plugIn; }
    const Bundle& bundle() const { return m_bundle; }

private:
    LoadedPlugIn(Bundle bundle, std::unique_ptr<DynamicLibrary> library, std::unique_ptr<PDEPlugIn> plugIn);
    Bundle m_bundle;
    std::unique_ptr<DynamicLibrary> m_library;
    std::unique_ptr<PDEPlugIn> m_plugIn;
};

} // namespace velmora::pde
