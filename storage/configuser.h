// configuser.h - four small configuration records: users of the web administrator and the
// news server (TConfigUser), finger client entries (TConfigFinger), the weekly network-
// synchronisation grid (TConfigNetworkSync) and web crawler jobs (TConfigCrawler), with
// their defaults and stream records.
//
// A user whose password is empty can never log in (CheckPassword), so the built-in "admin"
// and the guest "anonymous" cannot be used until a password is set.
#pragma once

#include "storage/configrecord.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::storage {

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
    static TConfigNetworkSync CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;

    void SetSlot(int bit, int hour, bool on);
    bool GetSlot(int bit, int hour) const;

    std::array<std::uint32_t, 24> m_Grid{};
};

class TConfigCrawler {
public:
    TConfigCrawler() = default;

    // Reads the record (no version gates); RunningCount starts at 0.
    static TConfigCrawler CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigCrawler>& StreamItems();

    std::string m_Name;
    std::string m_Description = "Web Crawler";
    std::string m_RootURL;
    std::int32_t m_CrawlOptions = 0x33;
    std::int32_t m_Depth = 3;
    std::int32_t m_FileCount = 200;
    TDateTime m_LastUpdate = 0.0;
    TConfigLines m_URLMasks{"*", "~*.zip", "~*.exe", "~*.gz", "~*.mpg", "~*.avi", "~*.mov"};
    std::int32_t m_Frequency = 24; // days
    std::string m_ProxyHost;
    std::string m_ProxyPort = "8080";
    std::int32_t m_UserOwner = 0;
    std::int32_t m_Visibility = 2; // 0 private, 1 protected, 2 public
    TRunCounter m_RunningCount;    // copied, never stored
};

} // namespace vorlix::storage
