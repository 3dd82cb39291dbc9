// configmailgroup.h - the mail-group tree (TMailGroup): groups of mailslots with accounting
// periods, send limits and mailbox limits, its recursive stream record and INI form, the
// listing of a group's mailslots for a user and the console's tree of groups. Groups are held
// by shared_ptr (a parent owns its children; a child refers to its parent weakly), so a
// thread that keeps a group survives its removal from the tree.
//
// Threads. The tree is walked and changed under the configuration lock (TConfig::Lock): the
// mail threads look groups up while the console or an import changes the tree. The members
// that take a TConfig take that lock themselves; callers of the others hold it (TConfig's
// FindMailGroup, CreateMailGroup and MoveMailGroup do).
#pragma once

#include "storage/configini.h"
#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {

class TConfig;
class TConfigMailslot;
class TMailGroup;

// A group's mailslots as a user may see them (TMailGroup::ListMailslots): first the group's
// own mailslots, then one entry per child group that lists any, holding that group's listing.
struct TMailslotListing {
    struct TEntry {
        // A mailslot's name, or a child group's Name "|" Description.
        std::string m_Text;
        std::shared_ptr<TConfigMailslot> m_Mailslot;  // a mailslot's entry
        std::unique_ptr<TMailslotListing> m_Children; // a child group's entry
    };
    std::vector<TEntry> m_Entries;
};

// The console's tree as the mail-group tree changes it. The console implements it over its
// tree control; nodes are opaque handles of that control (null: none).
class TMailTreeView {
public:
    using TNode = void*;
    // What a node stands for: a group or a mailslot.
    struct TObject {
        std::shared_ptr<TMailGroup> m_Group;
        std::shared_ptr<TConfigMailslot> m_Mailslot;
    };

    virtual ~TMailTreeView() = default;
    virtual std::vector<TNode> ChildNodes(TNode node) = 0;
    virtual std::string NodeText(TNode node) = 0;
    virtual std::int32_t NodeImage(TNode node) = 0;
    // Appends a child node with the text, the image as its image and selected image, and the
    // object it stands for.
    virtual TNode AddNode(TNode parent, const std::string& text, std::int32_t image,
                          const TObject& object) = 0;
    // Deletes the node with its descendants.
    virtual void DeleteNode(TNode node) = 0;
};

class TMailGroup : public std::enable_shared_from_this<TMailGroup> {
public:
    // The root: id 0, "Root", "Root Mail Group", no accounting.
    static std::shared_ptr<TMailGroup> CreateRoot();
    // A new child with a fresh id, appended to the parent's children; it inherits accounting
    // when the parent is not the root.
    static std::shared_ptr<TMailGroup> CreateChild(const std::shared_ptr<TMailGroup>& parent);

    // Reads the record and all descendants; with a parent, the group is appended to it.
    static std::shared_ptr<TMailGroup> CreateFromStream(TConfigReader& reader,
                                                        const std::shared_ptr<TMailGroup>& parent);
    // Writes the record and all descendants, parents before children.
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TMailGroup>& StreamItems();

    // The INI form: the section "MailGroup" + id with the fields, "Children" (their number)
    // and "Children0", "Children1", ... (their ids), each child in its own section. A read
    // starts from empty fields and keeps them for keys that are missing or unreadable, a
    // missing child section gives a child of that id with empty fields, and a child id already
    // on the path from the root (the group's own or an ancestor's) is skipped, so no file makes
    // the read recurse without end. With a parent, the group is appended to it.
    static std::shared_ptr<TMailGroup> CreateFromINI(TConfigINI& ini, std::int32_t id,
                                                     const std::shared_ptr<TMailGroup>& parent);
    // Writes the group's section and, recursively, its children's.
    void SaveToINI(TConfigINI& ini) const;
    static std::string INISection(std::int32_t id);

    // The image of a group's node in the console's tree.
    static constexpr std::int32_t kGroupImage = 49;

    // This group when its id matches, else the first match among the descendants, depth first.
    std::shared_ptr<TMailGroup> FindById(std::int32_t id);
    std::shared_ptr<TMailGroup> FindByName(std::string_view name);
    std::string GetNameById(std::int32_t id);
    // This group when it keeps its own accounting or has no parent, else the parent's.
    std::shared_ptr<TMailGroup> GetAccountingGroup();
    // True when this group or one of its ancestors has that id.
    bool IsWithinGroup(std::int32_t id) const;
    // True when `group` is this group or one of its descendants.
    bool Contains(const TMailGroup* group) const;
    // Appends this group and all its descendants, parents before children.
    void CollectGroups(std::vector<std::shared_ptr<TMailGroup>>& list);
    // Moves the group below a new parent. Refused (false) for the root, a null parent, and a
    // parent that is this group or one of its descendants.
    bool MoveTo(const std::shared_ptr<TMailGroup>& newParent);
    // Removes a child (with its descendants) from this group; false when it is no child.
    bool RemoveChild(const TMailGroup* child);
    // Appends a group that has no parent to the children.
    void AdoptChild(const std::shared_ptr<TMailGroup>& child);

    // Lists the mailslots of this group (and, nested, of its descendants) that the user may
    // see: the ones the user owns, or every one for the user id -2, or the ones
    // TConfig::CanUserAccess admits; never the mail server and news server objects. Child
    // groups that list nothing get no entry. Returns the number of mailslots listed, nested
    // ones included. Takes the configuration lock.
    std::int32_t ListMailslots(const TConfig& config, TMailslotListing& listing,
                               std::int32_t userId) const;
    // Brings the tree branch below the node in line with the group: one node per child group
    // (image kGroupImage; an existing group node of the same text is kept), recursively; then,
    // with mailslots, one node per mailslot of this group (image its ObjectType; an existing
    // other node of the same text is kept). Nodes that stand for nothing any more are deleted.
    // Takes the configuration lock.
    void UpdateTreeNodes(const TConfig& config, TMailTreeView& view, TMailTreeView::TNode node,
                         bool withMailslots) const;

    std::shared_ptr<TMailGroup> Parent() const { return m_Parent.lock(); }
    bool IsRoot() const { return m_Parent.expired(); }
    const std::vector<std::shared_ptr<TMailGroup>>& Children() const { return m_Children; }

    std::int32_t m_Id = 0;
    std::string m_Name;
    std::string m_Description;
    bool m_InheritAccounting = false;
    bool m_EnableAccounting = false;
    std::uint8_t m_AccountingPeriod = 0; // 0 daily, 1 weekly, 2 monthly, 3 annually
    TDateTime m_NextPeriod = 0.0;
    TDateTime m_LastPeriod = 0.0;
    bool m_SendReport = false;
    std::string m_ReportTo;
    bool m_EnableSendLimit = false;
    std::int32_t m_SendLimitMessages = 0;
    std::int32_t m_SendLimitVolume = 0;
    std::int32_t m_SendLimitMessageSize = 0;
    bool m_EnableMailboxLimit = false;
    std::int32_t m_MailboxLimit = 0;
    bool m_SendWarning = false;
    std::int32_t m_Warning = 0;

    TMailGroup() = default; // use the factories; public for std::make_shared

private:
    std::weak_ptr<TMailGroup> m_Parent;
    std::vector<std::shared_ptr<TMailGroup>> m_Children;
};

} // namespace vorlix::storage
