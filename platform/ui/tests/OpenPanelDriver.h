// Drives the real open panel (the program's file dialog) with X input from inside its modal
// run: the steps are queued before the click that opens it and run once it is on show.
#pragma once

#include "xdisplay/XDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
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

// Runs `steps` on the open panel once it shows (looked for every 50 ms, for ten seconds), from
// inside the panel's own modal run. A panel still open after the steps is cancelled, so that a
// failing test never hangs in its modal run.
inline void whenOpenPanelShows(std::function<void(QFileDialog&)> steps) {
    auto* poll = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, [poll, started, steps = std::move(steps)] {
        QFileDialog* panel = openPanelOnShow();
        if (!panel || !panel->isActiveWindow()) {
            if (started->elapsed() > 10000) {
                ADD_FAILURE() << "the open panel did not come up";
                poll->deleteLater();
                poll->stop();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        // The pointer comes into the new window first, as a person's does: a click where the
        // pointer already stood when the window came up does not reach it.
        velmora::testing::xMove(panel->mapToGlobal(panel->rect().center()));
        velmora::testing::settle();
        steps(*panel);
        if (!velmora::testing::waitFor([&] { return !panel->isVisible(); }, std::chrono::seconds(5))) {
            ADD_FAILURE() << "the open panel stayed open";
            panel->reject();
        }
    });
    poll->start(50);
}

} // namespace velmora::uitest
