// Tests of the mail-group tree: creation and ids, look-ups, moves (a cyclic move refused), the
// INI form of a three-level tree and of files that would make a reader loop, the listing of a
// group's mailslots for a user, unique group names, and the tree update over a recording view.
#include "storage/configmailgroup.h"

#include "storage/config.h"
#include "storage/configmailslot.h"

#include "platform/files.h"
#include "tests/storage/mailslottestsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vorlix::storage {
namespace {

using GroupPtr = std::shared_ptr<TMailGroup>;

// Shared by all the tests below: the three helpers build groups and mailslots directly in
// m_config, so each test sets up its tree through them and then checks what the configuration
// reports.
class MailGroups : public mailslottest::ConfigFixture {
protected:
    GroupPtr Root() { return m_config->MailGroupRoot(); }
    // The name is set after CreateMailGroup has already placed the group below its parent, so no
    // uniqueness check applies here; one test makes 300 siblings all called "n".
    GroupPtr Group(const GroupPtr& parent, const std::string& name,
                   const std::string& description = "") {
        auto group = m_config->CreateMailGroup(parent);
        group->m_Name = name;
        group->m_Description = description;
        return group;
    }
    // Files the mailslot under the group by id, not by pointer. SetMailGroup runs before m_Lock is
    // taken; the lock covers only the two field writes and is released on return, so callers get
    // an unlocked mailslot.
    std::shared_ptr<TConfigMailslot> Slot(const std::string& name, std::int32_t kind,
                                          const GroupPtr& group, std::int32_t owner = 0,
                                          std::int32_t visibility = 0) {
        auto slot = Add(name, kind);
        slot->SetMailGroup(group->m_Id);
        std::lock_guard lock(slot->m_Lock);
        slot->m_UserOwner = owner;
        slot->m_Visibility = visibility;
        return slot;
    }
};

TEST_F(MailGroups, CreationInheritanceAndUniqueIds) {
    const auto a = Group(Root(), "a");
    const auto b = Group(a, "b");
    EXPECT_FALSE(a->m_InheritAccounting) << "below the root";
    EXPECT_TRUE(b->m_InheritAccounting) << "below another group";
    // b inherits and a does not, so the search upwards from b stops at a.
    EXPECT_EQ(b->GetAccountingGroup(), a);
    // Seeding the set with 0 makes a new group that reuses the root's id fail like any duplicate,
    // since insert then returns false. With 300 further groups, ids that wrapped within one byte
    // would collide.
    std::set<std::int32_t> ids{0, a->m_Id, b->m_Id};
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(ids.insert(Group(a, "n")->m_Id).second) << "a new id each time, never 0";
}

TEST_F(MailGroups, FindMoveAndCyclicMovesRefused) {
    const auto a = Group(Root(), "Sales");
    const auto b = Group(a, "East");
    const auto c = Group(b, "Leeds");
    const auto d = Group(Root(), "Staff");
    EXPECT_EQ(m_config->FindMailGroup(c->m_Id), c);
    // The look-up ignores case and descends the whole branch: "leeds" finds the group three levels
    // below the root.
    EXPECT_EQ(Root()->FindByName("leeds"), c);
    EXPECT_EQ(Root()->GetNameById(b->m_Id), "East");
    // An unknown id yields an empty string, not an error.
    EXPECT_EQ(Root()->GetNameById(12345), "");
    EXPECT_TRUE(c->IsWithinGroup(a->m_Id));
    EXPECT_FALSE(a->IsWithinGroup(c->m_Id));

    struct Case {
        const char* name;
        GroupPtr group;
        GroupPtr to;
        bool moved;
    };
    // The cases run in order on one tree, so the only move that succeeds comes last. Were b moved
    // to d first, c would no longer lie below a, and moving a below c would not be cyclic any
    // more.
    const Case cases[] = {
        {"below itself", a, a, false},   {"below its grandchild", a, c, false},
        {"the root", Root(), d, false},  {"no new parent", b, nullptr, false},
        {"below a sibling", b, d, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(m_config->MoveMailGroup(k.group, k.to), k.moved);
    }
    EXPECT_EQ(b->Parent(), d);
    EXPECT_TRUE(a->Children().empty());
    ASSERT_EQ(d->Children().size(), 1u);
    // c was never moved itself; it is within d because b took its branch along.
    EXPECT_TRUE(c->IsWithinGroup(d->m_Id));
}

TEST_F(MailGroups, AThreeLevelTreeThroughINIAndBack) {
    const auto a = Group(Root(), "Sales", "Sales people");
    const auto b = Group(a, "East");
    const auto c = Group(b, "Leeds", "The Leeds office");
    const auto d = Group(Root(), "Staff");
    a->m_EnableAccounting = true;
    a->m_AccountingPeriod = 2;
    a->m_NextPeriod = EncodeDate(2024, 2, 1);
    // Date and time of day add up to one value; the time part is there to show that the INI text
    // keeps hours, minutes and seconds.
    a->m_LastPeriod = EncodeDate(2024, 1, 1) + EncodeTime(12, 30, 15, 0);
    a->m_SendReport = true;
    a->m_ReportTo = "boss@example.org";
    a->m_EnableSendLimit = true;
    a->m_SendLimitMessages = 10;
    a->m_SendLimitVolume = 2048000;
    a->m_SendLimitMessageSize = 1024000;
    a->m_EnableMailboxLimit = true;
    a->m_MailboxLimit = 5000000;
    a->m_SendWarning = true;
    a->m_Warning = 80;

    testsupport::TTempFolder folder;
    TConfigINI ini(platform::JoinPath(folder.Path(), "export.ini"));
    Root()->SaveToINI(ini);
    // A group's section holds its number of children under "Children" and their ids under
    // "Children0", "Children1" and so on. The root has id 0 and two children, a and d, so d's id
    // is at index 1.
    EXPECT_EQ(ini.ReadString("MailGroup0", "Children", ""), "2");
    EXPECT_EQ(ini.ReadString("MailGroup0", "Children1", ""), std::to_string(d->m_Id));
    EXPECT_EQ(ini.ReadString(TMailGroup::INISection(a->m_Id), "LastPeriod", ""),
              "01/01/2024 12:30:15");

    // Builds a second tree, apart from the one in m_config, starting at id 0 with no parent. The
    // original groups stay untouched and serve as the expected values below.
    const auto root = TMailGroup::CreateFromINI(ini, 0, nullptr);
    EXPECT_EQ(root->m_Name, "Root");
    // The size checks are ASSERTs because the next lines index into the vectors; a short list must
    // end the test rather than be read past its end.
    ASSERT_EQ(root->Children().size(), 2u);
    const auto ra = root->Children()[0];
    ASSERT_EQ(ra->Children().size(), 1u);
    const auto rb = ra->Children()[0];
    ASSERT_EQ(rb->Children().size(), 1u);
    const auto rc = rb->Children()[0];
    EXPECT_EQ(rc->Parent(), rb);
    EXPECT_EQ(root->Children()[1]->m_Name, "Staff");
    EXPECT_EQ(rc->m_Id, c->m_Id);
    EXPECT_EQ(rc->m_Description, "The Leeds office");
    EXPECT_TRUE(rb->m_InheritAccounting);
    // Compares by the StreamItems list instead of naming fields, so a field added to that list is
    // covered here without a change to the test, though only with its default value until it is
    // set above.
    EXPECT_EQ(ItemImages(*ra, TMailGroup::StreamItems()), ItemImages(*a, TMailGroup::StreamItems()))
        << "every field of the group comes back";
}

TEST_F(MailGroups, INIFilesThatWouldLoopOrLackSections) {
    testsupport::TTempFolder folder;
    TConfigINI ini(platform::JoinPath(folder.Path(), "import.ini"));
    // Group 7 names its parent (0) and itself as children, and a child whose section is
    // missing; group 8 names 7, its grandparent.
    ini.WriteString("MailGroup0", "Name", "Root");
    ini.WriteInteger("MailGroup0", "Children", 1);
    ini.WriteInteger("MailGroup0", "Children0", 7);
    ini.WriteString("MailGroup7", "Name", "Loop");
    // 0x102 is 258, which does not fit a byte; reading keeps 258 - 256 = 2.
    ini.WriteInteger("MailGroup7", "AccountingPeriod", 0x102);
    // The count has to cover Children0 to Children3, here 0, 7, 9 and 8. On the path 0, 7 the
    // first two are skipped, which leaves 9 and 8 in that order.
    ini.WriteInteger("MailGroup7", "Children", 4);
    ini.WriteInteger("MailGroup7", "Children0", 0);
    ini.WriteInteger("MailGroup7", "Children1", 7);
    ini.WriteInteger("MailGroup7", "Children2", 9);
    ini.WriteInteger("MailGroup7", "Children3", 8);
    ini.WriteString("MailGroup8", "Name", "Below");
    ini.WriteInteger("MailGroup8", "Children", 1);
    // By the time group 8 is read the path is 0, 7, 8, so this entry is skipped too and group 8
    // ends up without children.
    ini.WriteInteger("MailGroup8", "Children0", 7);

    const auto root = TMailGroup::CreateFromINI(ini, 0, nullptr);
    ASSERT_EQ(root->Children().size(), 1u);
    const auto loop = root->Children()[0];
    EXPECT_EQ(loop->m_AccountingPeriod, 2) << "the low byte";
    ASSERT_EQ(loop->Children().size(), 2u) << "0 and 7 are on the path";
    const auto missing = loop->Children()[0];
    EXPECT_EQ(missing->m_Id, 9);
    EXPECT_EQ(missing->m_Name, "");
    // A group created below another group would inherit, but reading from the INI does not apply
    // that default: what the file lacks stays false, 0 or empty.
    EXPECT_FALSE(missing->m_InheritAccounting) << "no section: empty fields";
    EXPECT_EQ(missing->m_AccountingPeriod, 0);
    EXPECT_EQ(loop->Children()[1]->m_Name, "Below");
    EXPECT_TRUE(loop->Children()[1]->Children().empty());
}

TEST_F(MailGroups, ListMailslotsForEveryoneAndForAUser) {
    const auto sales = Group(Root(), "Sales", "Sales people");
    const auto east = Group(sales, "East", "");
    const auto empty = Group(Root(), "Empty", "nothing here");
    // A new configuration has its mail server, news server and postmaster in the root.
    ASSERT_EQ(m_config->FindMailslot("mailserver")->ObjectType(), TConfigMailslot::kMailServer);
    ASSERT_EQ(m_config->FindMailslot("newsserver")->ObjectType(), TConfigMailslot::kNewsServer);
    {
        // The owner and visibility are fixed here so that the postmaster shows up in the listing
        // for everyone but not in the one for user 5. The block releases the lock before any
        // listing runs.
        const auto postmaster = m_config->FindMailslot("postmaster");
        std::lock_guard lock(postmaster->m_Lock);
        postmaster->m_UserOwner = 0;
        postmaster->m_Visibility = TConfigMailslot::kVisibilityPrivate;
    }
    Slot("alice", TConfigMailslot::kMailbox, Root(), 5);
    Slot("bob", TConfigMailslot::kMailbox, sales, 6);
    Slot("list", TConfigMailslot::kMailingList, sales, 0, TConfigMailslot::kVisibilityPublic);
    Slot("carol", TConfigMailslot::kMailbox, east, 5);

    TMailslotListing all;
    // -2 lists without regard to a user. The result counts mailslots at every depth, not entries:
    // alice and postmaster in the root, bob and list in Sales, carol in East make 5, while the top
    // level has 3 entries.
    EXPECT_EQ(Root()->ListMailslots(*m_config, all, -2), 5);
    ASSERT_EQ(all.m_Entries.size(), 3u)
        << "alice and the postmaster, then Sales; never the servers nor Empty";
    EXPECT_EQ(all.m_Entries[0].m_Text, "alice");
    EXPECT_EQ(all.m_Entries[0].m_Mailslot->Name(), "alice");
    EXPECT_EQ(all.m_Entries[1].m_Text, "postmaster");
    EXPECT_EQ(all.m_Entries[2].m_Text, "Sales|Sales people");
    ASSERT_TRUE(all.m_Entries[2].m_Children);
    // Within a group the mailslots come first and the subgroups after them. A group's text is its
    // name, a bar and its description, and the bar stays when the description is empty, as in
    // "East|".
    const auto& salesList = all.m_Entries[2].m_Children->m_Entries;
    ASSERT_EQ(salesList.size(), 3u);
    EXPECT_EQ(salesList[0].m_Text, "bob");
    EXPECT_EQ(salesList[1].m_Text, "list");
    EXPECT_EQ(salesList[2].m_Text, "East|");

    // The id 5 matches the owner given to alice and carol above, so this user sees those two
    // through ownership and the mailing list through its public visibility.
    const auto userId = m_config->WithObjects([](TConfigObjects& o) {
        auto user = std::make_shared<TConfigUser>();
        user->m_Name = "member";
        user->m_Id = 5;
        o.m_Users.push_back(user);
        return user->m_Id;
    });
    TMailslotListing mine;
    EXPECT_EQ(Root()->ListMailslots(*m_config, mine, userId), 3) << "alice, carol, the public list";
    ASSERT_EQ(mine.m_Entries.size(), 2u);
    EXPECT_EQ(mine.m_Entries[0].m_Text, "alice");
    // bob belongs to user 6 and drops out, so list moves up to index 0 and East to index 1. East
    // is listed because carol, further down, is visible to the user.
    const auto& mineSales = mine.m_Entries[1].m_Children->m_Entries;
    ASSERT_EQ(mineSales.size(), 2u);
    EXPECT_EQ(mineSales[0].m_Text, "list");
    EXPECT_EQ(mineSales[1].m_Children->m_Entries[0].m_Text, "carol");
    (void)empty;
}

TEST_F(MailGroups, UniqueGroupNames) {
    Group(Root(), "Sales");
    Group(Root(), "SALES02");
    Group(Root(), "team07");
    struct Case {
        const char* name;
        const char* want;
    };
    // A name always gets a new number, even when it is free: "new" becomes "new01". Two final
    // digits are counted up until no group has the name, ignoring case: "sales01" gives "sales02",
    // taken by SALES02, then "sales03". One digit is no counter, so "x9" becomes "x901".
    const Case cases[] = {
        {"sales", "sales01"}, {"sales01", "sales03"}, {"team07", "team08"},
        {"new", "new01"},     {"x9", "x901"},         {"Root", "Root01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is changed in place, so each case needs its own string. No group is created
        // from the result, which keeps the cases independent of each other.
        std::string name = c.name;
        m_config->MakeUniqueMailGroupName(name);
        EXPECT_EQ(name, c.want);
    }
}

// A tree view in memory: nodes with a text, an image and what they stand for.
class TMemoryTree : public TMailTreeView {
public:
    // Each node owns its children through unique_ptr, so a node's address stays the same while the
    // vectors grow or shrink. The tests rely on this when they compare node pointers.
    struct TNodeData {
        std::string text;
        std::int32_t image = 0;
        TObject object;
        TNodeData* parent = nullptr;
        std::vector<std::unique_ptr<TNodeData>> children;
    };
    // Stands for the tree's invisible top: it is passed as the node to fill, and Shape prints only
    // what lies below it.
    TNodeData m_root;
    int m_added = 0;
    int m_deleted = 0;

    static TNodeData* Data(TNode node) { return static_cast<TNodeData*>(node); }
    // Returns a copy of the handles, so a caller can delete nodes while going through the list.
    std::vector<TNode> ChildNodes(TNode node) override {
        std::vector<TNode> nodes;
        for (const auto& child : Data(node)->children)
            nodes.push_back(child.get());
        return nodes;
    }
    std::string NodeText(TNode node) override { return Data(node)->text; }
    std::int32_t NodeImage(TNode node) override { return Data(node)->image; }
    TNode AddNode(TNode parent, const std::string& text, std::int32_t image,
                  const TObject& object) override {
        ++m_added;
        auto data = std::make_unique<TNodeData>();
        data->text = text;
        data->image = image;
        data->object = object;
        data->parent = Data(parent);
        Data(parent)->children.push_back(std::move(data));
        // data is empty after the move, so the handle is taken from the stored element.
        return Data(parent)->children.back().get();
    }
    // Needs a parent, so m_root must not be passed. Erasing the owner frees the whole branch, and
    // handles to the node or anything below it are invalid afterwards.
    void DeleteNode(TNode node) override {
        ++m_deleted;
        auto& siblings = Data(node)->parent->children;
        std::erase_if(siblings, [node](const auto& c) { return c.get() == node; });
    }
    // "text(image)[children]" of the branch.
    static std::string Shape(const TNodeData& node) {
        std::string text;
        for (const auto& child : node.children) {
            text += child->text + "(" + std::to_string(child->image) + ")";
            if (!child->children.empty())
                text += "[" + Shape(*child) + "]";
            // Each node is followed by a space, the last one too, which is why the expected
            // strings read "[bob(4) ]".
            text += " ";
        }
        return text;
    }
};

TEST_F(MailGroups, UpdateTreeNodesKeepsReusedNodesAndDropsStaleOnes) {
    const auto sales = Group(Root(), "Sales");
    const auto east = Group(sales, "East");
    Slot("alice", TConfigMailslot::kMailbox, Root());
    Slot("list", TConfigMailslot::kMailingList, sales);
    Slot("bob", TConfigMailslot::kMailbox, east);
    // The mailslots of a new configuration, in the root (the servers are nodes too).
    const std::string kDefaults = "mailserver(47) newsserver(48) postmaster(5) ";
    TMemoryTree tree;
    Root()->UpdateTreeNodes(*m_config, tree, &tree.m_root, true);
    // Here groups come before mailslots, unlike in the listing. A mailslot's image goes by its
    // kind, 4 for a mailbox and 6 for a mailing list, and groups show 49.
    EXPECT_EQ(TMemoryTree::Shape(tree.m_root),
              "Sales(49)[East(49)[bob(4) ] list(6) ] alice(4) " + kDefaults);
    EXPECT_EQ(tree.m_root.children[0]->object.m_Group, sales);
    EXPECT_EQ(tree.m_root.children[1]->object.m_Mailslot->Name(), "alice");

    // Stale nodes of both kinds go; the others stay the same nodes.
    const auto* salesNode = tree.m_root.children[0].get();
    tree.AddNode(&tree.m_root, "Gone", TMailGroup::kGroupImage, {});
    tree.AddNode(&tree.m_root, "ghost", TConfigMailslot::kMailbox, {});
    // Nodes are matched by name, so the rename makes the old East node stale, along with bob below
    // it. A new West branch is appended after list, which kept its node.
    east->m_Name = "West";
    // The two AddNode calls above were counted as well; the reset leaves only what the update
    // itself adds.
    tree.m_added = 0;
    Root()->UpdateTreeNodes(*m_config, tree, &tree.m_root, true);
    EXPECT_EQ(TMemoryTree::Shape(tree.m_root),
              "Sales(49)[list(6) West(49)[bob(4) ] ] alice(4) " + kDefaults);
    EXPECT_EQ(tree.m_root.children[0].get(), salesNode);
    EXPECT_EQ(tree.m_added, 2) << "West and its bob";

    // Without mailslots only group nodes are added, and mailslot nodes stay as they are.
    TMemoryTree groupsOnly;
    Root()->UpdateTreeNodes(*m_config, groupsOnly, &groupsOnly.m_root, false);
    EXPECT_EQ(TMemoryTree::Shape(groupsOnly.m_root), "Sales(49)[West(49) ] ");
}

} // namespace
} // namespace vorlix::storage
