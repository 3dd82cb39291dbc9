// configmailgroup.h - the mail-group tree (TMailGroup): groups of mailslots with accounting
// periods, send limits and mailbox limits, and its recursive stream record. Groups are held
// by shared_ptr (a parent owns its children; a child refers to its parent weakly), so a
// thread that keeps a group survives its removal from the tree. The configuration changes
// the tree's shape under its lock.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {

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
