// Open and save panels through a replaceable presenter.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velmora::ui {

struct PanelSpec {
    std::string title;
    std::filesystem::path directory;         // where the panel starts; empty: the user's home
    std::string fileName;                    // save panels: the proposed name
    std::vector<std::string> fileTypes;      // extensions without the dot; empty: any file
    QWidget* accessoryView = nullptr;        // shown inside the panel when given (not owned)
    // Open panels: folders can be chosen as well as files (a folder is chosen by selecting it,
    // or by choosing with nothing selected: the folder on show; a double click opens it).
    bool canChooseDirectories = false;
};

class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    // The chosen file (or folder, where the panel allows it), or nothing after Cancel.
    virtual std::optional<std::filesystem::path> runOpenPanel(const PanelSpec& panel, QWidget* parent) = 0;
    virtual std::optional<std::filesystem::path> runSavePanel(const PanelSpec& panel, QWidget* parent) = 0;
};

// QFileDialog in its own (non-native) form so that an accessory view can be placed in it.
class QtPanelPresenter : public PanelPresenter {
public:
    std::optional<std::filesystem::path> runOpenPanel(const PanelSpec& panel, QWidget* parent) override;
    std::optional<std::filesystem::path> runSavePanel(const PanelSpec& panel, QWidget* parent) override;
};

// Answers from a queue (nothing = Cancel) and records the panels shown; like the real panel,
// an open panel that does not allow folders answers nothing for a folder.
class ScriptedPanelPresenter : public PanelPresenter {
public:
    void answer(std::optional<std::filesystem::path> choice) { m_answers.push_back(std::move(choice)); }
    std::optional<std::filesystem::path> runOpenPanel(const PanelSpec& panel, QWidget* parent) override;
    std::optional<std::filesystem::path> runSavePanel(const PanelSpec& panel, QWidget* parent) override;
    const std::vector<PanelSpec>& shown() const { return m_shown; }

private:
    std::optional<std::filesystem::path> next(const PanelSpec& panel);
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::vector<PanelSpec> m_shown;
};

void setPanelPresenter(std::shared_ptr<PanelPresenter> presenter);
PanelPresenter& panelPresenter();

} // namespace velmora::ui
