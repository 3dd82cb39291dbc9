// configuser.cpp - users, finger entries, the network-synchronisation grid, crawler jobs.
#include "storage/configuser.h"

namespace vorlix::storage {

std::int32_t TConfigUser::NewUserId() {
    return static_cast<std::int32_t>(ConfigRandom(268435454)) + 1;
}

TConfigUser::TConfigUser() : m_Id(NewUserId()) {}

TConfigUser TConfigUser::CreateAdministrator() {
    TConfigUser u;
    u.m_Id = kAdministratorId;
    u.m_Name = "admin";
    u.m_Description = "Administrator";
    u.m_Privileges = kPrivAll;
    return u;
}

TConfigUser TConfigUser::CreateGuest() {
    TConfigUser u;
    u.m_Id = kGuestId;
    u.m_Name = "anonymous";
    u.m_Description = "Guest";
    u.m_Privileges = 0;
    u.m_PostGroups.clear();
    return u;
}

TConfigUser TConfigUser::CreateCopy(const TConfigUser& source) {
    TConfigUser u = source;
    u.m_Homepages.clear();
    u.m_Privileges = 0;
    return u;
}

const TItemTable<TConfigUser>& TConfigUser::StreamItems() {
    using U = TConfigUser;
    static const TItemTable<U> table = {
        item::Int32("Id", &U::m_Id),
        item::String("Name", &U::m_Name),
        item::String("Description", &U::m_Description),
        item::Scrambled("Password", &U::m_Password),
        item::Strings("ReadGroups", &U::m_ReadGroups),
        item::Strings("PostGroups", &U::m_PostGroups),
        item::String("Homepages", &U::m_Homepages),
        item::Int32("Privileges", &U::m_Privileges),
        item::Strings("Prefs", &U::m_Prefs).From(294, TConfigLines{}),
    };
    return table;
}

TConfigUser TConfigUser::CreateFromStream(TConfigReader& reader) {
    TConfigUser u;
    ReadItems(u, StreamItems(), reader);
    return u;
}

void TConfigUser::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

bool TConfigUser::CheckPassword(std::string_view given) const {
    if (m_Password.empty() || given.size() != m_Password.size())
        return false;
    unsigned char diff = 0; // no early exit: the time does not tell how much matched
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ m_Password[i]);
    return diff == 0;
}

const TItemTable<TConfigFinger>& TConfigFinger::StreamItems() {
    using F = TConfigFinger;
    static const TItemTable<F> table = {
        item::String("Account", &F::m_Account),
        item::Bool("Automatic", &F::m_Automatic),
        item::Bool("RecordChanges", &F::m_RecordChanges),
        item::Bool("AutoDisplay", &F::m_AutoDisplay),
        item::Date("LastFinger", &F::m_LastFinger).NoIni(),
        item::Int32("LastSize", &F::m_LastSize).NoIni(),
    };
    return table;
}

TConfigFinger TConfigFinger::CreateFromStream(TConfigReader& reader) {
    TConfigFinger f;
    ReadItems(f, StreamItems(), reader);
    return f;
}

void TConfigFinger::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

TConfigNetworkSync TConfigNetworkSync::CreateFromStream(TConfigReader& reader) {
    TConfigNetworkSync grid;
    for (std::uint32_t& word : grid.m_Grid)
        word = reader.ReadUInt32();
    return grid;
}

void TConfigNetworkSync::SaveToStream(TConfigWriter& writer) const {
    for (const std::uint32_t word : m_Grid)
        writer.WriteUInt32(word);
}

void TConfigNetworkSync::SetSlot(int bit, int hour, bool on) {
    if (hour < 0 || hour >= 24)
        return;
    const std::uint32_t mask = 1u << (static_cast<unsigned>(bit) % 32);
    if (on)
        m_Grid[static_cast<std::size_t>(hour)] |= mask;
    else
        m_Grid[static_cast<std::size_t>(hour)] &= ~mask;
}

bool TConfigNetworkSync::GetSlot(int bit, int hour) const {
    if (hour < 0 || hour >= 24)
        return false;
    return (m_Grid[static_cast<std::size_t>(hour)] >> (static_cast<unsigned>(bit) % 32)) & 1u;
}

const TItemTable<TConfigCrawler>& TConfigCrawler::StreamItems() {
    using C = TConfigCrawler;
    static const TItemTable<C> table = {
        item::String("Name", &C::m_Name),
        item::String("Description", &C::m_Description),
        item::String("RootURL", &C::m_RootURL),
        item::Int32("CrawlOptions", &C::m_CrawlOptions),
        item::Int32("Depth", &C::m_Depth),
        item::Int32("FileCount", &C::m_FileCount),
        item::Strings("URLMasks", &C::m_URLMasks),
        item::Int32("Frequency", &C::m_Frequency),
        item::Date("LastUpdate", &C::m_LastUpdate),
        item::String("ProxyHost", &C::m_ProxyHost),
        item::String("ProxyPort", &C::m_ProxyPort),
        item::Int32("UserOwner", &C::m_UserOwner),
        item::Int32("Visibility", &C::m_Visibility),
    };
    return table;
}

TConfigCrawler TConfigCrawler::CreateFromStream(TConfigReader& reader) {
    TConfigCrawler c;
    ReadItems(c, StreamItems(), reader);
    return c;
}

void TConfigCrawler::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

} // namespace vorlix::storage
