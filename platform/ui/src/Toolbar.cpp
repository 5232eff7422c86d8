// Window toolbar from item prototypes.
#include "ui/Toolbar.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace velmora::ui {

Toolbar::Toolbar(QMainWindow* window, std::string identifier)
    : QObject(window), m_identifier(std::move(identifier)), m_toolBar(new QToolBar(window)) {
    m_toolBar->setObjectName(QString::fromStdString(m_identifier));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setIconSize(QSize(32, 32));
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void Toolbar::setItems(std::vector<ToolbarItem> prototypes, const std::vector<std::string>& order) {
    m_toolBar->clear();
    m_actions.clear();
    m_order.clear();
    for (const auto& id : order) {
        if (id == kToolbarSeparatorItem) {
            m_toolBar->addSeparator();
            m_order.push_back(id);
            continue;
        }
        if (id == kToolbarFlexibleSpaceItem || id == kToolbarSpaceItem) {
            auto* spacer = new QWidget(m_toolBar);
            if (id == kToolbarFlexibleSpaceItem)
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(16);
            m_toolBar->addWidget(spacer);
            m_order.push_back(id);
            continue;
        }
        auto it = std::find_if(prototypes.begin(), prototypes.end(),
                               [&](const ToolbarItem& p) { return p.identifier == id; });
        if (it == prototypes.end())
            continue;
        ToolbarItem& item = *it;
        QAction* action = nullptr;
        if (item.view) {
            if (!item.minSize.isEmpty())
                item.view->setMinimumSize(item.minSize);
            if (!item.maxSize.isEmpty())
                item.view->setMaximumSize(item.maxSize);
            action = m_toolBar->addWidget(item.view);
        } else if (item.menu) {
            auto* button = new QToolButton(m_toolBar);
            button->setIcon(item.image);
            button->setMenu(item.menu);
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolTip(item.toolTip);
            button->setObjectName(QString::fromStdString(item.identifier));
            action = m_toolBar->addWidget(button);
        } else {
            action = m_toolBar->addAction(item.image, item.label);
            action->setObjectName(QString::fromStdString(item.identifier));
            if (item.action)
                connect(action, &QAction::triggered, this, [fn = item.action] { fn(); });
        }
        action->setText(item.label);
        action->setToolTip(item.toolTip);
        action->setProperty("paletteLabel", item.paletteLabel);
        m_actions[id] = action;
        m_order.push_back(id);
    }
    validateItems();
}

QAction* Toolbar::actionFor(const std::string& identifier) const {
    auto it = m_actions.find(identifier);
    return it == m_actions.end() ? nullptr : it->second.data();
}

void Toolbar::validateItems() {
    for (auto& [id, action] : m_actions)
        if (action)
            action->setEnabled(!m_validator || m_validator(id));
}

} // namespace velmora::ui
