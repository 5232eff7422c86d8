// Loading an older-form extension and driving its table as a panel.
#include "pde/FactoryPlugIn.h"

#include "pde/PlugInLoader.h"

#include <QPushButton>
#include <QWidget>

namespace velmora::pde {

namespace {
// Turns a bundle whose Info.plist names a factory function into a dialog panel driven through a
// function table. Loading goes from the plist to the factory, to an instance, to the extension
// pointer whose table the panel calls. Prologue gives the panel its context, and Initialize, Open,
// Sync and Close then work on it in that order, with flags recording how far it has come. The
// panel shares ownership of the loaded extension, so the table stays usable until the context is
// terminated.
const std::string* stringAt(const PlistValue* value) { return value ? value->string() : nullptr; }
} // namespace

std::unique_ptr<LoadedFactoryPlugIn> LoadedFactoryPlugIn::load(const std::filesystem::path& bundlePath,
                                                               std::string* error) {
    auto fail = [error](const std::string& why) -> std::unique_ptr<LoadedFactoryPlugIn> {
        if (error)
            *error = why;
        return nullptr;
    };
    auto bundle = Bundle::withPath(bundlePath);
    if (!bundle)
        return fail(bundlePath.string() + ": not a bundle");
    // The lookup takes two steps: the types dictionary lists factory ids under the panel type, and
    // the factories dictionary gives the function name under the first id. Later ids in the list
    // are not tried.
    const PlistValue* types = bundle->objectForInfoDictionaryKey(kCFPlugInTypesKey);
    const PlistValue* factories = bundle->objectForInfoDictionaryKey(kCFPlugInFactoriesKey);
    const PlistValue* entry = types ? types->find(kPrinterModulePanelType) : nullptr;
    if (!entry || !entry->array() || entry->array()->empty() || !(*entry->array())[0].string())
        return fail(bundlePath.string() + ": no factory for printer-module panels");
    const std::string factoryID = *(*entry->array())[0].string();
    const std::string* factoryName = factories ? stringAt(factories->find(factoryID)) : nullptr;
    const auto typeID = uuidFromString(kPrinterModulePanelType);
    const auto interfaceID = uuidFromString(kPDEInterfaceID);
    if (!factoryName || factoryName->empty() || !typeID || !interfaceID)
        return fail(bundlePath.string() + ": the factory " + factoryID + " has no function");

    // Must exist before the factory runs, because it is passed to it as the host. A failure from
    // here on destroys it, with no Release while m_extension is still null.
    std::unique_ptr<LoadedFactoryPlugIn> loaded(new LoadedFactoryPlugIn(*bundle));
    std::string why;
    loaded->m_library = openExtensionObject(*bundle, &why);
    if (!loaded->m_library)
        return fail(bundlePath.string() + ": " + why);
    auto factory = reinterpret_cast<PDEFactoryFunction>(loaded->m_library->symbol(factoryName->c_str()));
    if (!factory)
        return fail(bundlePath.string() + ": " + loaded->m_library->lastError());
    void* instance = factory(loaded.get(), &*typeID);
    if (!instance)
        return fail(bundlePath.string() + ": the factory made no instance");
    // An instance points to a pointer to its function table, so one dereference reaches the table,
    // and the instance itself goes back in as the first argument.
    const IUnknownVTbl* unknown = *static_cast<IUnknownVTbl**>(instance);
    void* extension = nullptr;
    const HRESULT result = unknown->QueryInterface(instance, *interfaceID, &extension);
    // The factory instance is only needed for the query.
    unknown->Release(instance);
    // Tested after the Release, so the factory instance is given back on failure too.
    if (result != S_OK || !extension)
        return fail(bundlePath.string() + ": no extension interface");
    loaded->m_extension = extension;
    return loaded;
}

LoadedFactoryPlugIn::~LoadedFactoryPlugIn() {
    if (m_extension)
        table().Release(&m_extension);
    // The extension's window layer stays hooked into the application's event handling (its
    // filter and the windows it wrapped) for as long as the process runs; the object was
    // opened to stay loaded, so closing the handle leaves its code in place.
    m_library.reset();
}

FactoryPanel::FactoryPanel(std::shared_ptr<LoadedFactoryPlugIn> plugIn, PMPrintSession session, QWidget* dialogWindow)
    : m_plugIn(std::move(plugIn)), m_session(session), m_dialogWindow(dialogWindow) {
    if (m_dialogWindow) {
        // Looked up by object name first, so several panels on one window share a single button.
        // The window owns it, and the QPointer turns null when it is deleted.
        m_printCommand = m_dialogWindow->findChild<QPushButton*>(kPrintCommandButtonName);
        if (!m_printCommand) {
            m_printCommand = new QPushButton(m_dialogWindow);
            m_printCommand->setObjectName(kPrintCommandButtonName);
            m_printCommand->setProperty("command", "ok  ");
            m_printCommand->hide();
        }
    }
}

FactoryPanel::~FactoryPanel() {
    if (m_context) {
        if (m_open)
            m_plugIn->table().Close(m_context);
        // Pairs with a successful Prologue even when no pane was ever made, and follows Close if
        // the panel was still open.
        m_plugIn->table().Terminate(m_context, noErr);
    }
    if (m_pane && !m_pane->parent())
        delete m_pane;
}

bool FactoryPanel::prologue() {
    if (!m_prologueDone) {
        // Set before the call, so a failed Prologue is not tried again: the context stays null and
        // later calls answer false.
        m_prologueDone = true;
        m_status = m_plugIn->table().Prologue(&m_context, nullptr, &m_kind, &m_title, &m_maxH, &m_maxV);
        if (m_status != noErr)
            m_context = nullptr;
    }
    return m_context != nullptr;
}

QWidget* FactoryPanel::panelView() {
    if (!m_pane && prologue()) {
        // The pane must exist before Initialize, which receives it. Its size comes from Prologue:
        // m_maxH 400 and m_maxV 300 give a pane 400 wide and 300 high.
        m_pane = new QWidget(m_dialogWindow);
        m_pane->setObjectName("userPane");
        m_pane->setFixedSize(int(m_maxH), int(m_maxV));
        PMPDEFlags flags = 0;
        m_status = m_plugIn->table().Initialize(m_context, &flags, m_plugIn->extension(), m_pane, m_session);
        m_initialized = true;
    }
    return m_pane;
}

std::string FactoryPanel::panelName() {
    prologue();
    return m_title;
}

std::string FactoryPanel::panelKind() {
    prologue();
    return m_kind;
}

std::optional<PDESummary> FactoryPanel::summaryInfo() {
    // Checks the context instead of calling prologue(), so asking for a summary does not start the
    // extension.
    if (!m_context)
        return std::nullopt;
    std::vector<std::string> titles, values;
    if (m_plugIn->table().GetSummaryText(m_context, &titles, &values) != noErr)
        return std::nullopt;
    PDESummary summary;
    // Stops at the shorter list: three titles with two values give two entries.
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
        summary.emplace_back(titles[i], values[i]);
    return summary;
}

void FactoryPanel::willShow() {
    if (!panelView())
        return;
    // Open waits for a Close before it runs again, while the Sync from the ticket below runs on
    // each call.
    if (!m_open) {
        m_status = m_plugIn->table().Open(m_context);
        m_open = true;
    }
    m_plugIn->table().Sync(m_context, m_session, true);
}

bool FactoryPanel::shouldHide() {
    if (m_context && m_open) {
        m_status = m_plugIn->table().Close(m_context);
        m_open = false;
    }
    return true;
}

bool FactoryPanel::restoreValuesAndReturnError(std::string*) {
    // Before Initialize there is nothing to fill, and the answer is still true; a Sync status is
    // kept in m_status only.
    if (m_initialized)
        m_status = m_plugIn->table().Sync(m_context, m_session, true);
    return true;
}

bool FactoryPanel::saveValuesAndReturnError(std::string*) {
    if (m_initialized)
        m_status = m_plugIn->table().Sync(m_context, m_session, false);
    return true;
}

bool FactoryPanel::shouldPrint() {
    if (!m_initialized)
        return true;
    // The Print command first, as the dialog's own handling comes after the extension's.
    if (m_printCommand)
        m_printCommand->click();
    // Runs after the click, so what the extension's handlers changed in its pane can still reach
    // the ticket.
    m_status = m_plugIn->table().Sync(m_context, m_session, false);
    return true;
}

} // namespace velmora::pde
