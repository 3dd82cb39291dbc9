// Tests of the mail-group tree in the console's tree control: the first update builds group
// and mailslot nodes with their images; a second one after the tree changed keeps the items
// that still stand for something (the same QTreeWidgetItems) and frees the stale ones.
#include "console/mailgrouptree.h"

#include "console/imagelists.h"
#include "storage/configmailslot.h"
#include "tests/support/qtfixture.h"

#include <QPointer>

namespace vorlix::console {
namespace {

using testing::QtTest;

// "text(image)[children]" of the branch below the item.
std::string Shape(const QTreeWidgetItem& item) {
    std::string text;
    for (int i = 0; i < item.childCount(); ++i) {
        const QTreeWidgetItem& child = *item.child(i);
        text += child.text(0).toStdString() + "(" +
                std::to_string(child.data(0, TMailGroupTree::kImageRole).toInt()) + ")";
        if (child.childCount() > 0)
            text += "[" + Shape(child) + "]";
        text += " ";
    }
    return text;
}

class MailGroupTree : public QtTest {};

TEST_F(MailGroupTree, UpdatesKeepReusedNodesAndDropStaleOnes) {
    BuildObjectImageLists();
    storage::TConfig& config = Config();
    const auto root = config.MailGroupRoot();
    const auto sales = config.CreateMailGroup(root);
    sales->m_Name = "Sales";
    const auto east = config.CreateMailGroup(sales);
    east->m_Name = "East";
    for (const auto& [name, group] :
         {std::pair{"zed", sales}, std::pair{"yan", east}, std::pair{"xia", root}}) {
        auto slot = std::make_shared<storage::TConfigMailslot>(name);
        slot->SetMailGroup(group->m_Id);
        ASSERT_TRUE(config.AddMailslot(slot));
    }

    QTreeWidget tree;
    auto* mailboxes = new QTreeWidgetItem(&tree, QStringList{"Mailboxes"});
    UpdateMailGroupTree(config, *root, tree, mailboxes, true);
    const std::string rootSlots = [&] {
        std::string text;
        for (const auto& slot : config.Mailslots())
            if (slot->MailGroup() == 0)
                text += slot->Name() + "(" + std::to_string(slot->ObjectType()) + ") ";
        return text;
    }();
    EXPECT_EQ(Shape(*mailboxes), "Sales(49)[East(49)[yan(4) ] zed(4) ] " + rootSlots);
    EXPECT_EQ(mailboxes->child(0)->data(0, TMailGroupTree::kGroupIdRole).toInt(), sales->m_Id);
    EXPECT_FALSE(mailboxes->child(0)->icon(0).isNull());

    QPointer<QTreeWidget> guard(&tree);
    QTreeWidgetItem* salesItem = mailboxes->child(0);
    QTreeWidgetItem* zedItem = salesItem->child(1);
    ASSERT_EQ(zedItem->text(0), "zed");
    EXPECT_EQ(zedItem->data(0, TMailGroupTree::kMailslotRole).toString(), "zed");
    config.MoveMailGroup(east, root);
    config.DeleteMailslot("yan");
    UpdateMailGroupTree(config, *root, tree, mailboxes, true);
    EXPECT_EQ(Shape(*mailboxes), "Sales(49)[zed(4) ] " + rootSlots + "East(49) ");
    EXPECT_EQ(mailboxes->child(0), salesItem) << "the same item";
    EXPECT_EQ(salesItem->child(0), zedItem);
}

} // namespace
} // namespace vorlix::console
