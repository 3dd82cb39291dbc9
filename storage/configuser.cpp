// configuser.cpp - users, finger entries, the network-synchronisation grid, crawler jobs.
#include "storage/configuser.h"

#include "storage/config.h"
#include "storage/configini.h"
#include "storage/misc.h"
#include "storage/urls.h"

#include <algorithm>
#include <mutex>

namespace vorlix::storage {

namespace {

// Compared with text that PrefsKey has already lower-cased, so this must stay in lower case or no
// path would match.
constexpr std::string_view kPrefsRoot = "prefs";

// The preference key a property path names ("prefs/" + key, lower-cased); false for any
// other path.
bool PrefsKey(std::string_view path, std::string& key) {
    // The whole path is lower-cased before it is split, so "Prefs/Theme" gives the key "theme".
    const std::string lower = LowerCase(path);
    // Only the first slash separates, so "prefs/a/b" names the key "a/b". A bare "prefs" is
    // refused, while "prefs/" is accepted with an empty key. On false, key is left as the caller
    // passed it.
    const std::size_t slash = lower.find('/');
    if (slash == std::string::npos || std::string_view(lower).substr(0, slash) != kPrefsRoot)
        return false;
    key = lower.substr(slash + 1);
    return true;
}

// The key of a preference line: the text before its first "=" (the whole line without one).
std::string_view LineKey(std::string_view line) {
    // Without "=", find gives npos and substr then takes the whole line. The result is a view into
    // the line, valid only while that line lives unchanged.
    return line.substr(0, line.find('='));
}

// Shared by the newsgroup checks and TConfigCrawler::AcceptsURL. The masks are copied in their
// stored order, which matters because the last matching line decides.
bool MatchesMasks(std::string_view name, const TConfigLines& masks) {
    platform::TStringList list;
    FillList(masks, list);
    return MatchMaskList(name, list);
}

} // namespace

std::int32_t TConfigUser::NewUserId() {
    // The + 1 turns a draw of 0 into id 1, which keeps new users clear of kAdministratorId.
    return static_cast<std::int32_t>(ConfigRandom(268435454)) + 1;
}

TConfigUser::TConfigUser() : m_Id(NewUserId()) {}

// Whatever is not assigned here comes from the constructor: the password stays empty and both
// newsgroup lists stay "*".
TConfigUser TConfigUser::CreateAdministrator() {
    TConfigUser u;
    u.m_Id = kAdministratorId;
    u.m_Name = "admin";
    u.m_Description = "Administrator";
    u.m_Privileges = kPrivAll;
    return u;
}

// m_ReadGroups keeps the constructor's "*", so the guest may read all groups although it may post
// to none.
TConfigUser TConfigUser::CreateGuest() {
    TConfigUser u;
    u.m_Id = kGuestId;
    u.m_Name = "anonymous";
    u.m_Description = "Guest";
    u.m_Privileges = 0;
    u.m_PostGroups.clear();
    return u;
}

// The id is kept, so CountOwnedMailslots called on a copy still counts the mailslots of the
// original user. HasPrivilege is false on the copy until its privileges are set again.
TConfigUser TConfigUser::CreateCopy(const TConfigUser& source) {
    TConfigUser u = source;
    u.m_Homepages.clear();
    u.m_Privileges = 0;
    return u;
}

const TItemTable<TConfigUser>& TConfigUser::StreamItems() {
    using U = TConfigUser;
    // Built once, on the first call, and shared from then on. Reading and writing both go through
    // this table, so a stored field is added here and not in the two methods.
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
    // The constructor draws a random id first; the stored "Id" is then read over it.
    TConfigUser u;
    ReadItems(u, StreamItems(), reader);
    return u;
}

void TConfigUser::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

bool TConfigUser::CanReadNewsgroup(std::string_view newsgroup) const {
    return MatchesMasks(newsgroup, m_ReadGroups);
}

bool TConfigUser::CanPostNewsgroup(std::string_view newsgroup) const {
    return MatchesMasks(newsgroup, m_PostGroups);
}

std::string TConfigUser::GetProperty(std::string_view path) const {
    std::string key;
    if (!PrefsKey(path, key))
        return std::string();
    // The first line with the key wins, the same one that SetProperty replaces or removes.
    for (const std::string& line : m_Prefs) {
        const std::string_view lineKey = LineKey(line);
        // A key shorter than its line means that "=" was found: "theme=dark" has a key of 5
        // characters, so the value starts at 6. For a line that is just "theme", substr(6) would
        // throw, hence the empty result.
        if (platform::SameText(lineKey, key))
            return lineKey.size() < line.size() ? line.substr(lineKey.size() + 1) : std::string();
    }
    return std::string();
}

void TConfigUser::SetProperty(std::string_view path, std::string_view value) {
    std::string key;
    // LineKey ends at the first "=", so a key containing one could be written but never found
    // again.
    if (!PrefsKey(path, key) || key.find_first_of("=\r\n") != std::string::npos)
        return;
    std::string text(value);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    const auto at = std::find_if(m_Prefs.begin(), m_Prefs.end(), [&key](const std::string& line) {
        return platform::SameText(LineKey(line), key);
    });
    // Tested after the line breaks were replaced, so a value of just CR LF is stored as two blanks
    // and does not remove the preference.
    if (text.empty()) {
        if (at != m_Prefs.end())
            m_Prefs.erase(at);
        return;
    }
    // An existing line is overwritten in place and keeps its position in the list. Its key becomes
    // lower case even if the old line had capitals.
    std::string line = key + "=" + text;
    if (at != m_Prefs.end())
        *at = std::move(line);
    else
        m_Prefs.push_back(std::move(line));
}

int TConfigUser::CountOwnedMailslots(const TConfig& config, std::int32_t kind) const {
    // Held for the whole count so that the list cannot change under the loop. As mailslot locks
    // are taken inside it, do not call this while holding one.
    std::lock_guard lock(config.Lock());
    const auto slots = config.Mailslots();
    return static_cast<int>(std::count_if(slots.begin(), slots.end(), [&](const auto& slot) {
        return slot->ObjectType() == kind && slot->UserOwner() == m_Id;
    }));
}

bool TConfigUser::CheckPassword(std::string_view given) const {
    // The empty test comes first because an empty given password would otherwise equal an empty
    // stored one.
    if (m_Password.empty() || given.size() != m_Password.size())
        return false;
    unsigned char diff = 0; // no early exit: the time does not tell how much matched
    // XOR gives 0 only for equal bytes, and OR keeps every difference seen. "a" against "A" is
    // 0x61 ^ 0x41 = 0x20, so letter case counts.
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ m_Password[i]);
    return diff == 0;
}

// One table serves both the stream and the INI form. The NoIni items are left out of the latter,
// so an entry read from INI starts with LastFinger and LastSize at 0.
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

std::shared_ptr<TConfigFinger> TConfigFinger::CreateFromINI(std::string_view section,
                                                            TConfigINI& ini) {
    auto finger = std::make_shared<TConfigFinger>(std::string());
    ReadItemsINI(*finger, StreamItems(), ini, section, "");
    return finger;
}

void TConfigFinger::SaveToINI(std::string_view section, TConfigINI& ini) const {
    WriteItemsINI(*this, StreamItems(), ini, section, "");
}

TConfigNetworkSync TConfigNetworkSync::CreateFromStream(TConfigReader& reader) {
    TConfigNetworkSync grid;
    // The words carry no names or count; their order, hour 0 first, is the format and must match
    // SaveToStream.
    for (std::uint32_t& word : grid.m_Grid)
        word = reader.ReadUInt32();
    return grid;
}

void TConfigNetworkSync::SaveToStream(TConfigWriter& writer) const {
    for (const std::uint32_t word : m_Grid)
        writer.WriteUInt32(word);
}

std::shared_ptr<TConfigNetworkSync> TConfigNetworkSync::CreateFromINI(std::string_view section,
                                                                      TConfigINI& ini) {
    // Starts as zeros so that a value ReadBinary does not accept leaves the grid clear.
    std::array<std::uint8_t, kBytes> bytes{};
    ini.ReadBinary(section, "NetworkSync", kBytes, bytes.data());
    auto grid = std::make_shared<TConfigNetworkSync>();
    // Shifting fixes the byte order whatever the host's: bytes 01 02 00 00 become 0x00000201. The
    // |= relies on the new grid being all zeros.
    for (std::size_t h = 0; h < grid->m_Grid.size(); ++h)
        for (std::size_t k = 0; k < 4; ++k)
            grid->m_Grid[h] |= static_cast<std::uint32_t>(bytes[4 * h + k]) << (8 * k);
    return grid;
}

void TConfigNetworkSync::SaveToINI(std::string_view section, TConfigINI& ini) const {
    std::array<std::uint8_t, kBytes> bytes{};
    // The inverse of the loop in CreateFromINI: 0x00000201 is written as 01 02 00 00.
    for (std::size_t h = 0; h < m_Grid.size(); ++h)
        for (std::size_t k = 0; k < 4; ++k)
            bytes[4 * h + k] = static_cast<std::uint8_t>((m_Grid[h] >> (8 * k)) & 0xFFu);
    ini.WriteBinary(section, "NetworkSync", kBytes, bytes.data());
}

void TConfigNetworkSync::SetSlot(int bit, int hour, bool on) {
    if (hour < 0 || hour >= 24)
        return;
    // The cast to unsigned comes before the remainder, so even a negative bit gives a shift from 0
    // to 31: -1 selects bit 31.
    const std::uint32_t mask = 1u << (static_cast<unsigned>(bit) % 32);
    if (on)
        m_Grid[static_cast<std::size_t>(hour)] |= mask;
    else
        m_Grid[static_cast<std::size_t>(hour)] &= ~mask;
}

bool TConfigNetworkSync::GetSlot(int bit, int hour) const {
    // The hour indexes an array of 24 words, so this test must come before the access.
    if (hour < 0 || hour >= 24)
        return false;
    return (m_Grid[static_cast<std::size_t>(hour)] >> (static_cast<unsigned>(bit) % 32)) & 1u;
}

bool TConfigNetworkSync::IsSyncTime(TDateTime when) const {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    DecodeTime(when, hour, minute, second, msec);
    // Tuesday 14:50 is quarter 3 of weekday 3, so bit 3 + 4 * 2 = 11 of word 14. The highest bit
    // asked for is 27, on Saturday; bits 28 to 31 play no part here.
    return GetSlot(minute / 15 + 4 * (DayOfWeek(when) - 1), hour);
}

const TItemTable<TConfigCrawler>& TConfigCrawler::StreamItems() {
    using C = TConfigCrawler;
    // m_RunningCount has no item, so reading a record leaves it at its initial value.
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

bool TConfigCrawler::AcceptsURL(std::string_view url) const {
    // The default options 0x33 do not contain 0x8, so a new job stays on the host of its root
    // address.
    if ((m_CrawlOptions & kCrawlOtherSites) == 0 &&
        !platform::SameText(GetURLHost(url), GetURLHost(m_RootURL)))
        return false;
    // With the default masks an address ending in ".zip" matches "*" first and "~*.zip" later, and
    // the later line excludes it.
    return MatchesMasks(url, m_URLMasks);
}

} // namespace vorlix::storage
