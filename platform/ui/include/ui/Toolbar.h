// A window toolbar built from item prototypes: plain items, pull-down items and view items.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace velmora::ui {

inline constexpr const char* kToolbarSeparatorItem = "SeparatorItem";
inline constexpr const char* kToolbarFlexibleSpaceItem = "FlexibleSpaceItem";
inline constexpr const char* kToolbarSpaceItem = "SpaceItem";

struct ToolbarItem {
    std::string identifier;
    QString label, paletteLabel, toolTip;
    QIcon image;
    QMenu* menu = nullptr;          // a pull-down item: the button pops this up (not owned)
    QWidget* view = nullptr;        // a view item (the toolbar takes it as a child)
    QSize minSize, maxSize;         // for a view item; empty: the view's own size
    std::function<void()> action;   // plain items
};

class Toolbar : public QObject {
public:
    Toolbar(QMainWindow* window, std::string identifier);

    const std::string& identifier() const { return m_identifier; }
    QToolBar* toolBar() const { return m_toolBar; }

    // Builds the bar from `order`, taking each identifier's prototype; unknown identifiers are
    // skipped, the separator and space identifiers make gaps.
    void setItems(std::vector<ToolbarItem> prototypes, const std::vector<std::string>& order);
    // The bar's action for an item (null when not on the bar).
    QAction* actionFor(const std::string& identifier) const;
    std::vector<std::string> itemIdentifiers() const { return m_order; }

    // Asked for each item by validateItems(); empty validator: all enabled.
    void setValidator(std::function<bool(const std::string&)> validator) { m_validator = std::move(validator); }
    void validateItems();

private:
    std::string m_identifier;
    QToolBar* m_toolBar;
    std::vector<std::string> m_order;
    std::map<std::string, QPointer<QAction>> m_actions;
    std::function<bool(const std::string&)> m_validator;
};

} // namespace velmora::ui
