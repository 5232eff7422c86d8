// The print dialog: queue, file, copies and pages, the panels of the extensions the queue's PPD
// names (and a page of the PPD's other options); Print asks every panel, then submits the job.
#pragma once

#include "QueuePPD.h"

#include "pde/PDEPlugIn.h"
#include "pde/PlugInLoader.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QWidget;

namespace velmora::pdehost {

class FeaturesPage;

// What a bundle of another extension form gave the dialog: its panels (each an adapter that
// answers the panel interface), what must stay alive while they do, and its help book.
struct LoadedPanels {
    pde::PDEPanelList panels;
    std::shared_ptr<void> keepAlive; // released after the panels
    std::string helpBook;
};
// Loads a bundle of one form; nothing when the bundle is not of that form, an empty list (with
// the reason in `error`) when it is but could not be loaded.
using PlugInForm = std::function<std::optional<LoadedPanels>(const std::filesystem::path& bundle,
                                                             pde::PDEPluginCallback& host, std::string* error)>;

class PrintDialog {
public:
    struct Options {
        std::string queue;                  // empty: the default queue, else the first
        std::filesystem::path file;         // the document to print
        std::string title;                  // empty: the file's name
        std::filesystem::path plugInFolder; // empty: <root>/Printers/PDEs
        std::vector<PlugInForm> forms;      // tried on each bundle, in order, before the panel form
    };
    // How a submission is made; tests record instead of sending.
    using Submitter = std::function<int(const std::string& queue, const std::filesystem::path& file,
                                        const std::string& title, const pde::PrintSettings& settings,
                                        std::string* error)>;

    explicit PrintDialog(Options options);
    ~PrintDialog();
    PrintDialog(const PrintDialog&) = delete;
    PrintDialog& operator=(const PrintDialog&) = delete;

    QDialog* window() const { return m_window; }
    void setSubmitter(Submitter submitter) { m_submitter = std::move(submitter); }

    // Switches to the queue's session: its PPD, printer, settings and panels.
    bool selectQueue(const std::string& queue);
    const std::string& queue() const { return m_queueName; }
    // The panel names in the chooser, in order.
    std::vector<std::string> panelNames() const;
    // Shows the named page when the page in front agrees to be left.
    bool selectPanel(const std::string& name);
    std::string currentPanelName() const;

    // The buttons. Print answers the job id (0: not printed, the dialog stays open).
    int print();
    bool preview();
    void cancel();
    void help();

    pde::PrintSettings* settings();
    pde::PrintSession* session();
    // The job sent by the last successful Print, else 0.
    int lastJob() const { return m_lastJob; }

    class Callback;

private:
    struct Panel;
    struct Session;

    void buildWindow();
    void fillQueues();
    void closeSession();
    void showPanelAt(int index);
    void arrangePanelControls();
    bool askPanels(pde::PMDestinationType destination);
    void readCopiesAndPages();
    bool willChangePPDOptionKeyValue(const std::string& key, const std::string& choice);

    Options m_options;
    Submitter m_submitter;
    QPointer<QDialog> m_window;
    QComboBox* m_queues = nullptr;
    QLabel* m_queueStatus = nullptr;
    QSpinBox* m_copies = nullptr;
    QRadioButton* m_allPages = nullptr;
    QSpinBox* m_fromPage = nullptr;
    QSpinBox* m_toPage = nullptr;
    QComboBox* m_chooser = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_helpButton = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_printButton = nullptr;
    std::unique_ptr<Callback> m_callback;
    std::unique_ptr<Session> m_session;
    std::string m_queueName;
    int m_current = -1;
    int m_lastJob = 0;
    bool m_busy = false;
};

} // namespace velmora::pdehost
