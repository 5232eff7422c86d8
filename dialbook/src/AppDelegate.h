// Start-up: the device chooser over the supported print queues, the test open, the main window.
#pragma once

#include "ui/TableView.h"
#include "ui/WindowController.h"

#include <QMetaObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialbook {

class AppContext;
class MainWindowController;

// YES when the make-and-model name begins with a "SupportedModules" prefix of the bundle.
bool isSupportFax(const std::string& makeAndModel);

class PrinterSelectorController : public ui::WindowController,
                                  public ui::TableDataSource,
                                  public ui::TableViewDelegate {
public:
    using Row = std::map<std::string, std::string>; // "Model Name", "Printer Name", "Connected To"

    explicit PrinterSelectorController(AppContext& context);
    ~PrinterSelectorController() override;

    // 0 close, 1 a queue was chosen, 2 work offline.
    int selectPrinter(bool takeSingleQueue);
    const std::string& selectedPrinterLocation() const { return m_selectedPrinterLocation; }
    const std::string& selectedPrinterName() const { return m_selectedPrinterName; }
    const std::string& selectedPrinterModule() const { return m_selectedPrinterModule; }

    void makeList();
    bool isSupportedFax(const std::string& makeAndModel) const { return isSupportFax(makeAndModel); }
    const std::vector<Row>& printerInfoArray() const { return m_printerInfoArray; }
    ui::TableView* tableView() const { return m_tableView.get(); }
    void refreshUI();

    void closeBtnClick();
    void offlineBtnClick();

    int numberOfRowsInTableView(const ui::TableView&) const override;
    QString objectValue(const ui::TableView&, const std::string& column, int row) const override;
    bool tableViewMouseDown(ui::TableView&) override;
    bool tableViewKeyDown(ui::TableView&, int key) override;

protected:
    void windowDidLoad() override;

private:
    void chooseSelected();

    AppContext& m_context;
    std::unique_ptr<ui::TableView> m_tableView;
    std::vector<Row> m_printerInfoArray;
    std::string m_selectedPrinterLocation, m_selectedPrinterName, m_selectedPrinterModule;
    int m_response = 0;
    bool m_isFirstTimeToShowSelector = false;
};

class AppDelegate {
public:
    explicit AppDelegate(AppContext& context);
    ~AppDelegate();

    // Runs the start-up loop; false asks the application to end.
    bool applicationDidFinishLaunching();
    bool connectToPrinter();
    // Terminate now (true) or not: the main window's close question.
    bool applicationShouldTerminate();
    // Quit (the menu, its key and the session's end all come here): asks first, then closes
    // the main window, which ends the application.
    void terminate();
    void applicationWillTerminate();

    MainWindowController* mainWindowController() const { return m_mainWindowController.get(); }
    // Called with the main window once it is made, before it first shows.
    std::function<void(MainWindowController&)> mainWindowCreated;

private:
    AppContext& m_context;
    std::unique_ptr<MainWindowController> m_mainWindowController;
    std::unique_ptr<PrinterSelectorController> m_priterSelectorController;
    QMetaObject::Connection m_commitDataConnection;
};

} // namespace velmora::dialbook
