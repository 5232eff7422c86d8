// A window toolbar built from item prototypes: plain items, pull-down items and view items,
// which the user may customise from an allowed set, with the configuration saved as it changes.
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

// Where a customised toolbar keeps its item order between runs (the caller's settings).
struct ToolbarConfigurationStore {
    std::function<std::optional<std::vector<std::string>>()> load;
    std::function<void(const std::vector<std::string>&)> save;
};

// Texts of the customisation palette (the caller's localized ones).
struct ToolbarPaletteTexts {
    QString title = QStringLiteral("Customize Toolbar");
    QString add = QStringLiteral("Add");
    QString remove = QStringLiteral("Remove");
    QString up = QStringLiteral("Move Up");
    QString down = QStringLiteral("Move Down");
    QString defaults = QStringLiteral("Use Default Set");
    QString done = QStringLiteral("Done");
    QString separator = QStringLiteral("Separator");
    QString space = QStringLiteral("Space");
    QString flexibleSpace = QStringLiteral("Flexible Space");
    QString menuItem = QStringLiteral("Customize Toolbar...");
};

class Toolbar : public QObject {
public:
    Toolbar(QMainWindow* window, std::string identifier);

    const std::string& identifier() const { return m_identifier; }
    QToolBar* toolBar() const { return m_toolBar; }

    // Takes the prototypes and builds the bar from the stored configuration when there is one
    // (and customisation is allowed), else from `defaultOrder`. Unknown identifiers are
    // skipped; the separator and space identifiers make gaps.
    void setItems(std::vector<ToolbarItem> prototypes, const std::vector<std::string>& defaultOrder);
    // Rebuilds the bar in this order (identifiers outside the allowed set are skipped) and
    // saves the configuration when it is saved automatically.
    void setItemIdentifiers(const std::vector<std::string>& order);
    // The bar's action for an item (null when not on the bar).
    QAction* actionFor(const std::string& identifier) const;
    std::vector<std::string> itemIdentifiers() const { return m_order; }
    const std::vector<std::string>& defaultItemIdentifiers() const { return m_defaultOrder; }

    // Customisation: what may be on the bar (empty: the prototypes and the gaps), whether the
    // user may change it (a context menu on the bar offers the palette), and the store the
    // configuration is saved to on each change and read from when the bar is built.
    void setAllowedItemIdentifiers(std::vector<std::string> allowed) { m_allowed = std::move(allowed); }
    std::vector<std::string> allowedItemIdentifiers() const;
    void setAllowsUserCustomization(bool allows);
    bool allowsUserCustomization() const { return m_allowsCustomization; }
    void setConfigurationStore(ToolbarConfigurationStore store) { m_store = std::move(store); }
    void setPaletteTexts(ToolbarPaletteTexts texts) { m_texts = std::move(texts); }
    // The palette: a modal dialog over the window; each change applies to the bar at once.
    // Called with the palette once it is up (tests drive it).
    void runCustomizationPalette();
    static void setPaletteObserver(std::function<void(QWidget& palette)> observer);

    // Asked for each item by validateItems(); empty validator: all enabled.
    void setValidator(std::function<bool(const std::string&)> validator) { m_validator = std::move(validator); }
    void validateItems();

private:
    bool isAllowed(const std::string& identifier) const;
    QString paletteLabelOf(const std::string& identifier) const;
    void rebuild(const std::vector<std::string>& order);

    std::string m_identifier;
    QToolBar* m_toolBar;
    std::vector<ToolbarItem> m_prototypes;
    std::vector<std::string> m_defaultOrder;
    std::vector<std::string> m_allowed;
    std::vector<std::string> m_order;
    // One action per prototype, kept across rebuilds so that view items keep their widgets.
    std::map<std::string, QPointer<QAction>> m_actions;
    std::vector<QPointer<QAction>> m_gaps;
    std::function<bool(const std::string&)> m_validator;
    bool m_allowsCustomization = false;
    ToolbarConfigurationStore m_store;
    ToolbarPaletteTexts m_texts;
};

} // namespace velmora::ui
