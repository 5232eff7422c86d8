// Alerts and sheets with the button sets the application uses, through a replaceable presenter.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace velmora::ui {

// Answers of an alert, by the position of the button that ended it.
enum AlertReturn : int {
    AlertFirstButtonReturn = 1000,  // the default button
    AlertSecondButtonReturn = 1001, // the alternate button
    AlertThirdButtonReturn = 1002,  // the other button
};

enum class AlertStyle { Warning, Informational, Critical };

struct AlertSpec {
    std::string message;               // already localized
    std::string informative;           // plain text, may be empty
    std::vector<std::string> buttons;  // first is the default; empty means one "OK"
    AlertStyle style = AlertStyle::Warning;
};

// Shows alerts. The application uses message boxes; tests install a scripted presenter.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Application-modal; answers an AlertReturn.
    virtual int runModal(const AlertSpec& alert, QWidget* parent) = 0;
    // A sheet on `window` that needs no answer; returns at once.
    virtual void beginSheet(const AlertSpec& alert, QWidget* window) = 0;
};

// Message boxes: runModal on a nested loop, sheets as window-modal boxes that delete themselves.
class QtAlertPresenter : public AlertPresenter {
public:
    int runModal(const AlertSpec& alert, QWidget* parent) override;
    void beginSheet(const AlertSpec& alert, QWidget* window) override;
};

// Records every alert and answers from a queue of button positions (0 first, 1 second...);
// an empty queue answers the default button. Thread-safe for the recording.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        AlertSpec alert;
        bool sheet = false;
    };
    void answer(int buttonIndex) {
        std::scoped_lock lock(m_mutex);
        m_answers.push_back(buttonIndex);
    }
    int runModal(const AlertSpec& alert, QWidget* parent) override;
    void beginSheet(const AlertSpec& alert, QWidget* window) override;
    std::vector<Shown> shown() const {
        std::scoped_lock lock(m_mutex);
        return m_shown;
    }
    std::vector<std::string> messages() const;
    void clear() {
        std::scoped_lock lock(m_mutex);
        m_shown.clear();
        m_answers.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::vector<Shown> m_shown;
};

// The presenter in use (a QtAlertPresenter until one is set). Main thread.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
AlertPresenter& alertPresenter();

// Shortcuts over the presenter in use.
int runAlert(const AlertSpec& alert, QWidget* parent = nullptr);
void beginAlertSheet(const AlertSpec& alert, QWidget* window);

} // namespace velmora::ui
