// configstream.h - the configuration stream "configuration\system": the server-wide settings
// (TServerSettings), the configuration objects embedded in the stream (TConfigObjects), and
// the one table of the stream's items in order with their forms, version gates and the values
// they take when an older stream lacks them. Reading and writing the whole stream, and the
// defaults of a new configuration, are here; the life cycle (files, lock, lists) is config.h.
//
// The stream begins with the version word; writers always write 307. A reader accepts 257 to
// 307 and the legacy marker 0x93026643, which lacks every gated item.
#pragma once

#include "storage/autoscript.h"
#include "storage/configbutton.h"
#include "storage/configmailgroup.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configrecord.h"
#include "storage/configreport.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/mailenv.h"
#include "storage/services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// The placeholder domain of a new configuration.
inline constexpr const char* kDefaultLocalHost = "vorlix.localdomain";
// The time server an older stream without one gets.
inline constexpr const char* kDefaultTimeHost = "pool.ntp.org";

// The stored version word is not one this reader accepts.
class EConfigUnsupported : public EConfigInvalid {
public:
    EConfigUnsupported()
        : EConfigInvalid("The configuration structure in this database is not supported") {}
};

// The plain server-wide settings, with the values of a new configuration. Threads read them
// through an immutable snapshot (TConfig::Settings) and change them by swapping a new one.
struct TServerSettings {
    std::string m_LocalHost = kDefaultLocalHost;
    bool m_RestrictAccess = false;
    std::string m_AccessPassword;
    std::int32_t m_NetworkOption = 0; // 0 dialup, 1 direct, 2 none, 3 sync, 4 virtual
    bool m_DescriptiveNames = false;
    TConfigLines m_Aliases{"127.0.0.1", "localhost"};
    std::string m_RemoteSMTP;
    std::string m_BackupSMTP;
    TDateTime m_LastDispatch = 0.0;
    std::int32_t m_BounceOption = 1;
    std::string m_BounceUser = "postmaster";
    std::string m_BounceSite;
    bool m_EnableRemoteAccess = false;
    std::string m_RASEntry;
    bool m_RASAutoDisconnect = false;
    std::int32_t m_RASDisconnectTime = 120; // seconds
    std::int32_t m_RASForceDisconnectTime = 1800;
    bool m_RASAutoMail = true;
    bool m_RASAutoFinger = true;
    bool m_RASAutoPOP3 = true;
    bool m_RASAutoNews = false;
    std::int32_t m_RASRedialCount = 3;
    bool m_RASScheduleEnable = false;
    std::int32_t m_LoggingLevel = 2;
    std::string m_NNTPDefaultHost;
    bool m_NNTPActive = false;
    std::int32_t m_RASPOP3Granularity = 10;
    std::int32_t m_RASNewsGranularity = 60;
    TConfigLines m_Barring;
    TConfigLines m_BarringRcpt;
    std::uint8_t m_AutoStart =
        31; // 1 SMTP, 2 POP3, 4 NNTP, 8 finger, 0x10 log, 0x20 KA9Q, 0x40 HTTP
    bool m_OutgoingForward = false;
    std::string m_OutgoingForwardUser;
    bool m_LogToFile = false;
    std::string m_LogFilename; // the program's folder + "LOG.TXT"
    std::string m_NewMailboxTemplate = "<default>";
    bool m_RASShowStatus = true;
    bool m_RASQueryConnection = true;
    std::int32_t m_MXOption = 0;
    std::string m_MXHost;
    std::int32_t m_MXTTL = 10;
    bool m_RASWarnMissedSchedules = true;
    bool m_RASAutoConnectToDeliver = false;
    std::int32_t m_RASAutoDeliverMinutes = 30;
    bool m_RASAutoDeliverHP = false;
    TConfigLines m_Rewriting;
    bool m_FWEnable = false;
    TConfigLines m_FWGlobal;
    TConfigLines m_FWSMTP;
    TConfigLines m_FWPOP3;
    TConfigLines m_FWNNTP;
    TConfigLines m_FWFinger;
    TConfigLines m_FWLog;
    std::string m_SenderBarringMessage = "unable to deliver this message";
    std::string m_KA9QGatewayDirectory = "c:\\spool";
    std::string m_LogServicePassword;
    std::int32_t m_SMTPPort = 25;
    std::int32_t m_POP3Port = 110;
    std::int32_t m_NNTPPort = 119;
    std::int32_t m_FingerPort = 79;
    std::int32_t m_LogPort = 5001;
    std::int32_t m_HTTPPort = 8080;
    std::int32_t m_SerialCounter = 1;
    TConfigLines m_RoutingTable;
    TConfigLines m_LocalRoutingTable;
    TConfigLines m_RASEntries;
    TConfigLines m_RASUserNames;
    TConfigLines m_RASPasswords; // plain in memory, scrambled in the stream
    bool m_RASAutoCorrect = false;
    bool m_POP3Enable = true;
    std::int32_t m_LogStyle = 0;
    bool m_SyncTime = false;
    std::string m_TimeHost;
    bool m_TimeHostLocal = false;
    std::int32_t m_AFSCacheCount = 0;
    std::int32_t m_MaximumMessageSize = 1024; // kilobytes
    bool m_BreakIntoPartials = true;
    TDateTime m_ReservedDate = 0.0;
    std::int32_t m_MaxDeliveryThreads = 10;
    bool m_HTTPCauseDialup = true;
    bool m_HTTPUseProxy = true;
    std::string m_HTTPProxyHost;
    TConfigLines m_LocalNetwork;
    bool m_ForwardIncoming = false;
    std::string m_ForwardIncomingTo;
    TConfigLines m_MailSortingRules;
    std::int32_t m_WebCacheSize = 10; // megabytes
    std::int32_t m_WebCacheOfflineHours = 99999;
    std::int32_t m_WebCacheOnlineHours = 48;
    std::int32_t m_MaxCrawlers = 5;
    std::int32_t m_MaxHops = 10;
    std::string m_ServerName;

    // Not in the stream.
    std::string m_BounceAddress;
};

// The configuration objects the stream embeds. Every object is held by shared_ptr: threads
// keep them while they work, and a delete only drops the configuration's reference.
struct TConfigObjects {
    std::shared_ptr<TSchedule> m_AutoSchedule;              // "Automatic"
    std::vector<std::shared_ptr<TSchedule>> m_RASSchedules; // each "Timed"
    std::shared_ptr<TConfigNewsgroup> m_NewsgroupDefault;
    std::vector<std::shared_ptr<TConfigNewsgroup>> m_Newsgroups; // sorted by name
    std::vector<std::shared_ptr<TConfigFinger>> m_FingerClients;
    std::vector<std::shared_ptr<TConfigNewsHost>> m_NewsHosts; // sorted by name
    std::shared_ptr<TMailGroup> m_MailGroupRoot;
    std::vector<std::shared_ptr<TConfigPOP3>> m_POP3Accounts;
    std::vector<std::shared_ptr<TConfigButton>> m_ButtonBar;
    std::vector<std::shared_ptr<TAutoScript>> m_AutoScripts;
    std::shared_ptr<TConfigNetworkSync> m_NetworkSync;
    std::shared_ptr<TServiceList> m_ServiceList;
    std::vector<std::shared_ptr<TConfigUser>> m_Users;
    std::shared_ptr<TConfigUser> m_GuestUser;
    std::vector<std::shared_ptr<TConfigCrawler>> m_Crawlers;
    std::shared_ptr<TEventReport> m_BarringReport;
    std::shared_ptr<TEventReport> m_DialupReport;
    std::shared_ptr<TEventReport> m_DeliveryReport;
};

// Everything the stream holds: the settings, the objects and the mailslot names.
struct TConfigStreamData : TServerSettings, TConfigObjects {
    TConfigLines m_MailslotNames;
};

// The stream's items 2 to 112 in order (item 1, the version word, is written before them).
const TItemTable<TConfigStreamData>& ConfigStreamItems();

// Writes the whole stream from its start: 307, then every item.
void WriteConfigStream(const TConfigStreamData& data, platform::TStream& stream);
std::string WriteConfigStream(const TConfigStreamData& data);

// Reads a whole stream from its start. Throws EConfigUnsupported for a version word this
// reader refuses and platform::EStreamError "Stream contains invalid data" for a short or
// malformed stream. Items 32 and 71 come back sorted by name; the mailslots themselves are
// loaded by the caller.
TConfigStreamData ReadConfigStream(platform::TStream& stream);
TConfigStreamData ReadConfigStream(std::string_view bytes);

// The settings and objects of a new configuration (without mailslots). programFolder is the
// host folder of the program, with its final separator.
TConfigStreamData NewConfigData(const std::string& programFolder);

// Sorts a list of named objects by name, ignoring case (equal names keep their order).
template <class T> void SortByName(std::vector<std::shared_ptr<T>>& list);

} // namespace vorlix::storage
