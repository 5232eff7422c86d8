// Menu items by command name and their validation.
#include "ui/Menus.h"

#include <QAction>
#include <QMenu>
#include <QObject>

namespace velmora::ui {

// Ties actions to commands through their "selector" and "tag" properties: connectSelectors sends
// triggers to one dispatch function, and the validation functions enable or disable actions by a
// validator's answer. installMenuValidation validates the actions under the root once, then those
// of a menu again whenever it is about to show. Actions without a selector are left alone by both.
std::string selectorOf(const QAction* action) {
    return action ? action->property("selector").toString().toStdString() : std::string();
}

int tagOf(const QAction* action) { return action ? action->property("tag").toInt() : 0; }

void connectSelectors(QObject* root, std::function<void(const std::string&, QAction*)> dispatch) {
    if (!root)
        return;
    // The children are searched once, so actions added later stay unconnected, and a second call
    // would dispatch each trigger twice.
    for (QAction* action : root->findChildren<QAction*>()) {
        std::string selector = selectorOf(action);
        if (selector.empty())
            continue;
        QObject::connect(action, &QAction::triggered, root, [dispatch, selector, action] { dispatch(selector, action); });
    }
}

namespace {
void apply(QAction* action, const MenuValidator& validator) {
    std::string selector = selectorOf(action);
    if (selector.empty())
        return;
    // Without a validator, or with one that gives no answer, the action ends up enabled; only an
    // explicit false disables it.
    auto answer = validator ? validator(selector, action) : std::nullopt;
    action->setEnabled(answer.value_or(true));
}
} // namespace

void validateMenu(QMenu* menu, const MenuValidator& validator) {
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        apply(action, validator);
        if (action->menu())
            validateMenu(action->menu(), validator);
    }
}

void validateActions(QObject* root, const MenuValidator& validator) {
    if (!root)
        return;
    for (QAction* action : root->findChildren<QAction*>())
        apply(action, validator);
}

void installMenuValidation(QObject* root, MenuValidator validator) {
    if (!root)
        return;
    for (QMenu* menu : root->findChildren<QMenu*>())
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, validator] { validateMenu(menu, validator); });
    validateActions(root, validator);
}

QAction* findItemWithTitle(QMenu* menu, const std::string& title) {
    if (!menu)
        return nullptr;
    QString wanted = QString::fromStdString(title);
    for (QAction* action : menu->actions()) {
        QString text = action->text();
        // The mnemonic marker is stripped, so "&Save" matches the title "Save".
        text.remove('&');
        if (text == wanted)
            return action;
    }
    return nullptr;
}

QAction* findItemWithTag(QMenu* menu, int tag) {
    if (!menu)
        return nullptr;
    // An unset tag reads as 0 through tagOf, so the property must be valid before a search for 0
    // may match.
    for (QAction* action : menu->actions())
        if (action->property("tag").isValid() && tagOf(action) == tag)
            return action;
    return nullptr;
}

} // namespace velmora::ui
