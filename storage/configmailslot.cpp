// configmailslot.cpp - the minimal mailslot and its own file.
#include "storage/configmailslot.h"

#include "platform/files.h"
#include "storage/storagelog.h"

namespace vorlix::storage {

namespace {

// The items this minimal file carries: the head of the mailslot file layout (version word,
// name, kind, visibility, group, creation time), then the description.
void ReadMailslotFile(TConfigMailslot& m, platform::TStream& stream) {
    const std::uint32_t version = TConfigReader(stream, 0).ReadUInt32();
    if (!IsConfigVersionSupported(version)) TConfigReader::Invalid();
    TConfigReader rd(stream, version);
    rd.ReadString();   // the stored name: the object keeps the name it is loaded under
    m.m_ObjectType = rd.ReadInt32();
    if (rd.AtLeast(299))
        m.m_Visibility = rd.ReadInt32();
    else
        m.m_Visibility = m.m_Name == "postmaster" ? 2 : 0;
    if (rd.AtLeast(259)) {
        m.m_MailGroup = rd.ReadInt32();
        m.m_Created = rd.ReadDateTime();
    } else {
        m.m_MailGroup = 0;
        m.m_Created = 0.0;
    }
    m.m_Description = rd.ReadString();
}

std::string WriteMailslotFile(const TConfigMailslot& m) {
    platform::TMemoryStream stream;
    TConfigWriter w(stream);
    w.WriteUInt32(kConfigVersion);
    w.WriteString(m.m_Name);
    w.WriteInt32(m.m_ObjectType);
    w.WriteInt32(m.m_Visibility);
    w.WriteInt32(m.m_MailGroup);
    w.WriteDateTime(m.m_Created);
    w.WriteString(m.m_Description);
    return stream.Data();
}

} // namespace

TConfigMailslot::TConfigMailslot(std::string name)
    : m_Name(std::move(name)), m_Created(Now()) {
    if (m_Name == "postmaster") {
        m_ObjectType = kPostmaster;
        m_Visibility = 2;
    }
}

std::string TConfigMailslot::StoreName(const std::string& name) {
    return "configuration\\mailslots\\" + name;
}

std::shared_ptr<TConfigMailslot> TConfigMailslot::CreateFromStore(
    const std::string& databaseRoot, const std::string& name) {
    auto slot = std::make_shared<TConfigMailslot>(name);
    std::lock_guard lock(slot->m_Lock);
    try {
        const std::string path = platform::ToHostPath(databaseRoot, StoreName(name));
        if (platform::FileExists(path)) {
            platform::TMemoryStream stream;
            stream.LoadFromFile(path);
            TConfigMailslot loaded(name);
            ReadMailslotFile(loaded, stream);
            slot->m_ObjectType = loaded.m_ObjectType;
            slot->m_Visibility = loaded.m_Visibility;
            slot->m_MailGroup = loaded.m_MailGroup;
            slot->m_Created = loaded.m_Created;
            slot->m_Description = loaded.m_Description;
            slot->m_StoreSaved = false;   // rewritten in the current layout when due
        }
    } catch (const std::exception& e) {
        // Keep the damaged file for the administrator: not rewritten until the mailslot changes.
        slot->m_StoreSaved = true;
        slot->m_LastStoreSave = Now();
        StorageLogException(e.what(), "Loading Mailslot " + name);
    }
    return slot;
}

bool TConfigMailslot::SaveToStore(const std::string& databaseRoot) {
    std::lock_guard lock(m_Lock);
    try {
        const std::string path = platform::ToHostPath(databaseRoot, StoreName(m_Name));
        platform::MakeFolderTree(platform::ParentFolder(path));
        platform::WriteFileAtomic(path, WriteMailslotFile(*this));
        m_StoreSaved = true;
        return true;
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Saving Mailslot " + m_Name);
        return false;
    }
}

void TConfigMailslot::SaveIfDue(const std::string& databaseRoot) {
    std::lock_guard lock(m_Lock);
    const double r = ConfigRandom(20);
    const TDateTime now = Now();
    if (now - (20.0 + r) / 1440.0 > m_LastStoreSave) m_StoreSaved = false;
    if (!m_StoreSaved) {
        SaveToStore(databaseRoot);
        m_LastStoreSave = now;
    }
}

void TConfigMailslot::MarkChanged() {
    std::lock_guard lock(m_Lock);
    m_StoreSaved = false;
}

void TConfigMailslot::Rename(const std::string& newName) {
    std::lock_guard lock(m_Lock);
    m_Name = newName;
}

std::string TConfigMailslot::Name() const {
    std::lock_guard lock(m_Lock);
    return m_Name;
}

std::string TConfigMailslot::Description() const {
    std::lock_guard lock(m_Lock);
    return m_Description;
}

std::int32_t TConfigMailslot::MailGroup() const {
    std::lock_guard lock(m_Lock);
    return m_MailGroup;
}

void TConfigMailslot::SetMailGroup(std::int32_t group) {
    std::lock_guard lock(m_Lock);
    m_MailGroup = group;
    m_StoreSaved = false;
}

bool TConfigMailslot::StoreSaved() const {
    std::lock_guard lock(m_Lock);
    return m_StoreSaved;
}

} // namespace vorlix::storage
