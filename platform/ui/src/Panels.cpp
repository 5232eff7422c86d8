// Open and save panels: file dialogs, and the scripted presenter of tests.
#include "ui/Panels.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLayout>
#include <QStringList>

#include <memory>

namespace velmora::ui {

namespace {

std::shared_ptr<PanelPresenter>& currentPresenter() {
    static std::shared_ptr<PanelPresenter> presenter = std::make_shared<QtPanelPresenter>();
    return presenter;
}

// The file dialog of an open panel for files and folders: Qt's modes take either existing
// files or folders only. In "any file" mode the dialog answers the selection, or the folder
// on show when nothing is selected; here whatever exists of that is taken, and a name that
// does not exist keeps the dialog open.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo::exists(chosen.front()))
            QDialog::accept();
    }

protected:
    // Qt disables Open while nothing is selected in a folder (and at other updates of its
    // own); here that chooses the folder, so Open is enabled again whenever Qt disables it.
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        if (QAbstractButton* open = openButton()) {
            open->installEventFilter(this);
            open->setEnabled(true);
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && watched == openButton() && !openButton()->isEnabled())
            QMetaObject::invokeMethod(this, [this] {
                if (QAbstractButton* open = openButton())
                    open->setEnabled(true);
            }, Qt::QueuedConnection);
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QAbstractButton* openButton() const {
        if (auto* box = findChild<QDialogButtonBox*>("buttonBox"))
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    return b;
        return nullptr;
    }
};

std::optional<std::filesystem::path> runDialog(const PanelSpec& panel, QWidget* parent, bool saving) {
    const bool folders = !saving && panel.canChooseDirectories;
    std::unique_ptr<QFileDialog> owned = folders ? std::make_unique<FilesAndFoldersDialog>(parent, QString::fromStdString(panel.title))
                                                 : std::make_unique<QFileDialog>(parent, QString::fromStdString(panel.title));
    QFileDialog& dialog = *owned;
    dialog.setObjectName(saving ? QStringLiteral("savePanel") : QStringLiteral("openPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving || folders ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDirectory(panel.directory.empty() ? QDir::homePath() : QString::fromStdString(panel.directory.string()));
    if (!panel.fileName.empty())
        dialog.selectFile(QString::fromStdString(panel.fileName));
    if (!panel.fileTypes.empty()) {
        QStringList patterns;
        for (const auto& type : panel.fileTypes)
            patterns << QStringLiteral("*.") + QString::fromStdString(type);
        dialog.setNameFilter(patterns.join(' '));
        if (saving)
            dialog.setDefaultSuffix(QString::fromStdString(panel.fileTypes.front()));
    }
    QWidget* accessory = panel.accessoryView;
    QWidget* accessoryParent = accessory ? accessory->parentWidget() : nullptr;
    if (accessory) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        accessory->show();
    }
    int result = dialog.exec();
    // The accessory belongs to its window layout: hand it back before the dialog goes.
    if (accessory) {
        accessory->hide();
        accessory->setParent(accessoryParent);
    }
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

std::optional<std::filesystem::path> QtPanelPresenter::runOpenPanel(const PanelSpec& panel, QWidget* parent) {
    return runDialog(panel, parent, false);
}

std::optional<std::filesystem::path> QtPanelPresenter::runSavePanel(const PanelSpec& panel, QWidget* parent) {
    return runDialog(panel, parent, true);
}

std::optional<std::filesystem::path> ScriptedPanelPresenter::next(const PanelSpec& panel) {
    m_shown.push_back(panel);
    if (m_answers.empty())
        return std::nullopt;
    auto choice = m_answers.front();
    m_answers.pop_front();
    return choice;
}

std::optional<std::filesystem::path> ScriptedPanelPresenter::runOpenPanel(const PanelSpec& panel, QWidget*) {
    auto choice = next(panel);
    // As the real panel: a folder can only be chosen where the panel allows folders.
    std::error_code ec;
    if (choice && !panel.canChooseDirectories && std::filesystem::is_directory(*choice, ec))
        return std::nullopt;
    return choice;
}

std::optional<std::filesystem::path> ScriptedPanelPresenter::runSavePanel(const PanelSpec& panel, QWidget*) {
    return next(panel);
}

void setPanelPresenter(std::shared_ptr<PanelPresenter> presenter) {
    currentPresenter() = presenter ? std::move(presenter) : std::make_shared<QtPanelPresenter>();
}

PanelPresenter& panelPresenter() { return *currentPresenter(); }

} // namespace velmora::ui
