// configuser.h - four small configuration records: users of the web administrator and the
// news server (TConfigUser), finger client entries (TConfigFinger), the weekly network-
// synchronisation grid (TConfigNetworkSync) and web crawler jobs (TConfigCrawler), with their
// defaults, stream records, INI forms and the questions the server asks of them.
//
// A user whose password is empty can never log in (CheckPassword), so the built-in "admin"
// and the guest "anonymous" cannot be used until a password is set.
//
// Threads. These records have no lock of their own. An object held in the configuration's lists
// (a user, the guest, the grid, a crawler job) is read and changed under the configuration lock:
// through the TConfig calls that take it (CopyUser, GetUserProperty, SetUserProperty,
// IsSyncTime), CountOwnedMailslots, or TConfig::WithObjects. A session or a crawler works on a
// private copy made that way (CreateCopy), which needs no lock.
#pragma once

#include "storage/configrecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TConfig;
class TConfigINI;

// Privilege bits of a user.
inline constexpr std::int32_t kPrivSystemAdministration = 0x1;
inline constexpr std::int32_t kPrivChangeDescriptions = 0x40;
inline constexpr std::int32_t kPrivConfigureForwarding = 0x80;
inline constexpr std::int32_t kPrivConfigureAutoresponder = 0x100;
inline constexpr std::int32_t kPrivChangePassword = 0x200;
inline constexpr std::int32_t kPrivUseWebProxy = 0x800;
inline constexpr std::int32_t kPrivChangeAutoExpiry = 0x1000;
inline constexpr std::int32_t kPrivScriptsInHomepages = 0x2000;
inline constexpr std::int32_t kPrivAll = -1;

inline constexpr std::int32_t kAdministratorId = 0;
inline constexpr std::int32_t kGuestId = -1;

class TConfigUser {
public:
    // Creation values: a random id from 1 to 268,435,454 (never the administrator's 0 or the
    // guest's -1), empty texts, "*" for both newsgroup lists, privilege 0x800.
    TConfigUser();

    // The built-in administrator: id 0, "admin", "Administrator", every privilege.
    static TConfigUser CreateAdministrator();
    // The guest for callers that are not logged in: id -1, "anonymous", "Guest", no
    // privileges and no groups to post to; the administrator grants them.
    static TConfigUser CreateGuest();
    // Copies id, name, description, password, both group lists and the preferences;
    // Homepages stays empty and Privileges 0.
    static TConfigUser CreateCopy(const TConfigUser& source);

    static TConfigUser CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigUser>& StreamItems();

    bool HasPrivilege(std::int32_t mask) const { return (m_Privileges & mask) != 0; }
    // The group name passes the user's mask list (MatchMaskList: the last matching line
    // decides, "~" lines exclude; letter case is ignored).
    bool CanReadNewsgroup(std::string_view newsgroup) const;
    bool CanPostNewsgroup(std::string_view newsgroup) const;
    // The property paths of a user: "prefs/" + key names the preference of that key, letter
    // case ignored. Any other path reads empty and is not set. A preference is kept as the line
    // key "=" value with the key in lower case; setting an empty value removes the line, and a
    // CR or LF in a value becomes a blank (a line break would start another preference).
    // A key holding "=" or a line break cannot be kept in that form: it reads empty and is not
    // set.
    std::string GetProperty(std::string_view path) const;
    void SetProperty(std::string_view path, std::string_view value);
    // The mailslots of the kind (ObjectType) whose UserOwner is this user's id. Takes the
    // configuration lock, then each mailslot's.
    int CountOwnedMailslots(const TConfig& config, std::int32_t kind) const;
    // True when the given password equals the stored one; never for an empty stored password.
    bool CheckPassword(std::string_view given) const;
    // A new id for a user: 1 .. 268,435,454.
    static std::int32_t NewUserId();

    std::int32_t m_Id = 0;
    std::string m_Name;
    std::string m_Description;
    std::string m_Password;
    TConfigLines m_ReadGroups{"*"};
    TConfigLines m_PostGroups{"*"};
    std::string m_Homepages;
    std::int32_t m_Privileges = kPrivUseWebProxy;
    TConfigLines m_Prefs;
};

class TConfigFinger {
public:
    explicit TConfigFinger(std::string account = {}) : m_Account(std::move(account)) {}

    static TConfigFinger CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigFinger>& StreamItems();

    // The INI form: "Account", "Automatic", "RecordChanges", "AutoDisplay". The reader starts
    // from an entry with an empty account and reads each key over the current value.
    static std::shared_ptr<TConfigFinger> CreateFromINI(std::string_view section, TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;

    std::string m_Account;
    bool m_Automatic = true;
    bool m_RecordChanges = false;
    bool m_AutoDisplay = true;
    TDateTime m_LastFinger = 0.0;
    std::int32_t m_LastSize = 0;
};

// The quarter hours of the week in which the network is assumed up: word h for hour h, bit
// q + 4 * (d - 1) for quarter q of weekday d (1 Sunday .. 7 Saturday).
class TConfigNetworkSync {
public:
    static constexpr int kBytes = 96;

    static TConfigNetworkSync CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;

    // The INI form: one key "NetworkSync" holding the 96 bytes of the stream form (word 0
    // first, each word little-endian) as 192 upper-case hexadecimal digits. The reader starts
    // from a clear grid and takes the value only when, trimmed, it has exactly 192 characters.
    static std::shared_ptr<TConfigNetworkSync> CreateFromINI(std::string_view section,
                                                             TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;

    // Bit (bit mod 32) of the hour's word; hours outside 0..23 are ignored (read false).
    void SetSlot(int bit, int hour, bool on);
    bool GetSlot(int bit, int hour) const;
    // The slot of a local date-time: bit (minute div 15) + 4 x (weekday - 1), Sunday 1, of its
    // hour's word.
    bool IsSyncTime(TDateTime when) const;

    std::array<std::uint32_t, 24> m_Grid{};
};

// Crawl option bits of a job.
inline constexpr std::int32_t kCrawlCreateIndex = 0x2;
inline constexpr std::int32_t kCrawlUseProxy = 0x4;
inline constexpr std::int32_t kCrawlOtherSites = 0x8;
inline constexpr std::int32_t kCrawlLimitFiles = 0x10;
inline constexpr std::int32_t kCrawlLimitDepth = 0x20;
inline constexpr std::int32_t kCrawlAutoUpdate = 0x40;

class TConfigCrawler {
public:
    TConfigCrawler() = default;
    TConfigCrawler(const TConfigCrawler&) = default;
    TConfigCrawler& operator=(const TConfigCrawler&) = default;
    // Copies every field, RunningCount included.
    static TConfigCrawler CreateCopy(const TConfigCrawler& source) { return source; }

    // Reads the record (no version gates); RunningCount starts at 0.
    static TConfigCrawler CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigCrawler>& StreamItems();

    // Whether the job downloads the address: not when its host (GetURLHost) differs from the
    // root address's host, ignoring case, unless the job follows links to other sites (0x8);
    // then as the URL masks decide (MatchMaskList, letter case ignored).
    bool AcceptsURL(std::string_view url) const;

    std::string m_Name;
    std::string m_Description = "Web Crawler";
    std::string m_RootURL;
    std::int32_t m_CrawlOptions = 0x33;
    std::int32_t m_Depth = 3;
    std::int32_t m_FileCount = 200;
    TDateTime m_LastUpdate = 0.0;
    TConfigLines m_URLMasks{"*", "~*.zip", "~*.exe", "~*.gz", "~*.mpg", "~*.avi", "~*.mov"};
    std::int32_t m_Frequency = 24; // hours between automatic crawls
    std::string m_ProxyHost;
    std::string m_ProxyPort = "8080";
    std::int32_t m_UserOwner = 0;
    std::int32_t m_Visibility = 2; // 0 private, 1 protected, 2 public
    TRunCounter m_RunningCount;    // copied, never stored
};

} // namespace vorlix::storage
