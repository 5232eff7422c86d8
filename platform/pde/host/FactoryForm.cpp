// The factory form: load the bundle's factory and show its pane as a panel.
#include "FactoryForm.h"

#include <QDialog>

#include "pde/FactoryPlugIn.h"
#include "pde/HelpBook.h"

namespace velmora::pdehost {

// Builds a callable that claims a bundle only when its info dictionary has the factories key, and
// answers nothing for others so that the next form can try. A claimed bundle gives one panel,
// built on the print session and window that the callback hands out.
PlugInForm factoryPlugInForm() {
    return [](const std::filesystem::path& bundle, pde::PDEPluginCallback& host,
              std::string* error) -> std::optional<LoadedPanels> {
        const auto info = Bundle::withPath(bundle);
        if (!info || !info->objectForInfoDictionaryKey(pde::kCFPlugInFactoriesKey))
            return std::nullopt;
        LoadedPanels loaded;
        std::shared_ptr<pde::LoadedFactoryPlugIn> plugIn = pde::LoadedFactoryPlugIn::load(bundle, error);
        // An empty result, not nullopt: the dialog then counts the bundle as taken and does not
        // try it as an ordinary plug-in.
        if (!plugIn)
            return loaded;
        if (const PlistValue* name = info->objectForInfoDictionaryKey(pde::kHelpBookNameKey);
            name && name->string() && pde::AHRegisterHelpBook(bundle) == pde::noErr)
            loaded.helpBook = *name->string();
        loaded.panels.push_back(std::make_shared<pde::FactoryPanel>(plugIn, host.printSession(), host.dialogWindow()));
        loaded.keepAlive = plugIn;
        return loaded;
    };
}

} // namespace velmora::pdehost
