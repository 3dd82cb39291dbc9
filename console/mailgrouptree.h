// mailgrouptree.h - the console's tree control as the mail-group tree updates it
// (TMailGroup::UpdateTreeNodes): nodes are QTreeWidgetItems under a QTreeWidget. A node keeps
// its image number and what it stands for in item data (a group by its id, a mailslot by its
// name), so that a node outliving its object never refers to freed memory; its icon is the
// image from ObjectList16 when that list has it. Main thread only.
#pragma once

#include "storage/configmailgroup.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace vorlix::console {

class TMailGroupTree final : public storage::TMailTreeView {
public:
    // Item data roles of column 0.
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr int kGroupIdRole = Qt::UserRole + 2;
    static constexpr int kMailslotRole = Qt::UserRole + 3;

    explicit TMailGroupTree(QTreeWidget& tree) : m_tree(tree) {}

    // A null node is the tree's invisible root.
    std::vector<TNode> ChildNodes(TNode node) override;
    std::string NodeText(TNode node) override;
    std::int32_t NodeImage(TNode node) override;
    TNode AddNode(TNode parent, const std::string& text, std::int32_t image,
                  const TObject& object) override;
    void DeleteNode(TNode node) override;

    static QTreeWidgetItem* Item(TNode node) { return static_cast<QTreeWidgetItem*>(node); }

private:
    QTreeWidgetItem* Parent(TNode node) const;

    QTreeWidget& m_tree;
};

// Brings the branch below the item (null: the top level) in line with the group.
void UpdateMailGroupTree(const storage::TConfig& config, const storage::TMailGroup& group,
                         QTreeWidget& tree, QTreeWidgetItem* item, bool withMailslots);

} // namespace vorlix::console
