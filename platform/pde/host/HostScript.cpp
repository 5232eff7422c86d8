// Parsing and running user-step scripts against live widgets.
#include "HostScript.h"

#include "PrintDialog.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableView>
#include <QSpinBox>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <sstream>

namespace velmora::pdehost {

namespace {

// Command -> how many arguments it takes.
const std::map<std::string, int>& commands() {
    // The number decides how parseHostScript cuts a line. runNext reads a[0] and a[1] without
    // checking the size, so a command that uses two arguments there must say 2 here.
    static const std::map<std::string, int> table = {
        {"panel", 1}, {"queue", 1}, {"wait", 1}, {"type", 2}, {"clear", 1}, {"click", 1}, {"click-alert", 1},
        {"grab", 2}, {"print", 0}, {"preview", 0}, {"cancel", 0}, {"sleep", 1}, {"choose", 2}, {"set", 2},
    };
    return table;
}

// Answers top itself or a visible descendant of that object name. A null or hidden top gives null,
// so the result of activeModalWidget() can be passed straight in. Hidden namesakes are passed
// over, which matters when several pages of a stack hold controls of the same name.
QWidget* findVisibleIn(QWidget* top, const QString& name) {
    if (!top || !top->isVisible())
        return nullptr;
    if (top->objectName() == name)
        return top;
    for (QWidget* child : top->findChildren<QWidget*>(name))
        if (child->isVisible())
            return child;
    return nullptr;
}

// "NAME" is looked for in the modal window in front first (where the user types), then in
// every window; "OUTER/NAME" only inside the widget named OUTER.
QWidget* findVisible(const std::string& path) {
    const auto slash = path.find('/');
    if (slash != std::string::npos) {
        // Only the first slash splits, so "A/B/C" looks for an object named "B/C" inside A. The
        // first visible A is the one searched; when it lacks the inner name, no other window's A
        // is tried.
        QWidget* outer = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if ((outer = findVisibleIn(top, QString::fromStdString(path.substr(0, slash)))))
                break;
        return outer ? findVisibleIn(outer, QString::fromStdString(path.substr(slash + 1))) : nullptr;
    }
    const QString name = QString::fromStdString(path);
    if (QWidget* w = findVisibleIn(QApplication::activeModalWidget(), name))
        return w;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (QWidget* w = findVisibleIn(top, name))
            return w;
    return nullptr;
}

// The state of one script run, kept alive by the shared_ptr that each queued timer callback holds.
// `next` is the index of the step to run; `waiting` and `waitStarted` belong to the wait step it
// points at. `dialog` is a plain pointer, so the dialog has to outlive the run.
struct Runner {
    PrintDialog* dialog;
    std::vector<ScriptStep> steps;
    std::function<void(bool, const std::string&)> done;
    size_t next = 0;
    QElapsedTimer waiting;
    bool waitStarted = false;
    bool finished = false;

    // Reports once. The step queued behind a failed one still reaches runNext, finds `finished`
    // set and stops there.
    void finish(bool ok, const std::string& error) {
        if (finished)
            return;
        finished = true;
        done(ok, error);
    }
};

void runNext(const std::shared_ptr<Runner>& runner);

// The lambda's copy of the pointer is what keeps the Runner between two steps. With qApp as
// context the call is dropped once the application object is gone.
void schedule(const std::shared_ptr<Runner>& runner, int ms) {
    QTimer::singleShot(ms, qApp, [runner] { runNext(runner); });
}

// Handles one step per timer shot: check for the end, poll if the step is a wait, advance `next`,
// queue the following shot, then perform the step. `next` moves before the step runs, so a nested
// event loop goes on with the following step instead of repeating this one.
void runNext(const std::shared_ptr<Runner>& runner) {
    if (runner->finished)
        return;
    if (runner->next >= runner->steps.size()) {
        runner->finish(true, {});
        return;
    }
    const ScriptStep step = runner->steps[runner->next];
    const auto& a = step.arguments;
    if (step.command == "wait") {
        if (!runner->waitStarted) {
            runner->waiting.start();
            runner->waitStarted = true;
        }
        if (!findVisible(a[0])) {
            // `next` has not moved yet, so the new shot tries the same wait again. The clock
            // starts at the first try only; restarting it at each poll would keep the limit from
            // ever being reached.
            if (runner->waiting.elapsed() > 20000)
                runner->finish(false, "nothing named " + a[0] + " appeared");
            else
                schedule(runner, 100);
            return;
        }
        // Cleared so that a later wait starts its own clock.
        runner->waitStarted = false;
    }
    ++runner->next;
    // The next step is queued before this one runs: a step may open a modal window, whose
    // event loop then runs the rest.
    const int pause = step.command == "sleep" ? std::stoi(a[0]) : 150;
    // The shot behind the last step reports success: with three steps it finds next == 3. So
    // `done` comes one pause after the last step began.
    schedule(runner, pause);

    // Ends the run but not this function, hence `return fail(...)` wherever the code below would
    // otherwise go on. It captures by reference and must not be kept beyond this call.
    auto fail = [&](const std::string& why) { runner->finish(false, step.command + ": " + why); };
    if (step.command == "panel") {
        if (!runner->dialog->selectPanel(a[0]))
            fail("no panel " + a[0]);
    } else if (step.command == "queue") {
        if (!runner->dialog->selectQueue(a[0]))
            fail("no queue " + a[0]);
    } else if (step.command == "type" || step.command == "clear") {
        QWidget* w = findVisible(a[0]);
        if (!w)
            return fail("no widget " + a[0]);
        w->setFocus(Qt::OtherFocusReason);
        if (step.command == "clear") {
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                edit->clear();
            return;
        }
        // The key code is 0 and the character travels as the event's text, which is what text
        // fields insert. sendEvent delivers at once, so each press is handled before the next one
        // is made.
        for (const QChar c : QString::fromStdString(a[1])) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    } else if (step.command == "click") {
        // qobject_cast passes null through, so a missing widget and one that is no button end in
        // the same message.
        auto* button = qobject_cast<QAbstractButton*>(findVisible(a[0]));
        if (!button)
            return fail("no button " + a[0]);
        // When the button opens a modal window this call does not return until that window closes;
        // the step queued above runs meanwhile, inside it.
        button->click();
    } else if (step.command == "choose") {
        QWidget* target = findVisible(a[0]);
        const QString text = QString::fromStdString(a[1]);
        if (auto* tabs = qobject_cast<QTabWidget*>(target)) {
            // The whole tab text has to match, including an "&" that marks a shortcut.
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == text) {
                    tabs->setCurrentIndex(i);
                    return;
                }
            return fail("no tab " + a[1] + " in " + a[0]);
        }
        if (auto* table = qobject_cast<QTableView*>(target)) {
            // Adds the first row whose first cell shows the text to the selection.
            QAbstractItemModel* model = table->model();
            for (int row = 0; model && row < model->rowCount(); ++row)
                if (model->index(row, 0).data().toString() == text) {
                    // Select without Clear keeps the rows chosen before, so two choose steps on
                    // one table leave two rows selected. Rows widens the single cell to its whole
                    // row.
                    table->selectionModel()->select(model->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                    return;
                }
            return fail("no row " + a[1] + " in " + a[0]);
        }
        auto* box = qobject_cast<QComboBox*>(target);
        // A target that is missing or no pop-up gives -1 as well, so `box` is not null past the
        // check.
        const int index = box ? box->findText(text) : -1;
        if (index < 0)
            return fail("no item " + a[1] + " in " + a[0]);
        box->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, and the print dialog's own pop-ups react
        // to that signal only.
        emit box->activated(index);
    } else if (step.command == "set") {
        QWidget* w = findVisible(a[0]);
        bool number = false;
        const int value = QString::fromStdString(a[1]).toInt(&number);
        if (!number)
            return fail("not a number: " + a[1]);
        // setValue clamps to the widget's range, so a value beyond it ends at the nearest bound
        // and the step still succeeds.
        if (auto* slider = qobject_cast<QAbstractSlider*>(w))
            slider->setValue(value);
        else if (auto* spin = qobject_cast<QSpinBox*>(w))
            spin->setValue(value);
        else
            return fail("no slider or stepper " + a[0]);
    } else if (step.command == "click-alert") {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QString::fromStdString(a[0])) {
                        // The loops are left right after the click, which may close the box they
                        // are walking over.
                        b->click();
                        return;
                    }
        fail("no alert button " + a[0]);
    } else if (step.command == "grab") {
        QWidget* w = findVisible(a[0]);
        if (!w)
            return fail("no widget " + a[0]);
        if (!w->grab().save(QString::fromStdString(a[1]), "PNG"))
            fail("cannot write " + a[1]);
    } else if (step.command == "print") {
        // A panel that refuses does not fail the step. If the job fails, the alert runs its own
        // event loop, where a queued click-alert step can dismiss it.
        runner->dialog->print();
    } else if (step.command == "preview") {
        runner->dialog->preview();
    } else if (step.command == "cancel") {
        runner->dialog->cancel();
    }
}

} // namespace

// Stops at the first bad line, so a script with an error yields no steps at all. Line numbers in
// messages count blank and comment lines too. Empty text gives an empty list, which runHostScript
// later reports as success.
std::optional<std::vector<ScriptStep>> parseHostScript(const std::string& text, std::string* error) {
    std::vector<ScriptStep> steps;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first);
        // Removes the carriage return of a CRLF file and blanks at the end. The line starts with a
        // character that is neither, so it cannot become empty here.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        ScriptStep step;
        size_t at = line.find(' ');
        step.command = line.substr(0, at);
        auto known = commands().find(step.command);
        if (known == commands().end()) {
            if (error)
                *error = "line " + std::to_string(number) + ": unknown step " + step.command;
            return std::nullopt;
        }
        // `at` stands on the blank before the next argument, or is npos when the line is used up.
        // For "type name Ann Lee" the first pass takes "name" and moves `at` to the blank after
        // it; the last pass takes the rest, "Ann Lee".
        for (int i = 0; i < known->second; ++i) {
            if (at == std::string::npos) {
                if (error)
                    *error = "line " + std::to_string(number) + ": " + step.command + " needs " +
                             std::to_string(known->second) + " argument(s)";
                return std::nullopt;
            }
            const size_t from = at + 1;
            if (i + 1 == known->second) {
                step.arguments.push_back(line.substr(from));
                at = std::string::npos;
            } else {
                at = line.find(' ', from);
                step.arguments.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
            }
        }
        // At most six digits and nothing else, so std::stoi in runNext cannot throw; the longest
        // sleep is 999999 ms.
        if (step.command == "sleep" &&
            (step.arguments[0].empty() || step.arguments[0].find_first_not_of("0123456789") != std::string::npos ||
             step.arguments[0].size() > 6)) {
            if (error)
                *error = "line " + std::to_string(number) + ": sleep takes milliseconds";
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

void runHostScript(PrintDialog& dialog, std::vector<ScriptStep> steps,
                   std::function<void(bool ok, const std::string& error)> done) {
    auto runner = std::make_shared<Runner>();
    runner->dialog = &dialog;
    runner->steps = std::move(steps);
    runner->done = std::move(done);
    // Nothing runs before control is back in the event loop, so `done` is not called from inside
    // this function.
    schedule(runner, 300);
}

} // namespace velmora::pdehost
