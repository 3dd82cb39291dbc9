// configstream.cpp - the items of the configuration stream, its reader and writer, and the
// defaults of a new configuration.
#include "storage/configstream.h"

#include <algorithm>

namespace vorlix::storage {

// The body sits in this source file while the header only declares the template, so other source
// files can call it just for the element types instantiated below. The list is sorted in place and
// every pointer in it must be non-null, because the comparison reads m_Name through it.
template <class T> void SortByName(std::vector<std::shared_ptr<T>>& list) {
    // Stability matters because names that differ only in letter case compare as equal: "Alpha"
    // read before "alpha" stays before it, so loading and saving again does not shuffle such
    // entries.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        // The test has to be a strict "less than". With "<=" equal names would each count as
        // before the other, which breaks the ordering std::stable_sort requires.
        return platform::CompareText(a->m_Name, b->m_Name) < 0;
    });
}
// These two lines produce the code that other files link against. Sorting a list of another type
// from outside this file needs a further line here, otherwise the program does not link.
template void SortByName(std::vector<std::shared_ptr<TConfigNewsHost>>&);
template void SortByName(std::vector<std::shared_ptr<TConfigNewsgroup>>&);

namespace {

using D = TConfigStreamData;

// Below version 275 the two dial-up times held minutes.
void MinutesToSeconds(std::int32_t& value, const TConfigReader& rd) {
    // A stored 2 becomes 120 when the stream is older than 275. The legacy marker 0x93026643 is
    // numerically far above 275, so the question goes to AtLeast and is not a plain comparison of
    // the version word. Since the writer stamps the current version on what it saves, a converted
    // value is not multiplied again at the next load.
    if (!rd.AtLeast(275))
        value = WrapMultiply(value, 60);
}

// Counted records: count, then each record by T::CreateFromStream.
template <class T>
TItem<D> Counted(const char* name, std::vector<std::shared_ptr<T>> TConfigObjects::*member) {
    // Both lambdas capture the member pointer by value, because they live on in the static table
    // long after this function has returned.
    return item::Record<D>(
        name,
        [member](D& d, TConfigReader& rd) {
            auto& list = d.*member;
            // Reading replaces the list. Without this, records would be appended to whatever the
            // target already held.
            list.clear();
            const std::int32_t count = rd.ReadCount();
            // The loop relies on CreateFromStream consuming exactly one record, since the next one
            // begins where it stopped. A count of zero leaves the list empty.
            for (std::int32_t i = 0; i < count; ++i)
                list.push_back(std::make_shared<T>(T::CreateFromStream(rd)));
        },
        [member](const D& d, TConfigWriter& w) { WriteCounted(d.*member, w); });
}

// One embedded record held by pointer.
template <class T, class ReadFn>
TItem<D> Single(const char* name, std::shared_ptr<T> TConfigObjects::*member, ReadFn read) {
    // Reading puts a newly made object into the pointer and does not overwrite the old one, so a
    // thread still holding the previous object keeps it unchanged. Writing dereferences the
    // pointer without a test, so it must be set before a save. The read argument is a callable
    // because some types need more than the reader: a schedule is also given its name.
    return item::Record<D>(
        name,
        [member, read](D& d, TConfigReader& rd) { d.*member = std::make_shared<T>(read(rd)); },
        [member](const D& d, TConfigWriter& w) { (d.*member)->SaveToStream(w); });
}

// Shared by the gate of item 97 and by NewConfigData, so a stream older than 291 and a new
// configuration start with the same single administrator. Every call makes a new object, so two
// configurations never share one.
std::vector<std::shared_ptr<TConfigUser>> DefaultUsers() {
    return {std::make_shared<TConfigUser>(TConfigUser::CreateAdministrator())};
}

} // namespace

// The order of the entries is the stream's format, so moving or inserting one makes existing
// streams unreadable. From and FromWith name the first version that holds an item and the value
// used below it: a version 280 stream has MXTTL (277), but takes 0 for NetworkOption (281) and
// 8080 for HTTPPort (289). These values can differ from those of a new configuration: POP3Enable
// is false here and true there. ServerName is derived from LocalHost, which works because item 2
// is read long before item 112.
const TItemTable<D>& ConfigStreamItems() {
    using S = TServerSettings;
    using O = TConfigObjects;
    // clang-format off
    static const TItemTable<D> table = {
        /*   2 */ item::String("LocalHost", &S::m_LocalHost),
        /*   3 */ item::Bool("RestrictAccess", &S::m_RestrictAccess),
        /*   4 */ item::Scrambled("AccessPassword", &S::m_AccessPassword),
        /*   5 */ item::Int32("NetworkOption", &S::m_NetworkOption).From(281, 0),
        /*   6 */ item::Bool("DescriptiveNames", &S::m_DescriptiveNames),
        /*   7 */ item::Strings("Aliases", &S::m_Aliases),
        /*   8 */ item::String("RemoteSMTP", &S::m_RemoteSMTP),
        /*   9 */ item::String("BackupSMTP", &S::m_BackupSMTP),
        /*  10 */ item::Date("LastDispatch", &S::m_LastDispatch).NoIni(),
        /*  11 */ item::Int32("BounceOption", &S::m_BounceOption),
        /*  12 */ item::String("BounceUser", &S::m_BounceUser),
        /*  13 */ item::String("BounceSite", &S::m_BounceSite),
        /*  14 */ item::Bool("EnableRemoteAccess", &S::m_EnableRemoteAccess),
        /*  15 */ item::String("RASEntry", &S::m_RASEntry),
        /*  16 */ item::Bool("RASAutoDisconnect", &S::m_RASAutoDisconnect),
        /*  17 */ item::Int32("RASDisconnectTime", &S::m_RASDisconnectTime)
            .After([](S& s, const TConfigReader& rd) { MinutesToSeconds(s.m_RASDisconnectTime, rd); }),
        /*  18 */ item::Int32("RASForceDisconnectTime", &S::m_RASForceDisconnectTime)
            .After([](S& s, const TConfigReader& rd) {
                // The same conversion as for the item before: a forced disconnect time of 30
                // minutes becomes 1800 seconds, which is also the value of a new configuration.
                MinutesToSeconds(s.m_RASForceDisconnectTime, rd);
            }),
        /*  19 */ item::Bool("RASAutoMail", &S::m_RASAutoMail).NoIni(),
        /*  20 */ item::Bool("RASAutoFinger", &S::m_RASAutoFinger),
        /*  21 */ item::Bool("RASAutoPOP3", &S::m_RASAutoPOP3),
        /*  22 */ item::Bool("RASAutoNews", &S::m_RASAutoNews),
        /*  23 */ item::Int32("RASRedialCount", &S::m_RASRedialCount),
        /*  24 */ item::Bool("RASScheduleEnable", &S::m_RASScheduleEnable),
        /*  25 */ Single("AutoSchedule", &O::m_AutoSchedule,
                         [](TConfigReader& rd) { return TSchedule::CreateFromStream(rd, "Automatic"); }),
        /*  26 */ item::Record<D>(
            "RASSchedules",
            [](D& d, TConfigReader& rd) {
                // This item is written out in full because Counted calls CreateFromStream with the
                // reader alone, while a schedule also needs its name, which the stream does not
                // hold.
                d.m_RASSchedules.clear();
                const std::int32_t count = rd.ReadCount();
                for (std::int32_t i = 0; i < count; ++i)
                    d.m_RASSchedules.push_back(
                        std::make_shared<TSchedule>(TSchedule::CreateFromStream(rd, "Timed")));
            },
            [](const D& d, TConfigWriter& w) { WriteCounted(d.m_RASSchedules, w); }),
        /*  27 */ item::Int32("LoggingLevel", &S::m_LoggingLevel),
        /*  28 */ item::Strings("MailslotNames", &D::m_MailslotNames).NoIni(),
        /*  29 */ Single("NewsgroupDefault", &O::m_NewsgroupDefault, &TConfigNewsgroup::CreateFromStream),
        /*  30 */ item::String("NNTPDefaultHost", &S::m_NNTPDefaultHost),
        /*  31 */ item::Bool("NNTPActive", &S::m_NNTPActive),
        /*  32 */ Counted("Newsgroups", &O::m_Newsgroups)
            .After([](D& d, const TConfigReader&) { SortByName(d.m_Newsgroups); }),
        /*  33 */ Counted("FingerClients", &O::m_FingerClients),
        /*  34 */ item::Int32("RASPOP3Granularity", &S::m_RASPOP3Granularity),
        /*  35 */ item::Int32("RASNewsGranularity", &S::m_RASNewsGranularity),
        /*  36 */ item::Strings("Barring", &S::m_Barring),
        /*  37 */ item::Strings("BarringRcpt", &S::m_BarringRcpt).From(276, TConfigLines{}),
        /*  38 */ item::Byte("AutoStart", &S::m_AutoStart),
        /*  39 */ item::Bool("OutgoingForward", &S::m_OutgoingForward),
        /*  40 */ item::String("OutgoingForwardUser", &S::m_OutgoingForwardUser),
        /*  41 */ item::Bool("LogToFile", &S::m_LogToFile),
        /*  42 */ item::String("LogFilename", &S::m_LogFilename),
        /*  43 */ item::String("NewMailboxTemplate", &S::m_NewMailboxTemplate),
        /*  44 */ item::Bool("RASShowStatus", &S::m_RASShowStatus),
        /*  45 */ item::Bool("RASQueryConnection", &S::m_RASQueryConnection),
        /*  46 */ item::Int32("MXOption", &S::m_MXOption),
        /*  47 */ item::String("MXHost", &S::m_MXHost),
        /*  48 */ item::Int32("MXTTL", &S::m_MXTTL).From(277, 10),
        /*  49 */ item::Bool("RASWarnMissedSchedules", &S::m_RASWarnMissedSchedules),
        /*  50 */ item::Bool("RASAutoConnectToDeliver", &S::m_RASAutoConnectToDeliver),
        /*  51 */ item::Int32("RASAutoDeliverMinutes", &S::m_RASAutoDeliverMinutes),
        /*  52 */ item::Bool("RASAutoDeliverHP", &S::m_RASAutoDeliverHP),
        /*  53 */ item::Strings("Rewriting", &S::m_Rewriting),
        /*  54 */ item::Bool("FWEnable", &S::m_FWEnable),
        /*  55 */ item::Strings("FWGlobal", &S::m_FWGlobal),
        /*  56 */ item::Strings("FWSMTP", &S::m_FWSMTP),
        /*  57 */ item::Strings("FWPOP3", &S::m_FWPOP3),
        /*  58 */ item::Strings("FWNNTP", &S::m_FWNNTP),
        /*  59 */ item::Strings("FWFinger", &S::m_FWFinger),
        /*  60 */ item::Strings("FWLog", &S::m_FWLog),
        /*  61 */ item::String("SenderBarringMessage", &S::m_SenderBarringMessage),
        /*  62 */ item::String("KA9QGatewayDirectory", &S::m_KA9QGatewayDirectory),
        /*  63 */ item::Scrambled("LogServicePassword", &S::m_LogServicePassword),
        /*  64 */ item::Int32("SMTPPort", &S::m_SMTPPort),
        /*  65 */ item::Int32("POP3Port", &S::m_POP3Port),
        /*  66 */ item::Int32("NNTPPort", &S::m_NNTPPort),
        /*  67 */ item::Int32("FingerPort", &S::m_FingerPort),
        /*  68 */ item::Int32("LogPort", &S::m_LogPort),
        /*  69 */ item::Int32("HTTPPort", &S::m_HTTPPort).From(289, 8080),
        /*  70 */ item::Int32("SerialCounter", &S::m_SerialCounter),
        /*  71 */ Counted("NewsHosts", &O::m_NewsHosts)
            .After([](D& d, const TConfigReader&) { SortByName(d.m_NewsHosts); }),
        /*  72 */ item::Strings("RoutingTable", &S::m_RoutingTable),
        /*  73 */ item::Strings("LocalRoutingTable", &S::m_LocalRoutingTable),
        /*  74 */ item::Strings("RASEntries", &S::m_RASEntries),
        /*  75 */ item::Strings("RASUserNames", &S::m_RASUserNames),
        /*  76 */ item::ScrambledStrings("RASPasswords", &S::m_RASPasswords),
        /*  77 */ item::Bool("RASAutoCorrect", &S::m_RASAutoCorrect),
        /*  78 */ item::Record<D>(
            "MailGroupRoot",
            [](D& d, TConfigReader& rd) { d.m_MailGroupRoot = TMailGroup::CreateFromStream(rd, nullptr); },
            [](const D& d, TConfigWriter& w) { d.m_MailGroupRoot->SaveToStream(w); })
            .FromWith(259, [](D& d) { d.m_MailGroupRoot = TMailGroup::CreateRoot(); }),
        /*  79 */ item::Bool("POP3Enable", &S::m_POP3Enable).From(260, false),
        /*  80 */ Counted("POP3Accounts", &O::m_POP3Accounts).FromWith(260, [](D& d) {
            // A stream below 260 ends up with no accounts, and the item before switches POP3Enable
            // off for the same streams.
            d.m_POP3Accounts.clear();
        }),
        /*  81 */ Counted("ButtonBar", &O::m_ButtonBar).FromWith(267, [](D& d) {
            // Unlike the accounts and scripts, a missing button bar is filled with the standard
            // one, as in NewConfigData, and is not left empty.
            d.m_ButtonBar = DefaultButtonBar();
        }),
        /*  82 */ Counted("AutoScripts", &O::m_AutoScripts).FromWith(268, [](D& d) {
            d.m_AutoScripts.clear();
        }),
        /*  83 */ item::Int32("LogStyle", &S::m_LogStyle).From(270, 0),
        /*  84 */ item::Bool("SyncTime", &S::m_SyncTime).From(270, false),
        /*  85 */ item::String("TimeHost", &S::m_TimeHost).From(270, kDefaultTimeHost),
        /*  86 */ item::Bool("TimeHostLocal", &S::m_TimeHostLocal).From(270, false),
        /*  87 */ item::Int32("AFSCacheCount", &S::m_AFSCacheCount).From(278, 5),
        /*  88 */ item::Int32("MaximumMessageSize", &S::m_MaximumMessageSize).From(282, 1024),
        /*  89 */ item::Bool("BreakIntoPartials", &S::m_BreakIntoPartials).From(282, true),
        /*  90 */ Single("NetworkSync", &O::m_NetworkSync, &TConfigNetworkSync::CreateFromStream)
            .FromWith(284, [](D& d) { d.m_NetworkSync = std::make_shared<TConfigNetworkSync>(); }),
        /*  91 */ item::Date("ReservedDate", &S::m_ReservedDate)
            .FromWith(285, [](S& s) { s.m_ReservedDate = Now(); })
            .NoIni(),
        /*  92 */ item::Int32("MaxDeliveryThreads", &S::m_MaxDeliveryThreads).From(288, 10),
        /*  93 */ item::Bool("HTTPCauseDialup", &S::m_HTTPCauseDialup).From(289, true),
        /*  94 */ item::Bool("HTTPUseProxy", &S::m_HTTPUseProxy).From(289, true),
        /*  95 */ item::String("HTTPProxyHost", &S::m_HTTPProxyHost).From(289, ""),
        /*  96 */ Single("ServiceList", &O::m_ServiceList, &TServiceList::CreateFromStream)
            .FromWith(290, [](D& d) { d.m_ServiceList = std::make_shared<TServiceList>(); })
            .NoIni(),
        /*  97 */ Counted("Users", &O::m_Users).FromWith(291, [](D& d) { d.m_Users = DefaultUsers(); }).NoIni(),
        /*  98 */ Single("GuestUser", &O::m_GuestUser, &TConfigUser::CreateFromStream)
            .FromWith(298,
                      [](D& d) {
                          // The gate is later than that of the user list (291), so a stream of
                          // version 291 to 297 brings its own users but receives this default
                          // guest.
                          d.m_GuestUser = std::make_shared<TConfigUser>(TConfigUser::CreateGuest());
                      })
            .NoIni(),
        /*  99 */ item::Strings("LocalNetwork", &S::m_LocalNetwork).From(291, TConfigLines{}).NoIni(),
        /* 100 */ item::Bool("ForwardIncoming", &S::m_ForwardIncoming).From(292, false).NoIni(),
        /* 101 */ item::String("ForwardIncomingTo", &S::m_ForwardIncomingTo).From(292, "").NoIni(),
        /* 102 */ item::Strings("MailSortingRules", &S::m_MailSortingRules).From(292, TConfigLines{}).NoIni(),
        /* 103 */ Counted("Crawlers", &O::m_Crawlers)
            .FromWith(300, [](D& d) { d.m_Crawlers.clear(); })
            .NoIni(),
        /* 104 */ item::Int32("WebCacheSize", &S::m_WebCacheSize).From(300, 10).NoIni(),
        /* 105 */ item::Int32("WebCacheOfflineHours", &S::m_WebCacheOfflineHours).From(300, 99999).NoIni(),
        /* 106 */ item::Int32("WebCacheOnlineHours", &S::m_WebCacheOnlineHours).From(300, 48).NoIni(),
        /* 107 */ item::Int32("MaxCrawlers", &S::m_MaxCrawlers).From(301, 5).NoIni(),
        /* 108 */ Single("BarringReport", &O::m_BarringReport, &TEventReport::CreateFromStream)
            .FromWith(302, [](D& d) { d.m_BarringReport = std::make_shared<TEventReport>(); })
            .NoIni(),
        /* 109 */ Single("DialupReport", &O::m_DialupReport, &TEventReport::CreateFromStream)
            .FromWith(302, [](D& d) { d.m_DialupReport = std::make_shared<TEventReport>(); })
            .NoIni(),
        /* 110 */ Single("DeliveryReport", &O::m_DeliveryReport, &TEventReport::CreateFromStream)
            .FromWith(302, [](D& d) { d.m_DeliveryReport = std::make_shared<TEventReport>(); })
            .NoIni(),
        /* 111 */ item::Int32("MaxHops", &S::m_MaxHops).From(303, 10).NoIni(),
        /* 112 */ item::String("ServerName", &S::m_ServerName)
            .FromWith(304, [](S& s) { s.m_ServerName = ServerDisplayName(s.m_LocalHost); })
            .NoIni(),
    };
    // clang-format on
    return table;
}

// The data must have its single objects and the mail group root set, because their items
// dereference them. NewConfigData sets every one of them.
void WriteConfigStream(const TConfigStreamData& data, platform::TStream& stream) {
    stream.SetPosition(0);
    TConfigWriter w(stream);
    // The version word goes first because the reader needs it to decide which gated items follow.
    // It is the current version even for data loaded from an older stream, whose missing items
    // were filled in during reading.
    w.WriteUInt32(kConfigVersion);
    WriteItems(data, ConfigStreamItems(), w);
}

std::string WriteConfigStream(const TConfigStreamData& data) {
    platform::TMemoryStream stream;
    WriteConfigStream(data, stream);
    return stream.Data();
}

// The result is built in a local value, so an exception halfway through leaves the caller without
// a partly filled configuration.
TConfigStreamData ReadConfigStream(platform::TStream& stream) {
    stream.SetPosition(0);
    // A reader needs the version when it is constructed, yet the version is in the stream. A
    // temporary reader with version 0 fetches just this word, and the real reader below carries on
    // behind it.
    const std::uint32_t version = TConfigReader(stream, 0).ReadUInt32();
    // The check comes before any item is read, because without a known version there is no telling
    // which items the stream contains.
    if (!IsConfigVersionSupported(version))
        throw EConfigUnsupported();
    TConfigReader rd(stream, version);
    // The settings start with their member defaults and the object pointers start null.
    // m_BounceAddress is not a stream item, so it is still empty on return.
    TConfigStreamData data;
    ReadItems(data, ConfigStreamItems(), rd);
    return data;
}

TConfigStreamData ReadConfigStream(std::string_view bytes) {
    platform::TMemoryStream stream;
    // Writing moves the position to the end of the text. The overload called next goes back to the
    // start itself, so no rewind is needed here.
    stream.WriteText(bytes);
    return ReadConfigStream(stream);
}

// Most settings come from the member initialisers of TServerSettings, and this function adds what
// depends on the folder, the clock or other code. Lists not mentioned here, such as newsgroups,
// timed schedules and scripts, stay empty.
TConfigStreamData NewConfigData(const std::string& programFolder) {
    TConfigStreamData d;
    // The parts are simply joined, so the folder needs its final separator: "C:\Mail\" gives
    // "C:\Mail\LOG.TXT", while "C:\Mail" would give "C:\MailLOG.TXT".
    d.m_LogFilename = programFolder + "LOG.TXT";
    d.m_ReservedDate = Now();
    // Computed once from the placeholder domain. A later change of m_LocalHost does not reach
    // m_ServerName by itself.
    d.m_ServerName = ServerDisplayName(d.m_LocalHost);
    // From here on the embedded objects are created, so that the result can be passed straight to
    // WriteConfigStream. A new single object in TConfigObjects that the stream stores must be
    // created here too.
    d.m_AutoSchedule = std::make_shared<TSchedule>("Automatic");
    d.m_NewsgroupDefault = std::make_shared<TConfigNewsgroup>();
    d.m_MailGroupRoot = TMailGroup::CreateRoot();
    d.m_ButtonBar = DefaultButtonBar();
    d.m_NetworkSync = std::make_shared<TConfigNetworkSync>();
    d.m_ServiceList = std::make_shared<TServiceList>();
    d.m_Users = DefaultUsers();
    d.m_GuestUser = std::make_shared<TConfigUser>(TConfigUser::CreateGuest());
    d.m_BarringReport = std::make_shared<TEventReport>();
    d.m_DialupReport = std::make_shared<TEventReport>();
    d.m_DeliveryReport = std::make_shared<TEventReport>();
    // Only the names are set. No mailslot is created here, so that remains the caller's task.
    d.m_MailslotNames = {"mailserver", "newsserver", "postmaster"};
    return d;
}

} // namespace vorlix::storage
