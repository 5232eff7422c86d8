// Catalog tree nodes.
#include "TreeNode.h"

#include "AppContext.h"
#include "addressbook/TextHelpers.h"
#include "ui/Images.h"

namespace velmora::dialbook {

namespace {
constexpr int kMaxDepth = 16; // a node file describing deeper trees is cut there
}

static std::unique_ptr<TreeNode> build(const PlistDictionary& dictionary, const AppContext& context, int depth) {
    auto node = std::make_unique<TreeNode>();
    if (const PlistValue* label = dictionary.find("Lable"); label && label->string())
        node->setNodeLable(context.text(*label->string(), "TreeNode"));
    if (const PlistValue* mask = dictionary.find("Mask")) {
        if (auto n = mask->integer())
            node->setNodeMask(static_cast<std::int32_t>(*n));
        else if (const std::string* s = mask->string())
            node->setNodeMask(ab::intValueOfText(*s));
    }
    if (const PlistValue* image = dictionary.find("Image"); image && image->string())
        node->setNodeIcon(context.imageNamed(*image->string()));
    if (const PlistValue* image = dictionary.find("Image-disable"); image && image->string())
        node->setNodeDisableIcon(context.imageNamed(*image->string()));
    if (const PlistValue* children = dictionary.find("Children"); children && children->array() && depth < kMaxDepth)
        for (const PlistValue& child : *children->array())
            if (child.dictionary())
                node->addChildNode(build(*child.dictionary(), context, depth + 1));
    return node;
}

std::unique_ptr<TreeNode> TreeNode::treeNodeWithDictinary(const PlistDictionary& dictionary, const AppContext& context) {
    return build(dictionary, context, 0);
}

void TreeNode::setNodeIcon(const QPixmap& icon) { m_nodeIcon = ui::resizedImage(icon, QSize(32, 32)); }

void TreeNode::setNodeDisableIcon(const QPixmap& icon) { m_nodeDisableIcon = ui::resizedImage(icon, QSize(32, 32)); }

TreeNode* TreeNode::childAtIndex(int index) const {
    if (index < 0 || index >= numberOfChildren())
        return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

} // namespace velmora::dialbook
