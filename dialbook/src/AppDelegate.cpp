// Start-up and device choice.
#include "AppDelegate.h"

#include "Alerts.h"
#include "AppContext.h"
#include "MainWindowController.h"
#include "foundation/SafeLog.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QSessionManager>
#include <QMetaObject>
#include <QTableView>
#include <QTimer>

#include <syslog.h>

namespace velmora::dialbook {

// Reads the shared context, so the answer depends on the context installed with setShared. Without
// a bundle or a "SupportedModules" array no model is supported.
bool isSupportFax(const std::string& makeAndModel) {
    const AppContext& context = AppContext::shared();
    if (!context.hasBundle())
        return false;
    const PlistValue* modules = context.bundle().objectForInfoDictionaryKey("SupportedModules");
    if (!modules || !modules->array())
        return false;
    // Array elements that are not strings are skipped. The comparison is case-sensitive and from
    // the start of the name: the prefix "ABC 1" accepts "ABC 100" but not "New ABC 100".
    for (const PlistValue& prefix : *modules->array())
        if (const std::string* text = prefix.string(); text && makeAndModel.starts_with(*text))
            return true;
    return false;
}

PrinterSelectorController::PrinterSelectorController(AppContext& context)
    : WindowController(context.resourcesPath(), "PrinterSelector"), m_context(context) {}

// The table view holds this controller as data source and delegate. Members are destroyed in
// reverse order, so without this reset the row array would go before the view that reads it.
PrinterSelectorController::~PrinterSelectorController() { m_tableView.reset(); }

// Rebuilds the rows from nothing at each call, so calling it again leaves no duplicates. Without a
// queue source the list is empty.
void PrinterSelectorController::makeList() {
    m_printerInfoArray.clear();
    if (!m_context.queueSource)
        return;
    for (const PrintQueue& queue : m_context.queueSource()) {
        if (queue.makeAndModel.empty() || !isSupportedFax(queue.makeAndModel))
            continue;
        // A row needs a name to show and a URI, since connectToPrinter opens the device with the
        // URI.
        if (queue.displayName.empty() || queue.deviceURI.empty())
            continue;
        // The keys must match the column identifiers set in windowDidLoad, as objectValue finds a
        // cell's text by its column's identifier.
        m_printerInfoArray.push_back(
            {{"Model Name", queue.makeAndModel}, {"Printer Name", queue.displayName}, {"Connected To", queue.deviceURI}});
    }
}

void PrinterSelectorController::windowDidLoad() {
    auto* view = outlet<QTableView>("tableView");
    if (view) {
        // The controller is both data source and delegate: the view asks it for rows and hands it
        // mouse and key events.
        m_tableView = std::make_unique<ui::TableView>(view, this, this);
        m_tableView->setAllowsMultipleSelection(false);
        // The layout's header titles other than "Model Name" stand as the layout gives them.
        m_tableView->setColumns({ui::TableColumn{"Model Name", m_context.text("Model Name"), 200, Qt::AlignLeft, {}, true},
                                 ui::TableColumn{"Printer Name", m_context.text("Printer Name"), 160, Qt::AlignLeft, {}, true},
                                 ui::TableColumn{"Connected To", m_context.text("Connected To"), 220, Qt::AlignLeft, {}, true}});
        view->horizontalHeader()->setStretchLastSection(true);
        // The rows must be loaded before the first one can be selected. With that selection the
        // user can confirm at once.
        m_tableView->reloadData();
        if (m_tableView->numberOfRows() > 0)
            m_tableView->selectRows({0});
    }
    connectCancelAction("closeButton", [this] { closeBtnClick(); });
    connectAction("offlineButton", [this] { offlineBtnClick(); });
    // Queued, so the reload runs from the event loop after loading has finished. With this
    // controller as the receiver, Qt drops the call if the controller is destroyed first.
    QMetaObject::invokeMethod(this, [this] { refreshUI(); }, Qt::QueuedConnection);
}

void PrinterSelectorController::refreshUI() {
    if (m_tableView)
        m_tableView->reloadData();
}

// Fills the list, then either answers at once or runs the chooser modally. The result is whatever
// the button and table handlers leave in m_response.
int PrinterSelectorController::selectPrinter(bool takeSingleQueue) {
    makeList();
    // With exactly one supported queue and permission to take it, the choice is made without
    // showing a window. With none or several the user decides.
    if (takeSingleQueue && m_printerInfoArray.size() == 1) {
        m_selectedPrinterLocation = m_printerInfoArray[0]["Connected To"];
        m_selectedPrinterName = m_printerInfoArray[0]["Printer Name"];
        m_selectedPrinterModule = m_printerInfoArray[0]["Model Name"];
        return 1;
    }
    m_isFirstTimeToShowSelector = takeSingleQueue;
    // A window that cannot be had answers like Close, which ends the start-up.
    if (!window())
        return 0;
    // Reset before the session, so that one ending without a handler having run counts as Close.
    m_response = 0;
    beginModalSession();
    // The body is empty because the work happens inside the call, which is repeated until it
    // reports the end of the session.
    while (runModalSession()) {
    }
    endModalSession();
    return m_response;
}

void PrinterSelectorController::chooseSelected() {
    if (!m_tableView)
        return;
    auto rows = m_tableView->selectedRows();
    // Without a valid selection nothing is stored and the session goes on, so the chooser stays
    // open.
    if (rows.empty() || rows.front() >= static_cast<int>(m_printerInfoArray.size()))
        return;
    const Row& row = m_printerInfoArray[static_cast<size_t>(rows.front())];
    m_selectedPrinterLocation = row.at("Connected To");
    m_selectedPrinterName = row.at("Printer Name");
    // selectPrinter returns m_response, not the code given to stopModal, so the two must be kept
    // equal in each handler.
    m_response = 1;
    stopModal(1);
}

void PrinterSelectorController::closeBtnClick() {
    m_response = 0;
    stopModal(0);
}

void PrinterSelectorController::offlineBtnClick() {
    // 2 tells connectToPrinter to open the main window without a device.
    m_response = 2;
    stopModal(2);
}

int PrinterSelectorController::numberOfRowsInTableView(const ui::TableView&) const {
    return static_cast<int>(m_printerInfoArray.size());
}

QString PrinterSelectorController::objectValue(const ui::TableView&, const std::string& column, int row) const {
    // A row outside the current list or an unknown column gives an empty text instead of an access
    // past the end.
    if (row < 0 || row >= static_cast<int>(m_printerInfoArray.size()))
        return {};
    const Row& r = m_printerInfoArray[static_cast<size_t>(row)];
    auto it = r.find(column);
    return it == r.end() ? QString() : QString::fromStdString(it->second);
}

bool PrinterSelectorController::tableViewMouseDown(ui::TableView&) {
    chooseSelected();
    return true;
}

bool PrinterSelectorController::tableViewKeyDown(ui::TableView&, int) {
    chooseSelected();
    return true;
}

AppDelegate::AppDelegate(AppContext& context) : m_context(context) {
    // The session ending asks about unsaved changes as Quit does; a No keeps the session.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_commitDataConnection = QObject::connect(app, &QGuiApplication::commitDataRequest, app,
                                                  [this](QSessionManager& session) {
                                                      // The order matters: the question about unsaved
                                                      // changes is asked only if the session manager
                                                      // allows interaction. Otherwise the handler returns
                                                      // without asking or cancelling.
                                                      if (session.allowsInteraction() && !applicationShouldTerminate())
                                                          session.cancel();
                                                  });
}

// The connection's context object is the application, not this delegate, so Qt would not end it
// here by itself. Left in place, the lambda would use a destroyed delegate.
AppDelegate::~AppDelegate() { QObject::disconnect(m_commitDataConnection); }

bool AppDelegate::applicationDidFinishLaunching() { return connectToPrinter(); }

// Repeats choice and test open until a device answers, the user goes offline or the user closes
// the chooser. Only the last returns false.
bool AppDelegate::connectToPrinter() {
    bool takeSingleQueue = true;
    while (true) {
        // Each round makes a new chooser, so the queues are listed afresh after a failed attempt.
        m_priterSelectorController = std::make_unique<PrinterSelectorController>(m_context);
        int answer = m_priterSelectorController->selectPrinter(takeSingleQueue);
        if (answer == 0) {
            m_priterSelectorController.reset();
            return false;
        }
        if (answer == 2) {
            systemLog(LOG_INFO, "Offline!");
            m_priterSelectorController.reset();
            // The empty URI and name stand for "no device"; the window is otherwise made as for a
            // chosen one.
            m_mainWindowController = std::make_unique<MainWindowController>(m_context, "MainWindow", "", "");
            // The handler and the mainWindowCreated hook come before showWindow, so both are in
            // place when the window first appears.
            m_mainWindowController->terminateHandler = [this] { terminate(); };
            if (mainWindowCreated)
                mainWindowCreated(*m_mainWindowController);
            m_mainWindowController->showWindow();
            return true;
        }
        // Copies, because the chooser that owns these strings is destroyed two lines below.
        std::string uri = m_priterSelectorController->selectedPrinterLocation();
        std::string name = m_priterSelectorController->selectedPrinterName();
        m_priterSelectorController.reset();
        if (!uri.empty()) {
            auto link = m_context.makePrinter();
            // A trial open: the main window is made only for a device that can be reached.
            if (link->openPrinter(uri)) {
                // Releasing the test link logs out and closes it; the window opens its own.
                link.reset();
                m_mainWindowController = std::make_unique<MainWindowController>(m_context, "MainWindow", uri, name);
                m_mainWindowController->terminateHandler = [this] { terminate(); };
                if (mainWindowCreated)
                    mainWindowCreated(*m_mainWindowController);
                m_mainWindowController->showWindow();
                return true;
            }
        }
        // Reached when the URI is empty or the open failed.
        showDeviceDisconnectErrMsg();
        // Without this, a single unreachable queue would be taken again without a window, and the
        // alert would return endlessly with no chance to choose offline or close.
        takeSingleQueue = false;
    }
}

void AppDelegate::terminate() {
    if (!applicationShouldTerminate())
        return;
    // Closing the window is the normal way out. Without one, nothing would end the event loop, so
    // it is told to quit directly.
    if (m_mainWindowController && m_mainWindowController->window())
        m_mainWindowController->window()->close();
    else
        QCoreApplication::quit();
}

bool AppDelegate::applicationShouldTerminate() {
    // Without a main window there is nothing to save, so the answer is yes.
    return !m_mainWindowController || m_mainWindowController->windowShouldClose();
}

// Destroys the main window controller here, while the context it refers to is still needed, and
// not only with the delegate.
void AppDelegate::applicationWillTerminate() { m_mainWindowController.reset(); }

} // namespace velmora::dialbook
