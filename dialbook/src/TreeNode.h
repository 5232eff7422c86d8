// One node of the catalog tree, built from the node dictionaries of AddressBook.plist.
#pragma once

#include "foundation/PropertyList.h"

#include <QPixmap>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::dialbook {

class AppContext;

class TreeNode {
public:
    // A node and its whole subtree; labels from the string table "TreeNode", icons from the
    // bundle's images.
    static std::unique_ptr<TreeNode> treeNodeWithDictinary(const PlistDictionary& dictionary, const AppContext& context);

    const QString& nodeLable() const { return m_nodeLable; }
    void setNodeLable(QString label) { m_nodeLable = std::move(label); }
    // Icons are kept at 32 x 32.
    const QPixmap& nodeIcon() const { return m_nodeIcon; }
    void setNodeIcon(const QPixmap& icon);
    const QPixmap& nodeDisableIcon() const { return m_nodeDisableIcon; }
    void setNodeDisableIcon(const QPixmap& icon);
    std::int32_t nodeMask() const { return m_nodeMask; }
    void setNodeMask(std::int32_t mask) { m_nodeMask = mask; }

    int numberOfChildren() const { return static_cast<int>(m_children.size()); }
    bool isItemExpandable() const { return !m_children.empty(); }
    // Null for an index out of range.
    TreeNode* childAtIndex(int index) const;
    void addChildNode(std::unique_ptr<TreeNode> node) { m_children.push_back(std::move(node)); }

private:
    QString m_nodeLable;
    QPixmap m_nodeIcon, m_nodeDisableIcon;
    std::int32_t m_nodeMask = 0;
    std::vector<std::unique_ptr<TreeNode>> m_children;
};

} // namespace velmora::dialbook
