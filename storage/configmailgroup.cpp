// configmailgroup.cpp - the mail-group tree, its stream record and INI form, the listing of
// its mailslots and the console's tree of groups.
#include "storage/configmailgroup.h"

#include "storage/config.h"
#include "storage/configmailslot.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace vorlix::storage {

namespace {

// A new child's id: a random number in the high half, the time in the low half.
std::int32_t NewMailGroupId() {
    // The high half comes from the random source, so ids drawn within the same time step can still
    // differ. CreateChild draws again when the result is already in use.
    const std::uint32_t high = ConfigRandom(65535);
    const double now = Now() * 4095.0;
    // Now counts in days, so one step of the low half lasts 86400 / 4095, about 21 seconds, and
    // the 16 bits wrap after about 16 days. The time alone therefore cannot make an id unique.
    const auto low =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(now)) & 0xFFFF);
    // A high half of 0x8000 or more sets the sign bit, so ids can be negative. Code that handles
    // ids must not take a negative one as invalid.
    return static_cast<std::int32_t>((high << 16) | low);
}

// The INI keys of the children.
constexpr const char* kChildrenKey = "Children";

} // namespace

// The id stays at its initial 0 and no parent is set. The missing parent is what IsRoot tests,
// while CreateFromStream recognises the root's record by id 0.
std::shared_ptr<TMailGroup> TMailGroup::CreateRoot() {
    auto root = std::make_shared<TMailGroup>();
    root->m_Name = "Root";
    root->m_Description = "Root Mail Group";
    return root;
}

// Draws an id that is free in the whole tree before the group is linked to the parent. A null
// parent gives a group that stands alone, for which only the id 0 is refused.
std::shared_ptr<TMailGroup> TMailGroup::CreateChild(const std::shared_ptr<TMailGroup>& parent) {
    auto group = std::make_shared<TMailGroup>();
    // An id another group has (or the root's 0) would put mailboxes into the wrong group.
    std::shared_ptr<TMailGroup> root = parent;
    // Climbs to the top of the tree so that the search below covers every branch, not just the one
    // under the parent.
    while (root && root->Parent())
        root = root->Parent();
    // The group is not in the tree yet while ids are tried. If it were, FindById would find the
    // group itself under its new id and the loop would not end.
    do {
        group->m_Id = NewMailGroupId();
    } while (group->m_Id == 0 || (root && root->FindById(group->m_Id)));
    if (parent) {
        // A group directly below the root keeps its own accounting, as the root has none to hand
        // down. Deeper groups start by inheriting, which GetAccountingGroup follows upwards.
        group->m_InheritAccounting = !parent->IsRoot();
        group->m_Parent = parent;
        parent->m_Children.push_back(group);
    }
    return group;
}

const TItemTable<TMailGroup>& TMailGroup::StreamItems() {
    using G = TMailGroup;
    // The order of the entries is the order of the fields in the stream, with the children nested
    // between the description and the accounting fields. Moving an entry changes the format. The
    // INI code walks the same table, and the id is kept out of it because the section name carries
    // it.
    static const TItemTable<G> table = {
        item::Int32("Id", &G::m_Id).NoIni(),
        item::String("Name", &G::m_Name),
        item::String("Description", &G::m_Description),
        item::Record<G>(
            "Children",
            [](G& g, TConfigReader& rd) {
                // Each nested record links itself to its parent inside CreateFromStream, so the
                // returned pointer can be dropped here.
                const std::int32_t count = rd.ReadCount();
                // This works only while the group is already held by a shared_ptr, which is why
                // CreateFromStream makes the group shared before it reads the items.
                const auto self = g.shared_from_this();
                for (std::int32_t i = 0; i < count; ++i)
                    CreateFromStream(rd, self);
            },
            [](const G& g, TConfigWriter& w) {
                w.WriteInt32(static_cast<std::int32_t>(g.m_Children.size()));
                for (const auto& child : g.m_Children)
                    child->SaveToStream(w);
            }),
        item::Bool("InheritAccounting", &G::m_InheritAccounting).From(262, false),
        item::Bool("EnableAccounting", &G::m_EnableAccounting).From(262, false),
        item::Byte("AccountingPeriod", &G::m_AccountingPeriod).From(262, std::uint8_t{0}),
        item::Date("NextPeriod", &G::m_NextPeriod).From(262, 0.0),
        item::Bool("SendReport", &G::m_SendReport).From(262, false),
        item::String("ReportTo", &G::m_ReportTo).From(262, ""),
        item::Bool("EnableSendLimit", &G::m_EnableSendLimit).From(262, false),
        item::Int32("SendLimitMessages", &G::m_SendLimitMessages).From(262, 0),
        item::Int32("SendLimitVolume", &G::m_SendLimitVolume).From(262, 0),
        item::Int32("SendLimitMessageSize", &G::m_SendLimitMessageSize).From(262, 0),
        item::Bool("EnableMailboxLimit", &G::m_EnableMailboxLimit).From(262, false),
        item::Int32("MailboxLimit", &G::m_MailboxLimit).From(262, 0),
        item::Date("LastPeriod", &G::m_LastPeriod).From(265, 0.0),
        item::Bool("SendWarning", &G::m_SendWarning).From(265, false),
        item::Int32("Warning", &G::m_Warning).From(265, 90),
    };
    return table;
}

// Recursion runs through the item table: ReadItems reaches the "Children" entry, which calls this
// function again for each child with the group as the parent.
std::shared_ptr<TMailGroup>
TMailGroup::CreateFromStream(TConfigReader& reader, const std::shared_ptr<TMailGroup>& parent) {
    // The object lives until the function returns, so it spans the nested calls made from within
    // ReadItems.
    TConfigReader::TNest nest(reader);
    auto group = std::make_shared<TMailGroup>();
    if (parent) {
        group->m_Parent = parent;
        parent->m_Children.push_back(group);
    }
    ReadItems(*group, StreamItems(), reader);
    // Only the top group gets these substitute texts. A nested group stored with an empty name
    // keeps it.
    if (!parent) {
        if (group->m_Name.empty())
            group->m_Name = "Root";
        if (group->m_Description.empty())
            group->m_Description = "Root Mail Group";
    }
    // Id 0 belongs to the root, which has no accounting, so a flag stored for it is overruled.
    if (group->m_Id == 0)
        group->m_EnableAccounting = false;
    return group;
}

void TMailGroup::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

// The id is written in signed decimal: 7 gives "MailGroup7" and -7 gives "MailGroup-7". Reader and
// writer both take the name from here and so agree on it.
std::string TMailGroup::INISection(std::int32_t id) {
    return "MailGroup" + std::to_string(id);
}

namespace {

// Reads one section and then, recursively, the sections its children keys name. path holds the ids
// from the root down to the group being read and is shared by the whole recursion.
std::shared_ptr<TMailGroup> ReadGroupINI(TConfigINI& ini, std::int32_t id,
                                         const std::shared_ptr<TMailGroup>& parent,
                                         std::set<std::int32_t>& path) {
    auto group = std::make_shared<TMailGroup>();
    ClearItems(*group, TMailGroup::StreamItems());
    if (parent)
        parent->AdoptChild(group);
    // The table marks the id as having no INI key, so it has to be set from the argument.
    group->m_Id = id;
    const std::string section = TMailGroup::INISection(id);
    // Every field but the children: those are read below, each from its own section.
    ReadItemsINI(*group, TMailGroup::StreamItems(), ini, section, "");
    path.insert(id);
    int count = 0;
    // A missing or unreadable count leaves 0, which gives a group without children.
    ini.ReadIntegerInto(section, kChildrenKey, count);
    for (int i = 0; i < count; ++i) {
        // Reset on each turn so that an unreadable key does not repeat the previous child's id. It
        // then stands for id 0, which is skipped whenever the root is on the path.
        int childId = 0;
        ini.ReadIntegerInto(section, kChildrenKey + std::to_string(i), childId);
        if (path.count(childId) != 0) // would recurse without end
            continue;
        ReadGroupINI(ini, childId, group, path);
    }
    // Taking the id out again makes this a record of the current path and not of all groups seen.
    // Two separate branches may therefore name the same id, and each gets its own group.
    path.erase(id);
    return group;
}

} // namespace

// Puts the ids of the parent and of everything above it on the path first. A section that names
// one of those groups as a child is then skipped, just as within the file itself.
std::shared_ptr<TMailGroup> TMailGroup::CreateFromINI(TConfigINI& ini, std::int32_t id,
                                                      const std::shared_ptr<TMailGroup>& parent) {
    std::set<std::int32_t> path;
    for (auto above = parent; above; above = above->Parent())
        path.insert(above->m_Id);
    return ReadGroupINI(ini, id, parent, path);
}

void TMailGroup::SaveToINI(TConfigINI& ini) const {
    const std::string section = INISection(m_Id);
    for (const TItem<TMailGroup>& it : StreamItems()) {
        // The children's count and ids are written here, at their place in the table, since
        // WriteItemINI writes nothing for a Record item.
        if (std::string_view(it.m_Name) == kChildrenKey) {
            ini.WriteInteger(section, kChildrenKey, static_cast<int>(m_Children.size()));
            for (std::size_t i = 0; i < m_Children.size(); ++i)
                ini.WriteInteger(section, kChildrenKey + std::to_string(i), m_Children[i]->m_Id);
            continue;
        }
        WriteItemINI(*this, it, ini, section, "");
    }
    // Children follow after the group's own section is complete. An empty list ends the recursion.
    for (const auto& child : m_Children)
        child->SaveToINI(ini);
}

std::shared_ptr<TMailGroup> TMailGroup::FindById(std::int32_t id) {
    if (m_Id == id)
        return shared_from_this();
    for (const auto& child : m_Children)
        if (auto found = child->FindById(id))
            return found;
    return nullptr;
}

std::shared_ptr<TMailGroup> TMailGroup::FindByName(std::string_view name) {
    if (platform::SameText(m_Name, name))
        return shared_from_this();
    for (const auto& child : m_Children)
        if (auto found = child->FindByName(name))
            return found;
    return nullptr;
}

// An unknown id and a group with an empty name both give an empty text, so the result cannot tell
// them apart.
std::string TMailGroup::GetNameById(std::int32_t id) {
    const auto group = FindById(id);
    return group ? group->m_Name : std::string();
}

// With group A keeping its own accounting, B below it inheriting and C below B inheriting, a call
// on C climbs through B and returns A. A group whose parent no longer exists answers for itself.
std::shared_ptr<TMailGroup> TMailGroup::GetAccountingGroup() {
    auto parent = Parent();
    if (!m_InheritAccounting || !parent)
        return shared_from_this();
    return parent->GetAccountingGroup();
}

bool TMailGroup::IsWithinGroup(std::int32_t id) const {
    if (m_Id == id)
        return true;
    const auto parent = Parent();
    return parent && parent->IsWithinGroup(id);
}

// Compares objects and not ids, so another group with an equal id does not count. A null pointer
// matches nothing and gives false.
bool TMailGroup::Contains(const TMailGroup* group) const {
    if (group == this)
        return true;
    return std::any_of(m_Children.begin(), m_Children.end(),
                       [group](const auto& child) { return child->Contains(group); });
}

void TMailGroup::CollectGroups(std::vector<std::shared_ptr<TMailGroup>>& list) {
    list.push_back(shared_from_this());
    for (const auto& child : m_Children)
        child->CollectGroups(list);
}

bool TMailGroup::MoveTo(const std::shared_ptr<TMailGroup>& newParent) {
    const auto oldParent = Parent();
    // Moving a group below itself or a descendant would cut the branch off from the root and leave
    // groups that own each other in a ring, never to be freed.
    if (!oldParent || !newParent || Contains(newParent.get()))
        return false;
    // The parent's list may hold the last reference to this group. Without this one, RemoveChild
    // could destroy the object in the middle of its own method.
    auto self = shared_from_this();
    // RemoveChild also clears the parent link, so the new parent is set after it. Moving to the
    // present parent is allowed and puts the group at the end of its children.
    oldParent->RemoveChild(this);
    m_Parent = newParent;
    newParent->m_Children.push_back(std::move(self));
    return true;
}

void TMailGroup::AdoptChild(const std::shared_ptr<TMailGroup>& child) {
    child->m_Parent = weak_from_this();
    m_Children.push_back(child);
}

std::int32_t TMailGroup::ListMailslots(const TConfig& config, TMailslotListing& listing,
                                       std::int32_t userId) const {
    // The calls for the child groups take the lock again on the same thread, so it must be one
    // that a thread may take repeatedly.
    std::lock_guard lock(config.Lock());
    std::int32_t count = 0;
    for (const auto& slot : config.Mailslots()) {
        const std::int32_t type = slot->ObjectType();
        if (type == TConfigMailslot::kMailServer || type == TConfigMailslot::kNewsServer)
            continue;
        if (slot->MailGroup() != m_Id)
            continue;
        if (slot->UserOwner() == userId || userId == -2 || config.CanUserAccess(*slot, userId)) {
            listing.m_Entries.push_back({slot->Name(), slot, nullptr});
            ++count;
        }
    }
    for (const auto& child : m_Children) {
        // The child lists into its own object, which is attached only when something was found. A
        // group with no visible mailslots of its own still appears when a group below it has some.
        auto nested = std::make_unique<TMailslotListing>();
        const std::int32_t found = child->ListMailslots(config, *nested, userId);
        if (found == 0)
            continue;
        listing.m_Entries.push_back(
            {child->m_Name + "|" + child->m_Description, nullptr, std::move(nested)});
        // The count covers mailslots, not entries: two own mailslots and a child group with three
        // give 5, while m_Entries holds three entries.
        count += found;
    }
    return count;
}

// Compares the present nodes with the groups by their text. With nodes A and B and groups B and C,
// the node B is kept, C is added and A is deleted, so nodes that stay keep their state in the
// view.
void TMailGroup::UpdateTreeNodes(const TConfig& config, TMailTreeView& view,
                                 TMailTreeView::TNode node, bool withMailslots) const {
    std::lock_guard lock(config.Lock());
    std::vector<std::pair<TMailTreeView::TNode, std::string>> groupNodes;
    std::vector<std::pair<TMailTreeView::TNode, std::string>> otherNodes;
    // The image decides which set a node belongs to, so a mailslot named like a group is not
    // mistaken for that group's node.
    for (TMailTreeView::TNode child : view.ChildNodes(node)) {
        auto& set = view.NodeImage(child) == kGroupImage ? groupNodes : otherNodes;
        set.emplace_back(child, view.NodeText(child));
    }
    // Takes the first node of the set with that text out of the set; null when none has it.
    const auto take = [](auto& set, const std::string& text) -> TMailTreeView::TNode {
        // A node that is claimed leaves the set. Two groups of the same name therefore claim two
        // different nodes, and what is left at the end stands for nothing any more.
        const auto it = std::find_if(set.begin(), set.end(),
                                     [&text](const auto& entry) { return entry.second == text; });
        if (it == set.end())
            return nullptr;
        TMailTreeView::TNode found = it->first;
        set.erase(it);
        return found;
    };

    for (const auto& group : m_Children) {
        TMailTreeView::TNode groupNode = take(groupNodes, group->m_Name);
        if (!groupNode)
            groupNode = view.AddNode(node, group->m_Name, kGroupImage, {group, nullptr});
        // A node that was just added has no children yet, and this call fills it. A kept node has
        // its own branch compared in the same way.
        group->UpdateTreeNodes(config, view, groupNode, withMailslots);
    }
    for (const auto& entry : groupNodes)
        view.DeleteNode(entry.first);

    // Without mailslots the other nodes are left alone, neither added nor deleted.
    if (!withMailslots)
        return;
    for (const auto& slot : config.Mailslots()) {
        if (slot->MailGroup() != m_Id)
            continue;
        const std::string name = slot->Name();
        if (!take(otherNodes, name))
            view.AddNode(node, name, slot->ObjectType(), {nullptr, slot});
    }
    for (const auto& entry : otherNodes)
        view.DeleteNode(entry.first);
}

// Looks among the direct children only and compares by address. Erasing may drop the last
// reference, so a caller that still needs the group must hold its own, as MoveTo does.
bool TMailGroup::RemoveChild(const TMailGroup* child) {
    const auto it = std::find_if(m_Children.begin(), m_Children.end(),
                                 [child](const auto& c) { return c.get() == child; });
    if (it == m_Children.end())
        return false;
    (*it)->m_Parent.reset();
    m_Children.erase(it);
    return true;
}

} // namespace vorlix::storage
