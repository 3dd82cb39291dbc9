// confignews.h - the news side of the configuration: news host accounts (TConfigNewsHost)
// and the settings of a newsgroup (TConfigNewsgroup), with their defaults, stream records and
// INI forms. The configuration keeps both in lists sorted by name and hands them out by
// shared_ptr; the news subsystem updates their fields in place.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TConfigINI;

class TConfigNewsHost : public TConfigResource {
public:
    explicit TConfigNewsHost(std::string name = {});
    // Copies every stored field; Collecting starts false.
    TConfigNewsHost(const TConfigNewsHost&) = default;
    TConfigNewsHost& operator=(const TConfigNewsHost&) = default;

    static TConfigNewsHost CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigNewsHost>& StreamItems();

    // The INI form: every stored field under its name, "Error" as a number of which the reader
    // keeps the low byte, the password in the INI password form under localHost (read back
    // under another LocalHost it is empty). The reader starts from a host with an empty name
    // and reads each key over the current value; unreadable numbers and dates keep it.
    static std::shared_ptr<TConfigNewsHost> CreateFromINI(std::string_view section, TConfigINI& ini,
                                                          std::string_view localHost);
    void SaveToINI(std::string_view section, TConfigINI& ini, std::string_view localHost) const;

    std::string m_Name;
    std::string m_Username;
    std::string m_Password;
    bool m_Active = true;
    std::int32_t m_MaxThreads = 2;
    std::int32_t m_AuthType = 0; // 0 none, 1 account and password
    bool m_GroupList = true;
    std::int32_t m_Frequency = 180; // minutes
    bool m_LAN = false;
    std::int32_t m_Attempts = 10;
    std::uint8_t m_Error = 0; // 0 success, 1 invalid account, 2 protocol problems
    TDateTime m_LastCollection = 0.0;
    TDateTime m_LastAttempt = 0.0;
    TRunFlag m_Collecting;               // never stored
    std::int32_t m_CollectionMethod = 0; // 0 NEWNEWS, 1 XHDR, 2 XOVER, 3 GROUP
};

// Option bits of a newsgroup.
inline constexpr std::int32_t kNGEnablePosting = 0x1;
inline constexpr std::int32_t kNGEnableMailToNewsGW = 0x2;
inline constexpr std::int32_t kNGEnableNewsToMailGW = 0x4;
inline constexpr std::int32_t kNGLocalPostingOnly = 0x8;
inline constexpr std::int32_t kNGLocalGroup = 0x10;

class TConfigNewsgroup : public TConfigResource {
public:
    // Creation values; with a defaults record, its age, size, storage, priority, options and
    // filter are taken over.
    explicit TConfigNewsgroup(std::string name = {}, const TConfigNewsgroup* defaults = nullptr);

    static TConfigNewsgroup CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigNewsgroup>& StreamItems();

    // The INI form: the stored fields but LastCollection, LastNewsExpiry and Created, the five
    // option bits as keys of their own, and "OverrideDefaults" written as HasOwnSettings, so
    // that a local group comes back overriding the defaults. The reader starts from a group
    // made with the defaults record (the configuration's NewsgroupDefault, read under the
    // configuration lock; null for the creation values) and reads each key over the current
    // value; an option key that is missing is off.
    static std::shared_ptr<TConfigNewsgroup>
    CreateFromINI(std::string_view section, TConfigINI& ini, const TConfigNewsgroup* defaults);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;

    void SetOption(std::int32_t mask, bool on);
    bool HasOption(std::int32_t mask) const { return (m_Options & mask) != 0; }
    // A local group, or one that overrides the defaults.
    bool HasOwnSettings() const { return HasOption(kNGLocalGroup) || m_OverrideDefaults; }

    std::string m_Name;
    std::string m_NewsHost;
    bool m_OverrideDefaults = false;
    TDateTime m_LastCollection = 0.0; // 1 January 1980 at creation
    TDateTime m_LastNewsExpiry = 0.0;
    bool m_SubscriptionActive = true;
    std::int32_t m_CutoffAge = 30;
    std::int32_t m_CutoffSize = 0;
    std::int32_t m_StorageTime = 30;
    std::int32_t m_LastNumber = 1;
    TDateTime m_Created = 0.0; // now at creation
    TConfigLines m_NGMailGateways;
    std::string m_Filter;
    std::int32_t m_Options = 0;
    std::int32_t m_Priority = 2;
    std::int32_t m_ServerNumber = 0;
};

} // namespace vorlix::storage
