// mailgrouptree.cpp - the console's tree control under the mail-group tree's update.
#include "console/mailgrouptree.h"

#include "console/imagelists.h"
#include "storage/configmailslot.h"

namespace vorlix::console {

// Lets the mail-group update work on a QTreeWidget: UpdateMailGroupTree wraps the tree in a
// short-lived adapter and passes it to TMailGroup::UpdateTreeNodes. Nodes are plain item pointers,
// and a null node is resolved here to the invisible root, so top-level items are handled like the
// others. The items belong to the tree and outlive the adapter.
QTreeWidgetItem* TMailGroupTree::Parent(TNode node) const {
    return node ? Item(node) : m_tree.invisibleRootItem();
}

// Returns a copy of the pointers, so adding or deleting children does not disturb a walk over the
// result.
std::vector<TMailGroupTree::TNode> TMailGroupTree::ChildNodes(TNode node) {
    QTreeWidgetItem* parent = Parent(node);
    std::vector<TNode> nodes;
    for (int i = 0; i < parent->childCount(); ++i)
        nodes.push_back(parent->child(i));
    return nodes;
}

std::string TMailGroupTree::NodeText(TNode node) {
    return Parent(node)->text(0).toStdString();
}

std::int32_t TMailGroupTree::NodeImage(TNode node) {
    return Parent(node)->data(0, kImageRole).toInt();
}

TMailGroupTree::TNode TMailGroupTree::AddNode(TNode parent, const std::string& text,
                                              std::int32_t image, const TObject& object) {
    auto* item = new QTreeWidgetItem(Parent(parent)); // owned by its parent item
    item->setText(0, QString::fromStdString(text));
    item->setData(0, kImageRole, image);
    if (object.m_Group)
        item->setData(0, kGroupIdRole, object.m_Group->m_Id);
    if (object.m_Mailslot)
        item->setData(0, kMailslotRole, QString::fromStdString(object.m_Mailslot->Name()));
    // An image number outside the list leaves the item without an icon; NodeImage still reports
    // the number.
    const auto& images = ObjectImages().ObjectList16;
    if (image >= 0 && image < images.Count())
        item->setIcon(0, images.Icon(image));
    return item;
}

// A null node is not mapped to the root here: deleting it does nothing.
void TMailGroupTree::DeleteNode(TNode node) {
    delete Item(node); // takes itself out of its parent and frees its descendants
}

void UpdateMailGroupTree(const storage::TConfig& config, const storage::TMailGroup& group,
                         QTreeWidget& tree, QTreeWidgetItem* item, bool withMailslots) {
    TMailGroupTree view(tree);
    group.UpdateTreeNodes(config, view, item, withMailslots);
}

} // namespace vorlix::console
