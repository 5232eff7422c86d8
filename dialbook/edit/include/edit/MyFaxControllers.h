// The PC-fax book file dialogs: OpenMyFaxController lists the ".dma" books under the user's
// Documents folder, NewMyFaxController asks for the name of a book that does not exist yet.
// Names are relative to the Documents folder; neither dialog reads or writes a book.
#pragma once

#include "edit/EditDialog.h"
#include "ui/TableView.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialbook::edit {

// The user's Documents folder: what `xdg-user-dir DOCUMENTS` names when the user set one,
// else "Documents" in the home folder.
std::filesystem::path documentsFolder();
// documentsFolder() / name.
std::filesystem::path fullPathName(const std::string& name);

class OpenMyFaxController : public EditDialog, public ui::TableDataSource, public ui::TableViewDelegate {
public:
    OpenMyFaxController();
    ~OpenMyFaxController() override;

    // Runs the dialog until Open or Close.
    void showWindow();
    void open();
    void close();
    bool isCancel() const { return m_isCancel; }
    // The selected book's relative path, or empty.
    std::string fileName() const;
    const std::vector<std::string>& files() const { return m_files; }
    ui::TableView* table() const { return m_table.get(); }

    int numberOfRowsInTableView(const ui::TableView&) const override;
    QString objectValue(const ui::TableView&, const std::string&, int row) const override;
    bool tableViewMouseDown(ui::TableView&) override;

protected:
    void windowDidLoad() override;

private:
    std::vector<std::string> m_files;
    std::unique_ptr<ui::TableView> m_table;
    bool m_isCancel = false;
};

class NewMyFaxController : public EditDialog {
public:
    NewMyFaxController();
    ~NewMyFaxController() override;

    void SetDialogTitle(const std::string& title);
    void showWindow();
    void begin();
    void ok();
    void cancelDialog();
    void controlTextDidChange();
    bool isCancel() const { return m_isCancel; }
    // The typed name with ".dma" appended unless its extension is exactly "dma".
    std::string newFileName() const;
    static std::string withBookExtension(const std::string& name);

protected:
    void windowDidLoad() override;

private:
    bool m_isCancel = false;
};

} // namespace velmora::dialbook::edit
