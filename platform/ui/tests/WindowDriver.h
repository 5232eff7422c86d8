// Drives windows that run modally (the program's open panel, its dialogs) with X input from
// inside their modal runs: the steps are set up before the click that opens the window and run
// once it is on show; and chooses pop-up items with the mouse.
#pragma once

#include "xdisplay/XDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::uitest {

// The open panel on show, or null.
inline QFileDialog* openPanelOnShow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(top); panel && panel->isVisible() && panel->objectName() == "openPanel")
            return panel;
    return nullptr;
}

// The panel's view of the folder on show (list or details, whichever it shows).
inline QAbstractItemView* panelFileView(QFileDialog& panel) {
    for (const char* name : {"listView", "treeView"})
        if (auto* view = panel.findChild<QAbstractItemView*>(name); view && view->isVisible())
            return view;
    return nullptr;
}

// The centre of the row named `name` in the folder on show, once the panel has read it
// (null point when it does not come within the time).
inline QPoint panelRowCentre(QFileDialog& panel, const QString& name) {
    QPoint centre;
    velmora::testing::waitFor([&] {
        QAbstractItemView* view = panelFileView(panel);
        if (!view || !view->model())
            return false;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            if (index.data().toString() == name) {
                view->scrollTo(index);
                centre = view->viewport()->mapToGlobal(view->visualRect(index).center());
                return !view->visualRect(index).isEmpty();
            }
        }
        return false;
    });
    return centre;
}

// The panel's Open button.
inline QPushButton* panelOpenButton(QFileDialog& panel) {
    if (auto* box = panel.findChild<QDialogButtonBox*>("buttonBox"))
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Selects the row `name` of the panel's folder with a click and presses Open.
inline void selectInPanelAndOpen(QFileDialog& panel, const QString& name) {
    const QPoint row = panelRowCentre(panel, name);
    ASSERT_FALSE(row.isNull()) << name.toStdString() << " is not in the panel";
    velmora::testing::xClickAt(row);
    ASSERT_TRUE(velmora::testing::waitFor([&] { return panel.selectedFiles().value(0).endsWith("/" + name); }));
    velmora::testing::xClick(panelOpenButton(panel));
}

// The visible top-level window named `name`, or null.
inline QWidget* windowOnShow(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == name)
            return top;
    return nullptr;
}

// Runs `steps` on the window named `name` once it shows and is active (looked for every 50 ms,
// for ten seconds), from inside its own modal run. A window still open five seconds after the
// steps is closed, so that a failing test never hangs in its modal run (the check is queued:
// a modal run ends only once the steps have returned to it).
// With `mustShow` false a window that does not come is no failure (a guard against a window
// that must not open).
inline void whenWindowShows(const QString& name, std::function<void(QWidget&)> steps, bool mustShow = true) {
    // Owned by the application, so that a guard still polling when the test ends goes with it.
    auto* poll = new QTimer(QCoreApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, [poll, started, name, mustShow, steps = std::move(steps)] {
        QWidget* window = windowOnShow(name);
        if (!window || !window->isActiveWindow()) {
            if (started->elapsed() > 10000) {
                if (mustShow)
                    ADD_FAILURE() << name.toStdString() << " did not come up";
                poll->stop();
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        // The pointer comes into the new window first, as a person's does: a click where the
        // pointer already stood when the window came up does not reach it.
        velmora::testing::xMove(window->mapToGlobal(window->rect().center()));
        velmora::testing::settle();
        steps(*window);
        QTimer::singleShot(5000, [name, window = QPointer<QWidget>(window)] {
            if (window && window->isVisible() && window->objectName() == name) {
                ADD_FAILURE() << name.toStdString() << " stayed open";
                window->close();
            }
        });
    });
    poll->start(50);
}

inline void whenOpenPanelShows(std::function<void(QFileDialog&)> steps) {
    whenWindowShows("openPanel", [steps = std::move(steps)](QWidget& w) { steps(static_cast<QFileDialog&>(w)); });
}

// Chooses the item `text` of a pop-up as a person does: a click opens its list, a click on
// the item chooses it. False when the list or the item does not come.
inline bool chooseInPopUp(QComboBox* popUp, const QString& text) {
    const int index = popUp ? popUp->findText(text) : -1;
    if (index < 0)
        return false;
    velmora::testing::xClick(popUp);
    QAbstractItemView* list = popUp->view();
    if (!velmora::testing::waitFor([&] { return list->isVisible(); }))
        return false;
    const QModelIndex item = list->model()->index(index, popUp->modelColumn(), list->rootIndex());
    list->scrollTo(item);
    velmora::testing::settle(std::chrono::milliseconds(100));
    velmora::testing::xClickAt(list->viewport()->mapToGlobal(list->visualRect(item).center()));
    return velmora::testing::waitFor([&] { return !list->isVisible() && popUp->currentIndex() == index; });
}

} // namespace velmora::uitest
