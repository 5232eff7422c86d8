// Menu items named by command: connecting them and validating them before they are shown.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace velmora::ui {

// Layout actions carry their command in the dynamic property "selector" ("editRecord:") and
// an optional integer "tag".
std::string selectorOf(const QAction* action);
int tagOf(const QAction* action);

// Connects every action under `root` that has a selector to `dispatch`.
void connectSelectors(QObject* root, std::function<void(const std::string& selector, QAction* action)> dispatch);

// Answers whether the item is enabled; nothing falls back to the default (enabled).
using MenuValidator = std::function<std::optional<bool>(const std::string& selector, QAction* action)>;

// Enables or disables every action of the menu and its submenus.
void validateMenu(QMenu* menu, const MenuValidator& validator);
// Validates every menu under `root` each time it is about to show, and every action with a
// selector under `root` right now (so that key equivalents follow the state too).
void installMenuValidation(QObject* root, MenuValidator validator);
void validateActions(QObject* root, const MenuValidator& validator);

// The first action titled `title` (ampersands ignored) directly in `menu`.
QAction* findItemWithTitle(QMenu* menu, const std::string& title);
QAction* findItemWithTag(QMenu* menu, int tag);

} // namespace velmora::ui
