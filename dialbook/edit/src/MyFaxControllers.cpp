// The PC-fax book chooser and the new-name prompt.
#include "edit/MyFaxControllers.h"

#include "edit/EditCommon.h"
#include "foundation/Spawn.h"
#include "ui/Alert.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>

namespace velmora::dialbook::edit {

// Finds the user's documents folder and runs two dialogs over it: one lists the .dma files below
// it and reports the selected one, the other takes the name of a new one and refuses names that
// are taken or lead outside. Both deal in names relative to that folder, which fullPathName turns
// into full paths. Each run starts by clearing m_isCancel, and closing or cancelling sets it
// before endDialog reports the result.
std::filesystem::path documentsFolder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME gives the root, so the fallback at the end becomes "/Documents".
    std::filesystem::path homePath = home && *home ? home : "/";
    SpawnOptions options;
    options.captureStdout = true;
    options.captureStderr = true;
    // The chooser's constructor ends up here through windowDidLoad, so a stuck tool would hold up
    // the whole dialog without a limit.
    options.timeout = std::chrono::milliseconds(2000);
    SpawnResult result = runProgram({"xdg-user-dir", "DOCUMENTS"}, options);
    if (result.succeeded()) {
        std::string out = result.standardOutput;
        // The tool ends its answer with a newline, which would otherwise become part of the
        // folder's name.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
            out.pop_back();
        std::filesystem::path named(out);
        // Without a setting the tool names the home folder itself.
        if (named.is_absolute() && named.lexically_normal() != homePath.lexically_normal())
            return named;
    }
    return homePath / "Documents";
}

std::filesystem::path fullPathName(const std::string& name) { return documentsFolder() / name; }

// ---- open

OpenMyFaxController::OpenMyFaxController() : EditDialog("OpenMyFax") {
    window();
    // Without a window or its list no table is made; the call by hand still fills m_files.
    if (!m_table)
        windowDidLoad();
}

OpenMyFaxController::~OpenMyFaxController() = default;

void OpenMyFaxController::windowDidLoad() {
    // Keeps the constructor's second call from listing the files twice.
    if (!m_files.empty() || m_table)
        return;
    std::filesystem::path root = documentsFolder();
    std::error_code ec;
    // The walk's own order, not sorted; only an extension of exactly "dma" counts.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code: a failed type check skips one entry, while an error in ec ends
        // the whole walk and keeps the files found so far. Names are stored relative to the root,
        // so a file in a subfolder appears as "sub/a.dma".
        std::error_code typeError;
        if (it->is_regular_file(typeError) && it->path().extension() == ".dma")
            m_files.push_back(it->path().lexically_relative(root).string());
    }
    if (auto* view = isWindowLoaded() ? outlet<QTableView>("fileList") : nullptr) {
        m_table = std::make_unique<ui::TableView>(view, this, this);
        ui::TableColumn column;
        column.identifier = "File";
        column.title = QString::fromStdString(L("File Name"));
        column.width = 320;
        column.alignment = Qt::AlignLeft;
        m_table->setColumns({column});
        m_table->setAllowsMultipleSelection(false);
        m_table->reloadData();
    }
    if (isWindowLoaded()) {
        connectAction("openButton", [this] { open(); });
        connectCancelAction("closeButton", [this] { close(); });
    }
}

void OpenMyFaxController::showWindow() {
    resetRun();
    m_isCancel = false;
    runDialog();
}

void OpenMyFaxController::open() {
    // Open without a selected row ends the dialog as a cancel.
    if (fileName().empty())
        m_isCancel = true;
    endDialog(!m_isCancel);
}

void OpenMyFaxController::close() {
    m_isCancel = true;
    endDialog(false);
}

std::string OpenMyFaxController::fileName() const {
    if (!m_table)
        return {};
    std::vector<int> rows = m_table->selectedRows();
    if (rows.empty() || rows.front() >= static_cast<int>(m_files.size()))
        return {};
    return m_files[static_cast<size_t>(rows.front())];
}

int OpenMyFaxController::numberOfRowsInTableView(const ui::TableView&) const { return static_cast<int>(m_files.size()); }

QString OpenMyFaxController::objectValue(const ui::TableView&, const std::string&, int row) const {
    if (row < 0 || row >= static_cast<int>(m_files.size()))
        return {};
    return QString::fromStdString(m_files[static_cast<size_t>(row)]);
}

bool OpenMyFaxController::tableViewMouseDown(ui::TableView&) {
    open();
    return true;
}

// ---- new name

NewMyFaxController::NewMyFaxController() : EditDialog("NewMyFax") { window(); }

NewMyFaxController::~NewMyFaxController() = default;

void NewMyFaxController::windowDidLoad() {
    connectAction("okButton", [this] { ok(); });
    connectCancelAction("cancelButton", [this] { cancelDialog(); });
    connectAction("file_", [this] { ok(); });
    if (QLineEdit* name = field("file_"))
        QObject::connect(name, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
}

void NewMyFaxController::SetDialogTitle(const std::string& title) {
    if (QWidget* w = window())
        w->setWindowTitle(QString::fromStdString(title));
}

void NewMyFaxController::begin() {
    resetRun();
    m_isCancel = false;
    if (auto* button = field<QPushButton>("okButton"))
        button->setEnabled(false);
    // The button follows the text the field holds at this moment, not just later edits.
    controlTextDidChange();
}

void NewMyFaxController::showWindow() {
    begin();
    runDialog();
}

void NewMyFaxController::controlTextDidChange() {
    if (auto* button = field<QPushButton>("okButton"))
        button->setEnabled(!fieldText(field("file_")).empty());
}

std::string NewMyFaxController::withBookExtension(const std::string& name) {
    // The extension must match exactly: "a" becomes "a.dma", "a.dma" stays, and "a.DMA" becomes
    // "a.DMA.dma". A bare ".dma" counts as a name without an extension and becomes ".dma.dma".
    std::filesystem::path p(name);
    return p.extension() == ".dma" ? name : name + ".dma";
}

std::string NewMyFaxController::newFileName() const {
    auto* self = const_cast<NewMyFaxController*>(this);
    return withBookExtension(fieldText(self->field("file_")));
}

void NewMyFaxController::ok() {
    // Each refusal shows its sheet and returns with the dialog still open; only a name that passes
    // all checks reaches endDialog.
    std::string typed = fieldText(field("file_"));
    ui::AlertSpec sheet;
    sheet.buttons = {L("OK")};
    if (typed.empty()) {
        sheet.message = L("Enter new file name.");
        ui::beginAlertSheet(sheet, window());
        return;
    }
    std::error_code ec;
    // A name that leaves the Documents folder, or names a folder, is no book name.
    std::filesystem::path relative(withBookExtension(typed));
    // Joining an absolute path to the folder would discard the folder, so "/tmp/x" is refused
    // here. Only a whole part equal to ".." counts: "../x" is refused, "a..b" passes.
    bool escapes = relative.is_absolute() ||
                   std::any_of(relative.begin(), relative.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (escapes) {
        sheet.message = L("Enter new file name.");
        ui::beginAlertSheet(sheet, window());
        return;
    }
    // A folder of that name counts as taken too. The error code makes a failed lookup read as
    // false instead of throwing.
    if (std::filesystem::exists(fullPathName(relative.string()), ec)) {
        sheet.message = L("The same file name already exists.");
        ui::beginAlertSheet(sheet, window());
        return;
    }
    endDialog(true);
}

void NewMyFaxController::cancelDialog() {
    m_isCancel = true;
    endDialog(false);
}

} // namespace velmora::dialbook::edit
