// Window toolbar from item prototypes, with the customisation palette.
#include "ui/Toolbar.h"

#include "ui/WindowController.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetAction>

#include <algorithm>

namespace velmora::ui {

namespace {

// The function-local static is built on first use and shared by every Toolbar. Returning a
// reference lets setPaletteObserver assign through the same accessor that runCustomizationPalette
// reads.
std::function<void(QWidget&)>& paletteObserver() {
    static std::function<void(QWidget&)> observer;
    return observer;
}

bool isGap(const std::string& identifier) {
    return identifier == kToolbarSeparatorItem || identifier == kToolbarFlexibleSpaceItem ||
           identifier == kToolbarSpaceItem;
}

} // namespace

// Both this object and the bar are children of the window, so they go when it is destroyed. The
// bar stays empty until setItems builds the actions and hands an order to rebuild.
Toolbar::Toolbar(QMainWindow* window, std::string identifier)
    : QObject(window), m_identifier(std::move(identifier)), m_toolBar(new QToolBar(window)) {
    m_toolBar->setObjectName(QString::fromStdString(m_identifier));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setIconSize(QSize(32, 32));
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);
    // The window's own menu would offer to hide the bar; ours offers the palette instead.
    m_toolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    // The flag and the texts are read at each request, so later changes take effect without
    // reconnecting. Dismissing the menu makes exec return null, which does not equal the customize
    // action.
    connect(m_toolBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!m_allowsCustomization)
            return;
        QMenu menu;
        QAction* customize = menu.addAction(m_texts.menuItem);
        if (menu.exec(m_toolBar->mapToGlobal(at)) == customize)
            runCustomizationPalette();
    });
}

void Toolbar::setPaletteObserver(std::function<void(QWidget&)> observer) { paletteObserver() = std::move(observer); }

// Set this before setItems: the stored order is loaded there, and only while the flag is on.
// Changing it later does not rebuild the bar.
void Toolbar::setAllowsUserCustomization(bool allows) { m_allowsCustomization = allows; }

// Replaces the whole item set: old actions are destroyed, one new action is made per prototype and
// filed under its identifier, and rebuild then puts the chosen ones on the bar. Actions left off
// the bar stay in m_actions, ready for the palette to add.
void Toolbar::setItems(std::vector<ToolbarItem> prototypes, const std::vector<std::string>& defaultOrder) {
    for (auto& [id, action] : m_actions)
        if (action) {
            m_toolBar->removeAction(action);
            delete action.data();
        }
    m_actions.clear();
    m_prototypes = std::move(prototypes);
    m_defaultOrder = defaultOrder;
    // One action per prototype; view and pull-down items carry their widget in it.
    for (ToolbarItem& item : m_prototypes) {
        QAction* action = nullptr;
        if (item.view) {
            // QSize counts as empty when either side is zero or less, so a minimum of 200 x 0 is
            // ignored as a whole and does not limit the width alone.
            if (!item.minSize.isEmpty())
                item.view->setMinimumSize(item.minSize);
            if (!item.maxSize.isEmpty())
                item.view->setMaximumSize(item.maxSize);
            auto* holder = new QWidgetAction(this);
            // The action takes ownership of the view, so deleting the action on the next setItems
            // call deletes the view too.
            holder->setDefaultWidget(item.view);
            action = holder;
        } else if (item.menu) {
            auto* button = new QToolButton;
            button->setIcon(item.image);
            button->setMenu(item.menu);
            // A press opens the menu at once. The item's own action callback is connected only for
            // plain items, not for view or menu items.
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolTip(item.toolTip);
            button->setObjectName(QString::fromStdString(item.identifier));
            button->setIconSize(m_toolBar->iconSize());
            auto* holder = new QWidgetAction(this);
            holder->setDefaultWidget(button);
            action = holder;
        } else {
            action = new QAction(item.image, item.label, this);
            // The callback is copied into the connection, so it does not depend on m_prototypes
            // staying unchanged. An empty one is not connected, since calling it would throw.
            if (item.action)
                connect(action, &QAction::triggered, this, [fn = item.action] { fn(); });
        }
        action->setObjectName(QString::fromStdString(item.identifier));
        action->setText(item.label);
        action->setToolTip(item.toolTip);
        action->setProperty("paletteLabel", item.paletteLabel);
        m_actions[item.identifier] = action;
    }
    // A stored order wins over the default only if it has entries; an empty list counts as none.
    // Calling rebuild directly, not setItemIdentifiers, means that loading does not write back to
    // the store.
    std::optional<std::vector<std::string>> stored;
    if (m_allowsCustomization && m_store.load)
        stored = m_store.load();
    rebuild(stored && !stored->empty() ? *stored : defaultOrder);
}

// An explicit allowed list is used as it stands. Without one, the prototypes come first in their
// own order, followed by the three gap kinds; the palette lists available items in this sequence.
std::vector<std::string> Toolbar::allowedItemIdentifiers() const {
    if (!m_allowed.empty())
        return m_allowed;
    std::vector<std::string> all;
    for (const ToolbarItem& item : m_prototypes)
        all.push_back(item.identifier);
    for (const char* gap : {kToolbarSeparatorItem, kToolbarFlexibleSpaceItem, kToolbarSpaceItem})
        all.push_back(gap);
    return all;
}

bool Toolbar::isAllowed(const std::string& identifier) const {
    auto allowed = allowedItemIdentifiers();
    return std::find(allowed.begin(), allowed.end(), identifier) != allowed.end();
}

// Saves m_order and not the argument, because rebuild drops what it cannot place. With x unknown,
// {a, x, a} is stored as {a}.
void Toolbar::setItemIdentifiers(const std::vector<std::string>& order) {
    rebuild(order);
    if (m_allowsCustomization && m_store.save)
        m_store.save(m_order);
}

// The argument must not refer to m_order itself, which is cleared before the loop reads the order.
void Toolbar::rebuild(const std::vector<std::string>& order) {
    // Removing an action does not delete it, so item actions survive in m_actions and can be added
    // again. Gap actions are made afresh on each rebuild, so the old ones are deleted below.
    for (QAction* action : m_toolBar->actions())
        m_toolBar->removeAction(action);
    for (auto& gap : m_gaps)
        delete gap.data();
    m_gaps.clear();
    m_order.clear();
    for (const auto& id : order) {
        if (!isAllowed(id))
            continue;
        if (id == kToolbarSeparatorItem) {
            m_gaps.push_back(m_toolBar->addSeparator());
        } else if (id == kToolbarFlexibleSpaceItem || id == kToolbarSpaceItem) {
            auto* spacer = new QWidget(m_toolBar);
            // Expanding spacers share the width left over, pushing later items towards the far
            // end; the plain space stays 16 pixels wide.
            if (id == kToolbarFlexibleSpaceItem)
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(16);
            m_gaps.push_back(m_toolBar->addWidget(spacer));
        } else {
            // Gaps never reach this check and may repeat: {a, space, a, space} leaves a, space,
            // space on the bar.
            auto it = m_actions.find(id);
            // An item is on the bar once at most.
            if (it == m_actions.end() || !it->second ||
                std::find(m_order.begin(), m_order.end(), id) != m_order.end())
                continue;
            m_toolBar->addAction(it->second);
        }
        // Reached only by identifiers that were really placed, so m_order matches the bar position
        // by position. The palette relies on this when it uses row numbers as indexes.
        m_order.push_back(id);
    }
    validateItems();
}

// Returns null for an item that exists but is not on the bar at present.
QAction* Toolbar::actionFor(const std::string& identifier) const {
    if (std::find(m_order.begin(), m_order.end(), identifier) == m_order.end())
        return nullptr;
    auto it = m_actions.find(identifier);
    return it == m_actions.end() ? nullptr : it->second.data();
}

// Without a validator everything is enabled. Actions off the bar are updated as well, and rebuild
// calls this each time, so an item just added has the right state.
void Toolbar::validateItems() {
    for (auto& [id, action] : m_actions)
        if (action)
            action->setEnabled(!m_validator || m_validator(id));
}

QString Toolbar::paletteLabelOf(const std::string& identifier) const {
    if (identifier == kToolbarSeparatorItem)
        return m_texts.separator;
    if (identifier == kToolbarSpaceItem)
        return m_texts.space;
    if (identifier == kToolbarFlexibleSpaceItem)
        return m_texts.flexibleSpace;
    for (const ToolbarItem& item : m_prototypes)
        if (item.identifier == identifier)
            return item.paletteLabel.isEmpty() ? item.label : item.paletteLabel;
    return QString::fromStdString(identifier);
}

// Each button edits a copy of m_order and sends it through setItemIdentifiers, then both lists are
// refilled from the resulting m_order. The handlers capture locals by reference; that holds
// because exec blocks until the palette ends and the connections have the palette or one of its
// children as receiver.
void Toolbar::runCustomizationPalette() {
    if (!m_allowsCustomization)
        return;
    QWidget* owner = m_toolBar->window();
    QDialog palette(owner);
    palette.setObjectName("toolbarPalette");
    palette.setWindowTitle(m_texts.title);
    auto* current = new QListWidget(&palette);
    current->setObjectName("currentItems");
    auto* available = new QListWidget(&palette);
    available->setObjectName("availableItems");
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, &palette);
        b->setObjectName(name);
        // An auto-default button would become the default when focused and take Return away from
        // the done button.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* add = button(m_texts.add, "addButton");
    QPushButton* remove = button(m_texts.remove, "removeButton");
    QPushButton* up = button(m_texts.up, "upButton");
    QPushButton* down = button(m_texts.down, "downButton");
    QPushButton* defaults = button(m_texts.defaults, "defaultsButton");
    QPushButton* done = button(m_texts.done, "doneButton");
    done->setDefault(true);

    auto* moves = new QVBoxLayout;
    for (QPushButton* b : {add, remove, up, down})
        moves->addWidget(b);
    moves->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(current);
    lists->addLayout(moves);
    lists->addWidget(available);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(defaults);
    bottom->addStretch();
    bottom->addWidget(done);
    auto* layout = new QVBoxLayout(&palette);
    layout->addLayout(lists);
    layout->addLayout(bottom);

    auto entry = [this](QListWidget* list, const std::string& id) {
        auto* row = new QListWidgetItem(paletteLabelOf(id), list);
        // The row carries its identifier because the visible label need not be unique or lead back
        // to the item.
        row->setData(Qt::UserRole, QString::fromStdString(id));
        auto it = std::find_if(m_prototypes.begin(), m_prototypes.end(),
                               [&](const ToolbarItem& p) { return p.identifier == id; });
        if (it != m_prototypes.end())
            row->setIcon(it->image);
    };
    auto fill = [&](int currentRow) {
        current->clear();
        available->clear();
        for (const auto& id : m_order)
            entry(current, id);
        // Items not on the bar, and the gaps, which may be there any number of times.
        for (const auto& id : allowedItemIdentifiers())
            if (isGap(id) || std::find(m_order.begin(), m_order.end(), id) == m_order.end())
                entry(available, id);
        // Keeps a selection after a removal: taking row 3 of four leaves three rows, so row 2 is
        // selected. An empty list gives -1, meaning no current row.
        current->setCurrentRow(std::min(currentRow, current->count() - 1));
    };
    auto idAt = [](QListWidget* list, int row) { return list->item(row)->data(Qt::UserRole).toString().toStdString(); };
    // The order is taken by value, so it stays intact while rebuild clears m_order.
    auto apply = [&](std::vector<std::string> order, int currentRow) {
        setItemIdentifiers(order);
        fill(currentRow);
    };
    QObject::connect(add, &QPushButton::clicked, &palette, [&] {
        if (!available->currentItem())
            return;
        auto order = m_order;
        // Inserts after the selected row, or at the end if none is selected: with row 1 current,
        // the new item goes to index 2. That index is then selected, so repeated adds follow one
        // another.
        int at = current->currentRow() < 0 ? static_cast<int>(order.size()) : current->currentRow() + 1;
        order.insert(order.begin() + at, idAt(available, available->currentRow()));
        apply(order, at);
    });
    QObject::connect(remove, &QPushButton::clicked, &palette, [&] {
        int row = current->currentRow();
        if (row < 0)
            return;
        auto order = m_order;
        order.erase(order.begin() + row);
        apply(order, row);
    });
    auto move = [&](int by) {
        int row = current->currentRow();
        // Moving row 0 up gives -1 and moving the last row down gives the size; both are refused.
        // Otherwise the two neighbours swap and the selection follows the moved item.
        int to = row + by;
        if (row < 0 || to < 0 || to >= static_cast<int>(m_order.size()))
            return;
        auto order = m_order;
        std::swap(order[static_cast<size_t>(row)], order[static_cast<size_t>(to)]);
        apply(order, to);
    };
    QObject::connect(up, &QPushButton::clicked, &palette, [&] { move(-1); });
    QObject::connect(down, &QPushButton::clicked, &palette, [&] { move(1); });
    // The defaults go through the same path, so they are saved as the current order.
    QObject::connect(defaults, &QPushButton::clicked, &palette, [&] { apply(m_defaultOrder, 0); });
    QObject::connect(done, &QPushButton::clicked, &palette, &QDialog::accept);
    QObject::connect(available, &QListWidget::itemDoubleClicked, add, &QPushButton::click);

    fill(0);
    palette.setWindowModality(Qt::WindowModal);
    // This sizes the dialog before centring it, so it comes after the layout is complete.
    placeOverOwner(&palette, owner);
    if (paletteObserver()) {
        // Queued, so that the observer runs inside the palette's own loop.
        QMetaObject::invokeMethod(&palette, [&palette] {
            // Checked again because the observer may have been cleared between queuing and this
            // call.
            if (paletteObserver())
                paletteObserver()(palette);
        }, Qt::QueuedConnection);
    }
    // Every change is already applied and saved: Escape and the close box simply end it.
    palette.exec();
}

} // namespace velmora::ui
