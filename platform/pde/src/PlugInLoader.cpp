// Finding the extensions a queue's PPD names and loading their panel form.
#include "pde/PlugInLoader.h"

#include "foundation/Root.h"

#include <cups/ppd.h>
#include <dlfcn.h>

#include <algorithm>
#include <system_error>

namespace velmora::pde {

// Turns the extension names in a queue's PPD into bundle folders and loads a bundle's shared
// object as a PDEPlugIn. plugInsForPPD yields the paths; LoadedPlugIn::load takes one, reads its
// Info.plist, opens the object through openExtensionObject, calls its entry point and lets the
// plug-in initialise from the bundle. The LoadedPlugIn then holds bundle, library and plug-in
// together, because the plug-in's code lives in the library.
std::filesystem::path plugInFolder() { return rootPath("Printers/PDEs"); }

std::vector<std::filesystem::path> plugInsForPPD(ppd_file_t* ppd, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    if (!ppd)
        return found;
    // CUPS keeps the search position inside the ppd, so nothing in this loop may start another
    // attribute search on it.
    for (ppd_attr_t* attr = ppdFindAttr(ppd, kPDEPPDKeyword, nullptr); attr;
         attr = ppdFindNextAttr(ppd, kPDEPPDKeyword, nullptr)) {
        if (!attr->value)
            continue;
        std::string value = attr->value;
        // filename() is empty after a trailing slash, so slashes go first: "/a/b/First.plugin/"
        // gives "First.plugin". Just this last part is used, which puts the bundle directly inside
        // folder whatever path the PPD gives.
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        const std::string name = std::filesystem::path(value).filename().string();
        if (name.empty() || name == "." || name == "..")
            continue;
        const std::filesystem::path bundle = folder / name;
        std::error_code ec;
        if (!std::filesystem::is_directory(bundle, ec))
            continue;
        // A repeated name keeps its first place, so the result follows the PPD's order.
        if (std::find(found.begin(), found.end(), bundle) == found.end())
            found.push_back(bundle);
    }
    return found;
}

std::unique_ptr<DynamicLibrary> openExtensionObject(const Bundle& bundle, std::string* error) {
    const PlistValue* executable = bundle.objectForInfoDictionaryKey(kPDEExecutableKey);
    if (!executable || !executable->string() || executable->string()->empty()) {
        if (error)
            *error = std::string("Info.plist lacks ") + kPDEExecutableKey;
        return nullptr;
    }
    const std::filesystem::path name(*executable->string());
    // The executable must be a bare file name in the contents folder; "../x.so" has a parent path
    // and is refused before anything is loaded.
    if (name.has_parent_path() || name == "." || name == "..") {
        if (error)
            *error = "bad executable name " + name.string();
        return nullptr;
    }
    const std::string objectPath = (bundle.contentsPath() / name).string();
    // Has to come before the RTLD_NOLOAD call, which finds just objects already in the process.
    // That call adds RTLD_NODELETE, and its dlclose gives back the extra reference while the
    // object stays mapped.
    auto library = DynamicLibrary::open(objectPath, error);
    if (!library)
        return nullptr;
    // A second load of the same object answers this one, with its state.
    if (void* pinned = ::dlopen(objectPath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        ::dlclose(pinned);
    return library;
}

LoadedPlugIn::LoadedPlugIn(Bundle bundle, std::unique_ptr<DynamicLibrary> library, std::unique_ptr<PDEPlugIn> plugIn)
    : m_bundle(std::move(bundle)), m_library(std::move(library)), m_plugIn(std::move(plugIn)) {}

LoadedPlugIn::~LoadedPlugIn() {
    // The plug-in goes first because its destructor is code from the library.
    m_plugIn.reset();
    m_library.reset();
}

std::unique_ptr<LoadedPlugIn> LoadedPlugIn::load(const std::filesystem::path& bundlePath, std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<LoadedPlugIn> {
        if (error)
            *error = bundlePath.string() + ": " + why;
        return nullptr;
    };
    auto bundle = Bundle::withPath(bundlePath);
    if (!bundle)
        return fail("not a bundle");
    const PlistValue* principal = bundle->objectForInfoDictionaryKey(kPDEPrincipalClassKey);
    if (!principal || !principal->string())
        return fail(std::string("Info.plist lacks ") + kPDEPrincipalClassKey);
    std::string why;
    auto library = openExtensionObject(*bundle, &why);
    if (!library)
        return fail(why);
    auto create = library->function<velmora::pde::PDEPlugIn*(int, const char*)>(kPDEPlugInEntryName);
    if (!create)
        return fail(library->lastError());
    // Declared after library, so on a later failure it is destroyed while the library is still
    // open.
    std::unique_ptr<PDEPlugIn> plugIn(create(kPDEInterfaceVersion, principal->string()->c_str()));
    if (!plugIn)
        return fail("no principal class " + *principal->string());
    if (!plugIn->initWithBundle(*bundle))
        return fail("the plug-in refused its bundle");
    return std::unique_ptr<LoadedPlugIn>(new LoadedPlugIn(std::move(*bundle), std::move(library), std::move(plugIn)));
}

} // namespace velmora::pde
