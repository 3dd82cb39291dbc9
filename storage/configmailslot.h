// configmailslot.h - a mailslot (TConfigMailslot): a local mail recipient of a kind (mailbox,
// postmaster, list, archive, mail server, news server) with its own file
// "configuration\mailslots\" + name, written lazily under the mailslot's own lock.
//
// This is the configuration database's minimal mailslot: name, kind, description, group,
// visibility and creation time, enough for the configuration to create, load, save, find,
// rename and delete mailslots. The full object (members, options, templates, accounting) and
// its complete file layout belong to the mailbox-objects unit, which replaces SaveToStore and
// CreateFromStore. Lock order: the configuration lock before a mailslot's lock.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vorlix::storage {

class TConfigMailslot : public TConfigResource {
public:
    // Kinds.
    static constexpr std::int32_t kMailbox = 4;
    static constexpr std::int32_t kPostmaster = 5;
    static constexpr std::int32_t kMailingList = 6;
    static constexpr std::int32_t kArchive = 40;
    static constexpr std::int32_t kMailServer = 47;
    static constexpr std::int32_t kNewsServer = 48;

    // Creation values: kind 5 and visibility 2 for "postmaster", else kind 4 and 0;
    // description "New Mailslot"; created now.
    explicit TConfigMailslot(std::string name);

    // The file name below the database directory: "configuration\mailslots\" + name.
    static std::string StoreName(const std::string& name);

    // Loads the mailslot of that name from its own file; a missing file gives the creation
    // values, an unreadable one is logged and keeps them (and is not overwritten until the
    // mailslot changes).
    static std::shared_ptr<TConfigMailslot> CreateFromStore(const std::string& databaseRoot,
                                                            const std::string& name);
    // Writes its own file (atomically) and sets StoreSaved; false when it could not be written.
    bool SaveToStore(const std::string& databaseRoot);
    // Writes the file when it changed or its last write is older than 20 + 0..19 minutes.
    void SaveIfDue(const std::string& databaseRoot);
    void MarkChanged();
    // Sets the name (the configuration re-keys its list and the store follows).
    void Rename(const std::string& newName);

    std::string Name() const;
    std::string Description() const;
    std::int32_t MailGroup() const;
    void SetMailGroup(std::int32_t group);
    bool StoreSaved() const;

    // The mailslot lock: guards the fields below and the own file.
    mutable std::recursive_mutex m_Lock;

    std::string m_Name;
    std::int32_t m_ObjectType = kMailbox;
    std::int32_t m_Visibility = 0;
    std::int32_t m_MailGroup = 0;
    TDateTime m_Created = 0.0;
    std::string m_Description = "New Mailslot";
    bool m_StoreSaved = false;
    TDateTime m_LastStoreSave = 0.0;   // never stored
};

} // namespace vorlix::storage
