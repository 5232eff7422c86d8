// The print dialog's window, its queue sessions, the host callback and the Print flow.
#include "PrintDialog.h"

#include "JobSubmission.h"
#include "Preview.h"

#include "pde/HelpBook.h"
#include "printing/PrintQueues.h"
#include "ui/Alert.h"


#include <cups/ppd.h>

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <set>

namespace velmora::pdehost {

// The PPD's options that no panel shows, one pop-up each.
class FeaturesPage {
public:
    // Makes the pop-ups for what the panels left over, so `shownByPanels` must be complete by now;
    // selectQueue therefore builds this page last. A null ppd gives a page with only the label
    // below. The ppd is read here and not kept, while `changed` is copied into every connection.
    FeaturesPage(ppd_file_t* ppd, const std::set<std::string>& shownByPanels,
                 std::function<void(const std::string&, const std::string&)> changed)
        : m_widget(new QScrollArea) {
        auto* inner = new QWidget;
        auto* form = new QFormLayout(inner);
        for (int g = 0; ppd && g < ppd->num_groups; ++g) {
            ppd_group_t* group = &ppd->groups[g];
            for (int o = 0; o < group->num_options; ++o) {
                ppd_option_t* option = &group->options[o];
                const std::string key = option->keyword;
                // PageRegion follows PageSize; the panels' own keys stay theirs.
                if (key == "PageRegion" || shownByPanels.count(key) || option->num_choices == 0)
                    continue;
                auto* popUp = new QComboBox;
                popUp->setObjectName(QString::fromStdString(key));
                // Each item shows the PPD's text and carries the choice's keyword as data.
                // Look-ups go by the keyword, as texts may be translated or repeated.
                for (int c = 0; c < option->num_choices; ++c)
                    popUp->addItem(QString::fromUtf8(option->choices[c].text), QString::fromUtf8(option->choices[c].choice));
                if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option->keyword))
                    popUp->setCurrentIndex(popUp->findData(QString::fromUtf8(marked->choice)));
                // activated comes from the user's pick and not from setCurrentIndex. So
                // optionChanged can move a pop-up without calling `changed` again and going round
                // in a circle.
                QObject::connect(popUp, &QComboBox::activated, popUp, [popUp, key, changed](int index) {
                    changed(key, popUp->itemData(index).toString().toStdString());
                });
                form->addRow(QString::fromUtf8(option->text) + ":", popUp);
                m_popUps.emplace_back(key, popUp);
            }
        }
        if (m_popUps.empty())
            form->addRow(new QLabel(QObject::tr("This printer has no further options.")));
        m_widget->setWidget(inner);
        m_widget->setWidgetResizable(true);
        m_widget->setFrameShape(QFrame::NoFrame);
    }

    // The page does not delete this widget: it joins the dialog's stack, which owns it from then
    // on.
    QWidget* widget() const { return m_widget; }

    // Brings the pop-up in line with a change made elsewhere, or by the pop-up itself. A key
    // without a pop-up or a choice it does not offer changes nothing.
    void optionChanged(const std::string& key, const std::string& choice) {
        for (auto& [k, popUp] : m_popUps)
            if (k == key) {
                const int index = popUp->findData(QString::fromStdString(choice));
                if (index >= 0)
                    popUp->setCurrentIndex(index);
            }
    }

private:
    QScrollArea* m_widget;
    std::vector<std::pair<std::string, QComboBox*>> m_popUps;
};

// One entry of the panel chooser; its index in Session::panels is also its index in m_chooser.
// `view` is a QPointer and turns null when the widget is deleted elsewhere. Copying an entry
// copies the shared_ptr, so a copied list keeps its panels alive while they are being called.
struct PrintDialog::Panel {
    std::shared_ptr<pde::PDEPanel> panel; // null for the features page
    QPointer<QWidget> view;
    std::string name;
    std::string helpBook;                 // the plug-in's book, when it has one
};

// All that belongs to one queue, made by selectQueue and taken apart by closeSession. The
// PrintSession is given the address of `settings` and the PPD's file, so a Session stays where it
// was allocated and is handed on by pointer. The panels depend on code held by `plugIns` and
// `otherForms` and have to go before those.
struct PrintDialog::Session {
    std::unique_ptr<QueuePPD> ppd;
    std::shared_ptr<pde::Printer> printer;
    pde::PrintSettings settings;
    std::unique_ptr<pde::PrintSession> session;
    std::vector<std::unique_ptr<pde::LoadedPlugIn>> plugIns;
    std::vector<std::shared_ptr<void>> otherForms;
    std::vector<Panel> panels;
    std::unique_ptr<FeaturesPage> features;
};

// Answers the panels' questions from the dialog's present state. m_session is looked up at every
// call, so one object serves one queue after another; without a session the printer, settings,
// session and PPD are null.
class PrintDialog::Callback : public pde::PDEPluginCallback {
public:
    explicit Callback(PrintDialog& dialog) : m_dialog(dialog) {}
    pde::PMPrintSession printSession() override { return m_dialog.session(); }
    pde::PMPrintSettings printSettings() override { return m_dialog.settings(); }
    pde::PMPrinter PMPrinter() override {
        return m_dialog.m_session ? m_dialog.m_session->printer.get() : nullptr;
    }
    ppd_file_t* ppdFile() override {
        return m_dialog.m_session && m_dialog.m_session->ppd ? m_dialog.m_session->ppd->ppd() : nullptr;
    }
    bool willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) override {
        return m_dialog.willChangePPDOptionKeyValue(key, choice);
    }
    QWidget* dialogWindow() override { return m_dialog.m_window; }

private:
    PrintDialog& m_dialog;
};

// Fills in the folder and title the caller left empty. The window comes before the queues, because
// fillQueues already selects one and needs the chooser, the stack and m_callback for its panels.
PrintDialog::PrintDialog(Options options)
    : m_options(std::move(options)), m_submitter(submitJob), m_callback(std::make_unique<Callback>(*this)) {
    if (m_options.plugInFolder.empty())
        m_options.plugInFolder = pde::plugInFolder();
    if (m_options.title.empty())
        m_options.title = m_options.file.filename().string();
    buildWindow();
    fillQueues();
}

// The session goes first: closeSession takes the panels' views out of the window, which would
// otherwise delete them as its children.
PrintDialog::~PrintDialog() {
    closeSession();
    delete m_window;
}

// Creates the part of the window that stays the same for all queues; selectQueue later fills the
// chooser and the stack. The layouts make the widgets children of m_window, so deleting the window
// frees them. The object names are what a host script's steps look for, so renaming one breaks
// scripts that use it.
void PrintDialog::buildWindow() {
    m_window = new QDialog;
    m_window->setObjectName("PrintDialog");
    m_window->setWindowTitle(QObject::tr("Print"));
    auto* layout = new QVBoxLayout(m_window);

    auto* top = new QFormLayout;
    m_queues = new QComboBox;
    m_queues->setObjectName("printerPopUp");
    top->addRow(QObject::tr("Printer:"), m_queues);
    m_queueStatus = new QLabel;
    m_queueStatus->setObjectName("printerStatus");
    m_queueStatus->setWordWrap(true);
    top->addRow(QString(), m_queueStatus);
    auto* fileLabel = new QLabel(QString::fromStdString(m_options.file.filename().string()));
    fileLabel->setObjectName("documentName");
    fileLabel->setToolTip(QString::fromStdString(m_options.file.string()));
    top->addRow(QObject::tr("Document:"), fileLabel);
    m_copies = new QSpinBox;
    m_copies->setObjectName("copies");
    m_copies->setRange(1, 999);
    top->addRow(QObject::tr("Copies:"), m_copies);
    auto* pages = new QHBoxLayout;
    m_allPages = new QRadioButton(QObject::tr("All"));
    m_allPages->setObjectName("allPages");
    // Set before the page boxes get their connections, so the dialog opens with all pages chosen.
    m_allPages->setChecked(true);
    auto* range = new QRadioButton(QObject::tr("From:"));
    range->setObjectName("pageRange");
    m_fromPage = new QSpinBox;
    m_fromPage->setObjectName("fromPage");
    m_fromPage->setRange(1, 9999);
    m_toPage = new QSpinBox;
    m_toPage->setObjectName("toPage");
    m_toPage->setRange(1, 9999);
    pages->addWidget(m_allPages);
    pages->addWidget(range);
    pages->addWidget(m_fromPage);
    pages->addWidget(new QLabel(QObject::tr("to:")));
    pages->addWidget(m_toPage);
    pages->addStretch();
    top->addRow(QObject::tr("Pages:"), pages);
    // A typed page makes the range the choice, as the user means it.
    QObject::connect(m_fromPage, &QSpinBox::valueChanged, range, [range] { range->setChecked(true); });
    QObject::connect(m_toPage, &QSpinBox::valueChanged, range, [range] { range->setChecked(true); });
    layout->addLayout(top);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    layout->addWidget(separator);
    m_chooser = new QComboBox;
    m_chooser->setObjectName("panelPopUp");
    layout->addWidget(m_chooser, 0, Qt::AlignHCenter);
    m_stack = new QStackedWidget;
    m_stack->setObjectName("panelArea");
    m_stack->setMinimumSize(460, 260);
    layout->addWidget(m_stack, 1);

    auto* buttons = new QHBoxLayout;
    auto* helpButton = m_helpButton = new QPushButton(QObject::tr("?"));
    helpButton->setObjectName("helpButton");
    helpButton->setToolTip(QObject::tr("Help"));
    helpButton->setAutoDefault(false);
    auto* previewButton = m_previewButton = new QPushButton(QObject::tr("Preview"));
    previewButton->setObjectName("previewButton");
    previewButton->setAutoDefault(false);
    auto* cancelButton = m_cancelButton = new QPushButton(QObject::tr("Cancel"));
    cancelButton->setObjectName("cancelButton");
    cancelButton->setAutoDefault(false);
    m_printButton = new QPushButton(QObject::tr("Print"));
    m_printButton->setObjectName("printButton");
    m_printButton->setDefault(true);
    buttons->addWidget(helpButton);
    buttons->addWidget(previewButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(m_printButton);
    layout->addLayout(buttons);

    QObject::connect(helpButton, &QPushButton::clicked, m_window, [this] { help(); });
    QObject::connect(previewButton, &QPushButton::clicked, m_window, [this] { preview(); });
    QObject::connect(cancelButton, &QPushButton::clicked, m_window, [this] { cancel(); });
    QObject::connect(m_printButton, &QPushButton::clicked, m_window, [this] { print(); });
    // Both pop-ups listen to activated, not to a change of index: selectQueue, closeSession and
    // showPanelAt fill, clear and move them from code, and that must not start another switch.
    QObject::connect(m_chooser, &QComboBox::activated, m_window, [this](int index) { showPanelAt(index); });
    QObject::connect(m_queues, &QComboBox::activated, m_window, [this](int index) {
        selectQueue(m_queues->itemData(index).toString().toStdString());
    });
}

// The queue is chosen in this order: the one named in the options, the default one, the first in
// the list. A name from the options is tried even when the list lacks it; selectQueue then finds
// out whether the printer can be opened.
void PrintDialog::fillQueues() {
    std::string error;
    const std::vector<PrintQueue> queues = listPrintQueues(&error);
    std::string chosen = m_options.queue;
    for (const PrintQueue& q : queues) {
        m_queues->addItem(QString::fromStdString(q.displayName), QString::fromStdString(q.name));
        if (chosen.empty() && q.isDefault)
            chosen = q.name;
    }
    if (chosen.empty() && !queues.empty())
        chosen = queues.front().name;
    // No session is made in this case, so print() and preview() return at once and the panel area
    // stays empty. An error from the listing is shown in place of the plain message.
    if (chosen.empty()) {
        m_queueStatus->setText(error.empty() ? QObject::tr("No printer is set up.") : QString::fromStdString(error));
        m_printButton->setEnabled(false);
        return;
    }
    selectQueue(chosen);
}

// Replaces the whole session, also when the same queue is chosen again: close the old one, open
// the printer, read its PPD, load the panels, add the features page, then fill the chooser. False
// means that the printer could not be opened; there is no session then, and Print is disabled
// until a later choice succeeds.
bool PrintDialog::selectQueue(const std::string& queue) {
    closeSession();
    m_queueName = queue;
    const int index = m_queues->findData(QString::fromStdString(queue));
    if (index >= 0)
        m_queues->setCurrentIndex(index);
    auto session = std::make_unique<Session>();
    std::string error;
    session->printer = pde::Printer::withQueue(queue, &error);
    if (!session->printer) {
        m_queueStatus->setText(QString::fromStdString(error));
        m_printButton->setEnabled(false);
        return false;
    }
    session->ppd = QueuePPD::forQueue(queue, &error);
    // Not fatal. Without a PPD no extensions are looked for and the features page has no pop-ups,
    // but the queue can still print.
    if (!session->ppd)
        std::fprintf(stderr, "pdehost: %s\n", error.c_str());
    session->session = std::make_unique<pde::PrintSession>(
        session->printer, session->ppd ? session->ppd->ppd() : nullptr, &session->settings);
    // Must be in place before any plug-in is loaded, because the callback takes the printer,
    // settings and PPD from m_session and a panel may ask for them while it is being made.
    m_session = std::move(session);
    m_printButton->setEnabled(true);
    m_queueStatus->setText(QString::fromStdString(m_session->printer->makeAndModel()));

    // The extensions the PPD names, each asked for its printer-module panels.
    std::set<std::string> shownByPanels;
    const auto bundles = m_session->ppd ? pde::plugInsForPPD(m_session->ppd->ppd(), m_options.plugInFolder)
                                        : std::vector<std::filesystem::path>{};
    // Adds one plug-in's panels to the session, passing over a null list, null panels and panels
    // without a view. The keys of a panel that is kept go into `shownByPanels`, so the features
    // page leaves them out. Its values are restored before it can be shown, and a failure there
    // does not drop the panel.
    auto addPanels = [&](const pde::PDEPanelList* panels, const std::string& book) {
        if (!panels)
            return;
        for (const auto& panel : *panels) {
            if (!panel)
                continue;
            Panel entry{panel, panel->panelView(), panel->panelName(), book};
            if (!entry.view)
                continue;
            for (const std::string& key : panel->supportedPPDOptionKeys())
                shownByPanels.insert(key);
            std::string ignored;
            panel->restoreValuesAndReturnError(&ignored);
            m_session->panels.push_back(std::move(entry));
        }
    };
    for (const auto& bundle : bundles) {
        bool taken = false;
        // The first form that answers a value has the bundle, even if it brought no panels. Only
        // when every form answers nothing is the bundle loaded as an ordinary plug-in below.
        for (const PlugInForm& form : m_options.forms) {
            // Text left by an earlier bundle or form would otherwise be printed as this one's
            // error.
            error.clear();
            std::optional<LoadedPanels> other = form(bundle, *m_callback, &error);
            if (!other)
                continue;
            taken = true;
            if (!error.empty())
                std::fprintf(stderr, "pdehost: %s\n", error.c_str());
            // Holds what the panels need to keep working until closeSession has let go of the
            // panels themselves.
            m_session->otherForms.push_back(other->keepAlive);
            addPanels(&other->panels, other->helpBook);
            break;
        }
        if (taken)
            continue;
        auto loaded = pde::LoadedPlugIn::load(bundle, &error);
        if (!loaded) {
            std::fprintf(stderr, "pdehost: %s\n", error.c_str());
            continue;
        }
        std::string book;
        // The name is kept only when the book could be registered; with an empty name help() opens
        // nothing for these panels.
        if (const PlistValue* name = loaded->bundle().objectForInfoDictionaryKey(pde::kHelpBookNameKey);
            name && name->string() && pde::AHRegisterHelpBook(loaded->bundle().bundlePath()) == pde::noErr)
            book = *name->string();
        addPanels(loaded->plugIn().PDEPanelsForType(pde::kPrinterModulePanelType, m_callback.get()), book);
        // Moved into the session only now, because `loaded` is still needed for the call above.
        m_session->plugIns.push_back(std::move(loaded));
    }
    m_session->features = std::make_unique<FeaturesPage>(
        m_session->ppd ? m_session->ppd->ppd() : nullptr, shownByPanels,
        [this](const std::string& key, const std::string& choice) { willChangePPDOptionKeyValue(key, choice); });
    // Added for every queue, so the list is not empty and showPanelAt(0) below has something to
    // show.
    m_session->panels.push_back(Panel{nullptr, m_session->features->widget(), QObject::tr("Printer Features").toStdString(), {}});

    m_chooser->clear();
    // The stack and the chooser are filled in the order of the list, which keeps the chooser's
    // index valid for Session::panels. addWidget also makes the stack the parent of each view.
    for (const Panel& panel : m_session->panels) {
        m_stack->addWidget(panel.view);
        m_chooser->addItem(QString::fromStdString(panel.name));
    }
    // If this were 0, showPanelAt(0) would take the first panel as already shown and skip its
    // willShow().
    m_current = -1;
    arrangePanelControls();
    showPanelAt(0);
    return true;
}

// Has to run after the views have joined the stack: only then are they children of m_window and
// part of its focus chain.
void PrintDialog::arrangePanelControls() {
    // Print stays the default button whatever has the focus: no other push button of the
    // window (the panels' own included) takes Return over when it is focused.
    for (QPushButton* button : m_window->findChildren<QPushButton*>())
        if (button != m_printButton && button->window() == m_window.data())
            button->setAutoDefault(false);

    // Tab follows the screen: the panels' controls (in each panel's own order) come between
    // the panel chooser and the dialog's buttons, not after them as the views joined last.
    auto insideCompound = [](QWidget* w, QWidget* view) {
        // Finds controls that are part of a spin box or pop-up, such as its inner text field. They
        // are left out so that Tab stops at the whole control once.
        for (QWidget* p = w->parentWidget(); p && p != view; p = p->parentWidget())
            if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p))
                return true;
        return false;
    };
    std::vector<QWidget*> chain = {m_chooser};
    if (m_session)
        for (const Panel& panel : m_session->panels) {
            QWidget* view = panel.view;
            if (!view)
                continue;
            // The focus chain is a ring, so the walk is over when it comes back to the view. It
            // passes the rest of the window on its way, hence the isAncestorOf check.
            for (QWidget* w = view->nextInFocusChain(); w && w != view; w = w->nextInFocusChain())
                if (view->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !insideCompound(w, view))
                    chain.push_back(w);
        }
    for (QWidget* button : {m_helpButton, m_previewButton, m_cancelButton, m_printButton})
        chain.push_back(button);
    // Links neighbours: chooser, A, B gives chooser to A, then A to B. This waits until the list
    // is complete because setTabOrder changes the very chain the walk above follows.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        QWidget::setTabOrder(chain[i], chain[i + 1]);
}

// Does nothing without a session, so the destructor and selectQueue can call it at any time. The
// steps below depend on their order.
void PrintDialog::closeSession() {
    if (!m_session)
        return;
    // The views go back to their panels before the panels (and then their code) go.
    for (Panel& panel : m_session->panels)
        if (panel.view && panel.panel) {
            // removeWidget leaves the stack as the view's parent, so setParent(nullptr) is needed
            // too; otherwise the view would be deleted with the window although it belongs to its
            // panel. The features page has no panel and stays in the stack.
            m_stack->removeWidget(panel.view);
            panel.view->hide();
            panel.view->setParent(nullptr);
        }
    m_session->panels.clear();
    m_session->plugIns.clear();
    m_session->otherForms.clear();
    m_session->features.reset(); // its widget is the stack's child and goes with the next clear
    // Deletes what is left, such as the features page. A deleted widget leaves the stack by
    // itself, so the count falls each time and the loop ends.
    while (m_stack->count())
        delete m_stack->widget(0);
    m_session.reset();
    m_current = -1;
    if (m_chooser)
        m_chooser->clear();
}

std::vector<std::string> PrintDialog::panelNames() const {
    std::vector<std::string> names;
    if (m_session)
        for (const Panel& panel : m_session->panels)
            names.push_back(panel.name);
    return names;
}

// Empty when there is no session or no panel has been shown yet.
std::string PrintDialog::currentPanelName() const {
    if (!m_session || m_current < 0 || m_current >= int(m_session->panels.size()))
        return {};
    return m_session->panels[size_t(m_current)].name;
}

// The first panel of that name counts. The answer tells whether it is on show at the end: the
// panel being left can refuse, and then m_current has not moved. Naming the current panel gives
// true.
bool PrintDialog::selectPanel(const std::string& name) {
    if (!m_session)
        return false;
    for (size_t i = 0; i < m_session->panels.size(); ++i)
        if (m_session->panels[i].name == name) {
            showPanelAt(int(i));
            return m_current == int(i);
        }
    return false;
}

// Switches from m_current to `index`. An index out of range, or that of the current panel, changes
// no panel and only sets the chooser back to the one on show.
void PrintDialog::showPanelAt(int index) {
    if (!m_session || index < 0 || index >= int(m_session->panels.size()) || index == m_current) {
        if (m_chooser && m_current >= 0)
            m_chooser->setCurrentIndex(m_current);
        return;
    }
    if (m_current >= 0) {
        Panel& leaving = m_session->panels[size_t(m_current)];
        if (leaving.panel && !leaving.panel->shouldHide()) {
            // The user's pick has already changed the pop-up, so a refusal has to put it back.
            m_chooser->setCurrentIndex(m_current);
            return;
        }
    }
    Panel& showing = m_session->panels[size_t(index)];
    // Called while the former panel is still on show, so the panel can prepare its view before it
    // appears.
    if (showing.panel)
        showing.panel->willShow();
    m_current = index;
    m_stack->setCurrentWidget(showing.view);
    m_chooser->setCurrentIndex(index);
}

// The common path for changes, whether a panel makes them through the callback or the user in the
// features page. The PPD is marked and the job option stored before anyone is told, so a panel
// that reads either one while being told finds the new choice. False only when there is no
// session.
bool PrintDialog::willChangePPDOptionKeyValue(const std::string& key, const std::string& choice) {
    if (!m_session)
        return false;
    // A key the PPD does not know is not marked but is still stored below, so an extension's own
    // options reach the job as well.
    if (ppd_file_t* ppd = m_session->ppd ? m_session->ppd->ppd() : nullptr)
        if (ppdFindOption(ppd, key.c_str()))
            ppdMarkOption(ppd, key.c_str(), choice.c_str());
    m_session->settings.jobOptions().set(key, choice);
    // Every panel hears of the change; the one that made it too, as the dialog tells all.
    const auto panels = m_session->panels;
    // Runs over the copy, as a panel may answer with a call that changes the session's list.
    for (const Panel& panel : panels)
        if (panel.panel)
            panel.panel->PPDOptionKeyValueDidChange(key, choice);
    // Looked up again because a panel could have had the session closed during the loop.
    if (m_session && m_session->features)
        m_session->features->optionChanged(key, choice);
    return true;
}

// Needs a session; the callers check for one. The two page boxes may be in either order: from 7 to
// 3 is stored as 3 to 7. All pages is stored as first page 1 with kPMPrintAllPages, for which
// jobOptionsOf adds no "page-ranges".
void PrintDialog::readCopiesAndPages() {
    pde::PrintSettings& s = m_session->settings;
    s.copies = std::uint32_t(m_copies->value());
    if (m_allPages->isChecked()) {
        s.firstPage = 1;
        s.lastPage = pde::kPMPrintAllPages;
    } else {
        s.firstPage = std::uint32_t(std::min(m_fromPage->value(), m_toPage->value()));
        s.lastPage = std::uint32_t(std::max(m_fromPage->value(), m_toPage->value()));
    }
}

// Puts the dialog's own values and the destination into the settings, then goes over the panels
// twice. All of them save before the first is asked, so shouldPrint() can judge settings that are
// complete. What was saved stays in the settings when the answer is no.
bool PrintDialog::askPanels(pde::PMDestinationType destination) {
    readCopiesAndPages();
    m_session->settings.destinationType = destination;
    const auto panels = m_session->panels;
    for (const Panel& panel : panels) {
        if (!panel.panel)
            continue;
        std::string error;
        // The error is not looked at here; only shouldPrint() can hold the job back.
        panel.panel->saveValuesAndReturnError(&error);
    }
    // Every panel is asked, in order; the first that says no keeps the dialog open.
    for (const Panel& panel : panels)
        if (panel.panel && !panel.panel->shouldPrint())
            return false;
    return true;
}

// Answers the job's id, or 0 when there is no session, a run is under way, a panel refuses or the
// submission fails. m_busy stays set while panels and alerts are open, because their event loops
// could deliver a second click on Print or Preview.
int PrintDialog::print() {
    if (!m_session || m_busy)
        return 0;
    m_busy = true;
    int job = 0;
    if (askPanels(pde::kPMDestinationPrinter)) {
        std::string error;
        job = m_submitter(m_queueName, m_options.file, m_options.title, m_session->settings, &error);
        if (job > 0) {
            m_lastJob = job;
            std::printf("pdehost: job %d sent to %s\n", job, m_queueName.c_str());
            // stdout may be a pipe, where the line would otherwise sit in the buffer until later.
            std::fflush(stdout);
            m_window->accept();
        } else {
            // The window is not accepted here, so after the alert the user can change something
            // and print again.
            ui::runAlert({QObject::tr("The document could not be printed.").toStdString(), error, {}, ui::AlertStyle::Warning},
                         m_window);
        }
    }
    m_busy = false;
    return job;
}

// Shares m_busy with print(), so neither can start inside the other. True, and the window closed,
// only when the viewer could be started; a refusal or a failure leaves the dialog open.
bool PrintDialog::preview() {
    if (!m_session || m_busy)
        return false;
    m_busy = true;
    bool shown = false;
    if (askPanels(pde::kPMDestinationPreview)) {
        // The job as a PDF for the desktop's viewer; when that fails the dialog stays, with
        // the user's settings, and says why.
        std::string error;
        // Works with the settings that askPanels has just completed, and blocks until the PDF is
        // there or has failed.
        const auto pdf = renderPreviewPDF(m_options.file, m_options.title, m_session->settings, &error);
        if (!pdf) {
            ui::runAlert({QObject::tr("The preview could not be made.").toStdString(), error, {}, ui::AlertStyle::Warning},
                         m_window);
        } else if (!openWithDesktopViewer(*pdf, &error)) {
            // The PDF is not removed when no viewer opens it, so the message gives its path.
            ui::runAlert({QObject::tr("No application could show the preview.").toStdString(),
                          error + "\n" + QObject::tr("The preview was saved as %1.").arg(QString::fromStdString(pdf->string())).toStdString(),
                          {}, ui::AlertStyle::Warning},
                         m_window);
        } else {
            shown = true;
        }
    }
    m_busy = false;
    if (shown)
        m_window->accept();
    return shown;
}

void PrintDialog::cancel() {
    // m_window turns null if the window has been deleted elsewhere.
    if (m_window)
        m_window->reject();
}

// The panel on show is asked first, and false from shouldShowHelp() means that no book is opened.
// The features page has neither a panel nor a book, so the button does nothing there.
void PrintDialog::help() {
    if (!m_session || m_current < 0)
        return;
    const Panel& panel = m_session->panels[size_t(m_current)];
    if (panel.panel && !panel.panel->shouldShowHelp())
        return;
    if (!panel.helpBook.empty())
        pde::AHGotoPage(panel.helpBook, {}, {});
}

// Null without a session. The pointers from this method and the next hold only until the session
// is closed, which every selectQueue() does, so ask again instead of keeping them.
pde::PrintSettings* PrintDialog::settings() { return m_session ? &m_session->settings : nullptr; }
pde::PrintSession* PrintDialog::session() { return m_session ? m_session->session.get() : nullptr; }

} // namespace velmora::pdehost
