// configexport.cpp - the whole configuration as an INI file: the export writes the server-level
// sections key by key and every object through its own INI form; the import reads them back.
//
// The file: "Version", the six property sections ("Server Properties", "Inbox Properties",
// "Outbox Properties", "RAS Properties", "Firewall", "News Properties"), then the numbered
// object sections ("Newshost%d", "Mailslot%d", "Schedule%d", "AutoSchedule", "Newsgroup%d",
// "NewsgroupDefault", "FingerClient%d", "POP3Account%d", "Button%d", "AutoScript%d",
// "MailGroup%d"), each count under its key in a property section. Some settings are written
// for the administrator's eyes only and never read back (the routing tables, the dial-up entry
// lists and their passwords, RASAutoCorrect, NNTPDefaultHost); two are read but not written
// (the collection granularities).
//
// The import builds the new settings and object lists aside and swaps them in whole, so a
// file that fails half-way leaves the configuration as it was, and no mailslot file is written
// before the whole file was read. Files of release 0.93 are read with their old rules: port
// keys only after release "e8", disconnect times in minutes before "f4.9".
#include "storage/config.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "storage/afs.h"
#include "storage/configini.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace vorlix::storage {

namespace {

constexpr const char* kVersion = "Version";
constexpr const char* kServer = "Server Properties";
constexpr const char* kInbox = "Inbox Properties";
constexpr const char* kOutbox = "Outbox Properties";
constexpr const char* kRAS = "RAS Properties";
constexpr const char* kFirewall = "Firewall";
constexpr const char* kNews = "News Properties";
constexpr const char* kExportVersion = "3.0";

// The start-up keys with their bits of AutoStart, in the order the export writes them.
struct TAutoKey {
    const char* m_Key;
    std::uint8_t m_Bit;
};
constexpr TAutoKey kAutoWriteOrder[] = {
    {"AutoSMTP", 0x01}, {"AutoNNTP", 0x04}, {"AutoPOP3", 0x02}, {"AutoFinger", 0x08},
    {"AutoLog", 0x10},  {"AutoKA9Q", 0x20}, {"AutoHTTP", 0x40},
};
// The order the import reads them in: each missing key carries the value read before it.
constexpr TAutoKey kAutoReadOrder[] = {
    {"AutoSMTP", 0x01}, {"AutoNNTP", 0x04}, {"AutoPOP3", 0x02}, {"AutoFinger", 0x08},
    {"AutoLog", 0x10},  {"AutoHTTP", 0x40}, {"AutoKA9Q", 0x20},
};

// The six port keys.
constexpr std::pair<const char*, std::int32_t TServerSettings::*> kPorts[] = {
    {"SMTPPort", &TServerSettings::m_SMTPPort}, {"POP3Port", &TServerSettings::m_POP3Port},
    {"NNTPPort", &TServerSettings::m_NNTPPort}, {"FingerPort", &TServerSettings::m_FingerPort},
    {"LogPort", &TServerSettings::m_LogPort},   {"HTTPPort", &TServerSettings::m_HTTPPort},
};

// The six firewall lists.
constexpr std::pair<const char*, TConfigLines TServerSettings::*> kFirewalls[] = {
    {"FWGlobal", &TServerSettings::m_FWGlobal}, {"FWSMTP", &TServerSettings::m_FWSMTP},
    {"FWPOP3", &TServerSettings::m_FWPOP3},     {"FWNNTP", &TServerSettings::m_FWNNTP},
    {"FWFinger", &TServerSettings::m_FWFinger}, {"FWLog", &TServerSettings::m_FWLog},
};

std::string Numbered(const char* prefix, std::size_t index) {
    return prefix + std::to_string(index);
}

// An INI file that is never written back unless its owner calls UpdateFile: a failure half-way
// through an export, and every import, leave the file on disk as it was.
class TExplicitINI : public TConfigINI {
public:
    using TConfigINI::TConfigINI;
    ~TExplicitINI() override { DiscardChanges(); }
};

// The typed reads of one section, over the current values.
class TSectionReader {
public:
    TSectionReader(TConfigINI& ini, const char* section)
        : m_ini(ini), m_section(section), m_exists(ini.SectionExists(section)) {}

    bool Exists() const { return m_exists; }
    void Text(const char* key, std::string& value) { m_ini.ReadStringInto(m_section, key, value); }
    void Bool(const char* key, bool& value) { m_ini.ReadBoolInto(m_section, key, value); }
    void Int(const char* key, std::int32_t& value) {
        int v = value;
        m_ini.ReadIntegerInto(m_section, key, v);
        value = v;
    }
    // A missing section keeps the list; in the section a missing list reads empty.
    void List(const char* key, TConfigLines& value) {
        if (m_exists)
            value = ReadINIList(m_ini, m_section, key);
    }
    // A missing section keeps the password (already plain in memory).
    void Password(const char* key, std::string& value, std::string_view localHost) {
        if (m_exists)
            value = UnscrambleINIPassword(m_ini.ReadString(m_section, key, ""), localHost);
    }
    // The number of numbered sections to read: 0 when missing. A count beyond the number of
    // sections in the file cannot name sections that are there, so it is cut to that number
    // and a mistyped count cannot make the import build objects without end.
    std::size_t Count(const char* key) {
        int count = 0;
        m_ini.ReadIntegerInto(m_section, key, count);
        return static_cast<std::size_t>(std::clamp(count, 0, m_ini.SectionCount()));
    }

private:
    TConfigINI& m_ini;
    const char* m_section;
    bool m_exists;
};

// Each object of a list of count numbered sections, made by make(section).
template <class T, class F>
std::vector<std::shared_ptr<T>> ReadObjects(std::size_t count, const char* prefix, F make) {
    std::vector<std::shared_ptr<T>> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(make(Numbered(prefix, i)));
    return list;
}

} // namespace

// ---- Export ------------------------------------------------------------------------------------

void TConfig::ExportToINIFile(const std::string& fileName) {
    std::lock_guard lock(m_Lock);
    const TConfigStreamData d = Snapshot();
    const std::string& host = d.m_LocalHost;
    TExplicitINI ini(fileName);

    const auto text = [&ini](const char* section, const char* key, const std::string& value) {
        ini.WriteString(section, key, value);
    };
    const auto boolean = [&ini](const char* section, const char* key, bool value) {
        ini.WriteBool(section, key, value);
    };
    const auto integer = [&ini](const char* section, const char* key, std::int64_t value) {
        ini.WriteInteger(section, key, static_cast<int>(value));
    };
    const auto list = [&ini](const char* section, const char* key, const TConfigLines& value) {
        WriteINIList(ini, section, key, value);
    };
    const auto password = [&](const char* section, const std::string& key,
                              const std::string& value) {
        ini.WriteString(section, key, storage::ScrambleINIPassword(value, host));
    };

    text(kVersion, "Name", platform::kProductName);
    text(kVersion, "Version", kExportVersion);

    text(kServer, "LocalHost", d.m_LocalHost);
    boolean(kServer, "RestrictAccess", d.m_RestrictAccess);
    password(kServer, "AccessPassword", d.m_AccessPassword);
    integer(kServer, "NetworkOption", d.m_NetworkOption);
    boolean(kServer, "DescriptiveNames", d.m_DescriptiveNames);
    boolean(kServer, "EnableRemoteAccess", d.m_EnableRemoteAccess);
    integer(kServer, "LoggingLevel", d.m_LoggingLevel);
    list(kServer, "Aliases", d.m_Aliases);
    integer(kServer, "FingerClients", static_cast<std::int64_t>(d.m_FingerClients.size()));
    boolean(kServer, "LogToFile", d.m_LogToFile);
    text(kServer, "LogFilename", d.m_LogFilename);
    for (const TAutoKey& key : kAutoWriteOrder)
        boolean(kServer, key.m_Key, (d.m_AutoStart & key.m_Bit) != 0);
    text(kServer, "KA9QGatewayDirectory", d.m_KA9QGatewayDirectory);
    password(kServer, "LogServicePassword", d.m_LogServicePassword);
    for (const auto& [key, port] : kPorts)
        integer(kServer, key, d.*port);
    integer(kServer, "SerialCounter", d.m_SerialCounter);
    integer(kServer, "ButtonBar", static_cast<std::int64_t>(d.m_ButtonBar.size()));
    integer(kServer, "AutoScripts", static_cast<std::int64_t>(d.m_AutoScripts.size()));
    integer(kServer, "LogStyle", d.m_LogStyle);
    boolean(kServer, "SyncTime", d.m_SyncTime);
    text(kServer, "TimeHost", d.m_TimeHost);
    boolean(kServer, "TimeHostLocal", d.m_TimeHostLocal);
    integer(kServer, "AFSCacheCount", d.m_AFSCacheCount);
    (d.m_NetworkSync ? *d.m_NetworkSync : TConfigNetworkSync{}).SaveToINI(kServer, ini);
    boolean(kServer, "HTTPCauseDialup", d.m_HTTPCauseDialup);
    boolean(kServer, "HTTPUseProxy", d.m_HTTPUseProxy);
    text(kServer, "HTTPProxyHost", d.m_HTTPProxyHost);

    integer(kInbox, "BounceOption", d.m_BounceOption);
    text(kInbox, "BounceUser", d.m_BounceUser);
    text(kInbox, "BounceSite", d.m_BounceSite);
    text(kInbox, "BounceAddress", d.m_BounceAddress);
    text(kInbox, "NewMailboxTemplate", d.m_NewMailboxTemplate);
    integer(kInbox, "Users", static_cast<std::int64_t>(m_Mailslots.size()));
    list(kInbox, "Barring", d.m_Barring);
    list(kInbox, "BarringRcpt", d.m_BarringRcpt);
    text(kInbox, "SenderBarringMessage", d.m_SenderBarringMessage);
    list(kInbox, "Rewriting", d.m_Rewriting);
    boolean(kInbox, "POP3Enable", d.m_POP3Enable);
    integer(kInbox, "POP3Accounts", static_cast<std::int64_t>(d.m_POP3Accounts.size()));
    integer(kInbox, "MaximumMessageSize", d.m_MaximumMessageSize);
    boolean(kInbox, "BreakIntoPartials", d.m_BreakIntoPartials);

    text(kOutbox, "RemoteSMTP", d.m_RemoteSMTP);
    text(kOutbox, "BackupSMTP", d.m_BackupSMTP);
    boolean(kOutbox, "OutgoingForward", d.m_OutgoingForward);
    text(kOutbox, "OutgoingForwardUser", d.m_OutgoingForwardUser);
    integer(kOutbox, "MXOption", d.m_MXOption);
    text(kOutbox, "MXHost", d.m_MXHost);
    integer(kOutbox, "MaxDeliveryThreads", d.m_MaxDeliveryThreads);
    integer(kOutbox, "MXTTL", d.m_MXTTL);
    list(kOutbox, "RoutingTable", d.m_RoutingTable);
    list(kOutbox, "LocalRoutingTable", d.m_LocalRoutingTable);

    text(kRAS, "RASEntry", d.m_RASEntry);
    boolean(kRAS, "RASAutoDisconnect", d.m_RASAutoDisconnect);
    integer(kRAS, "RASDisconnectTime", d.m_RASDisconnectTime);
    integer(kRAS, "RASForceDisconnectTime", d.m_RASForceDisconnectTime);
    boolean(kRAS, "RASAutoFinger", d.m_RASAutoFinger);
    boolean(kRAS, "RASAutoPOP3", d.m_RASAutoPOP3);
    boolean(kRAS, "RASAutoNews", d.m_RASAutoNews);
    integer(kRAS, "RASRedialCount", d.m_RASRedialCount);
    boolean(kRAS, "RASScheduleEnable", d.m_RASScheduleEnable);
    integer(kRAS, "RASSchedules", static_cast<std::int64_t>(d.m_RASSchedules.size()));
    boolean(kRAS, "RASShowStatus", d.m_RASShowStatus);
    boolean(kRAS, "RASQueryConnection", d.m_RASQueryConnection);
    boolean(kRAS, "RASWarnMissedSchedules", d.m_RASWarnMissedSchedules);
    boolean(kRAS, "RASAutoConnectToDeliver", d.m_RASAutoConnectToDeliver);
    integer(kRAS, "RASAutoDeliverMinutes", d.m_RASAutoDeliverMinutes);
    boolean(kRAS, "RASAutoDeliverHP", d.m_RASAutoDeliverHP);
    list(kRAS, "RASEntries", d.m_RASEntries);
    list(kRAS, "RASUserNames", d.m_RASUserNames);
    for (std::size_t i = 0; i < d.m_RASPasswords.size(); ++i)
        password(kRAS, Numbered("RASPasswords", i), d.m_RASPasswords[i]);
    boolean(kRAS, "RASAutoCorrect", d.m_RASAutoCorrect);

    boolean(kFirewall, "FWEnable", d.m_FWEnable);
    for (const auto& [key, rules] : kFirewalls)
        list(kFirewall, key, d.*rules);

    boolean(kNews, "NNTPActive", d.m_NNTPActive);
    text(kNews, "NNTPDefaultHost", d.m_NNTPDefaultHost);
    integer(kNews, "NNTPHosts", static_cast<std::int64_t>(d.m_NewsHosts.size()));
    integer(kNews, "NNTPGroups", static_cast<std::int64_t>(d.m_Newsgroups.size()));

    for (std::size_t i = 0; i < d.m_NewsHosts.size(); ++i)
        d.m_NewsHosts[i]->SaveToINI(Numbered("Newshost", i), ini, host);
    for (std::size_t i = 0; i < m_Mailslots.size(); ++i)
        m_Mailslots[i]->SaveToINI(Numbered("Mailslot", i), ini, host);
    for (std::size_t i = 0; i < d.m_RASSchedules.size(); ++i)
        d.m_RASSchedules[i]->SaveToINI(Numbered("Schedule", i), ini, this);
    if (d.m_AutoSchedule)
        d.m_AutoSchedule->SaveToINI("AutoSchedule", ini, this);
    for (std::size_t i = 0; i < d.m_Newsgroups.size(); ++i)
        d.m_Newsgroups[i]->SaveToINI(Numbered("Newsgroup", i), ini);
    if (d.m_NewsgroupDefault)
        d.m_NewsgroupDefault->SaveToINI("NewsgroupDefault", ini);
    for (std::size_t i = 0; i < d.m_FingerClients.size(); ++i)
        d.m_FingerClients[i]->SaveToINI(Numbered("FingerClient", i), ini);
    for (std::size_t i = 0; i < d.m_POP3Accounts.size(); ++i)
        d.m_POP3Accounts[i]->SaveToINI(Numbered("POP3Account", i), ini, host);
    for (std::size_t i = 0; i < d.m_ButtonBar.size(); ++i)
        d.m_ButtonBar[i]->SaveToINI(Numbered("Button", i), ini);
    for (std::size_t i = 0; i < d.m_AutoScripts.size(); ++i)
        d.m_AutoScripts[i]->SaveToINI(Numbered("AutoScript", i), ini);
    if (d.m_MailGroupRoot)
        d.m_MailGroupRoot->SaveToINI(ini);

    // The file holds passwords in a reversible form: the server's user only, also when it
    // existed with a wider mode (the atomic write keeps an existing file's mode).
    if (platform::FileExists(fileName) &&
        ::chmod(fileName.c_str(), platform::kPrivateFileMode) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + fileName);
    ini.UpdateFile();
}

// ---- Import ------------------------------------------------------------------------------------

void TConfig::ImportFromINIFile(const std::string& fileName) {
    std::lock_guard lock(m_Lock);
    const std::string failure = "Unable to import the configuration from " + fileName + ": ";
    // The INI class would make the missing folders and an empty file would empty every list.
    if (!platform::FileExists(fileName))
        throw EConfigInvalid(failure + "the file does not exist");

    TServerSettings s = *Settings();
    s.m_SerialCounter = m_SerialCounter.load();
    TConfigObjects o = m_Objects;
    std::vector<std::shared_ptr<TConfigMailslot>> slots;
    try {
        TExplicitINI ini(fileName);

        // Release 0.93 files: ports only after "e8", disconnect times in minutes before "f4.9"
        // (byte-wise comparison; an empty release sorts first).
        const std::string version = ini.ReadString(kVersion, "Version", "");
        const std::string release = ini.ReadString(kVersion, "Release", "");
        const bool oldRelease = version == "0.93";
        const bool readPorts = !oldRelease || release > "e8";
        const bool minutes = oldRelease && release < "f4.9";

        TSectionReader server(ini, kServer);
        server.Text("LocalHost", s.m_LocalHost);
        // Every password of the file is checked against the file's own host name.
        const std::string host = s.m_LocalHost;
        server.Bool("RestrictAccess", s.m_RestrictAccess);
        server.Password("AccessPassword", s.m_AccessPassword, host);
        server.Int("NetworkOption", s.m_NetworkOption);
        server.Bool("DescriptiveNames", s.m_DescriptiveNames);
        server.Bool("EnableRemoteAccess", s.m_EnableRemoteAccess);
        server.Int("LoggingLevel", s.m_LoggingLevel);
        server.List("Aliases", s.m_Aliases);
        o.m_FingerClients = ReadObjects<TConfigFinger>(
            server.Count("FingerClients"), "FingerClient", [&ini](const std::string& section) {
                return TConfigFinger::CreateFromINI(section, ini);
            });
        server.Bool("LogToFile", s.m_LogToFile);
        server.Text("LogFilename", s.m_LogFilename);
        if (server.Exists()) {
            bool on = false;
            std::uint8_t autoStart = 0;
            for (const TAutoKey& key : kAutoReadOrder) {
                server.Bool(key.m_Key, on);
                if (on)
                    autoStart |= key.m_Bit;
            }
            s.m_AutoStart = autoStart;
        }
        server.Text("KA9QGatewayDirectory", s.m_KA9QGatewayDirectory);
        server.Password("LogServicePassword", s.m_LogServicePassword, host);
        if (readPorts)
            for (const auto& [key, port] : kPorts)
                server.Int(key, s.*port);
        server.Int("SerialCounter", s.m_SerialCounter);
        const std::size_t buttons = server.Count("ButtonBar");
        const std::size_t scripts = server.Count("AutoScripts");
        server.Int("LogStyle", s.m_LogStyle);
        server.Bool("SyncTime", s.m_SyncTime);
        server.Text("TimeHost", s.m_TimeHost);
        server.Bool("TimeHostLocal", s.m_TimeHostLocal);
        server.Int("AFSCacheCount", s.m_AFSCacheCount);
        o.m_NetworkSync = TConfigNetworkSync::CreateFromINI(kServer, ini);
        server.Bool("HTTPCauseDialup", s.m_HTTPCauseDialup);
        server.Bool("HTTPUseProxy", s.m_HTTPUseProxy);
        server.Text("HTTPProxyHost", s.m_HTTPProxyHost);

        TSectionReader inbox(ini, kInbox);
        inbox.Int("BounceOption", s.m_BounceOption);
        inbox.Text("BounceUser", s.m_BounceUser);
        inbox.Text("BounceSite", s.m_BounceSite);
        inbox.Text("BounceAddress", s.m_BounceAddress);
        inbox.Text("NewMailboxTemplate", s.m_NewMailboxTemplate);
        slots = ReadObjects<TConfigMailslot>(
            inbox.Count("Users"), "Mailslot", [&ini, &host](const std::string& section) {
                return TConfigMailslot::CreateFromINI(section, ini, host);
            });
        inbox.List("Barring", s.m_Barring);
        inbox.List("BarringRcpt", s.m_BarringRcpt);
        inbox.Text("SenderBarringMessage", s.m_SenderBarringMessage);
        inbox.List("Rewriting", s.m_Rewriting);
        inbox.Bool("POP3Enable", s.m_POP3Enable);
        inbox.Int("MaximumMessageSize", s.m_MaximumMessageSize);
        inbox.Bool("BreakIntoPartials", s.m_BreakIntoPartials);

        TSectionReader outbox(ini, kOutbox);
        outbox.Text("RemoteSMTP", s.m_RemoteSMTP);
        outbox.Text("BackupSMTP", s.m_BackupSMTP);
        outbox.Bool("OutgoingForward", s.m_OutgoingForward);
        outbox.Text("OutgoingForwardUser", s.m_OutgoingForwardUser);
        outbox.Int("MXOption", s.m_MXOption);
        outbox.Text("MXHost", s.m_MXHost);
        outbox.Int("MaxDeliveryThreads", s.m_MaxDeliveryThreads);
        outbox.Int("MXTTL", s.m_MXTTL);

        TSectionReader ras(ini, kRAS);
        ras.Text("RASEntry", s.m_RASEntry);
        ras.Bool("RASAutoDisconnect", s.m_RASAutoDisconnect);
        ras.Int("RASDisconnectTime", s.m_RASDisconnectTime);
        ras.Int("RASForceDisconnectTime", s.m_RASForceDisconnectTime);
        // Only values read from the file were minutes.
        if (minutes && ras.Exists()) {
            s.m_RASDisconnectTime = WrapMultiply(s.m_RASDisconnectTime, 60);
            s.m_RASForceDisconnectTime = WrapMultiply(s.m_RASForceDisconnectTime, 60);
        }
        ras.Bool("RASAutoFinger", s.m_RASAutoFinger);
        ras.Bool("RASAutoPOP3", s.m_RASAutoPOP3);
        ras.Bool("RASAutoNews", s.m_RASAutoNews);
        ras.Int("RASRedialCount", s.m_RASRedialCount);
        ras.Bool("RASScheduleEnable", s.m_RASScheduleEnable);
        // The names tell the schedules' roles apart, as in the stream.
        auto automatic = std::make_shared<TSchedule>(TSchedule::CreateFromINI("AutoSchedule", ini));
        automatic->m_Name = "Automatic";
        o.m_AutoSchedule = std::move(automatic);
        o.m_RASSchedules = ReadObjects<TSchedule>(
            ras.Count("RASSchedules"), "Schedule", [&ini](const std::string& section) {
                auto timed = std::make_shared<TSchedule>(TSchedule::CreateFromINI(section, ini));
                timed->m_Name = "Timed";
                return timed;
            });
        ras.Int("RASPOP3Granularity", s.m_RASPOP3Granularity);
        ras.Int("RASNewsGranularity", s.m_RASNewsGranularity);
        ras.Bool("RASShowStatus", s.m_RASShowStatus);
        ras.Bool("RASQueryConnection", s.m_RASQueryConnection);
        ras.Bool("RASWarnMissedSchedules", s.m_RASWarnMissedSchedules);
        ras.Bool("RASAutoConnectToDeliver", s.m_RASAutoConnectToDeliver);
        ras.Int("RASAutoDeliverMinutes", s.m_RASAutoDeliverMinutes);
        ras.Bool("RASAutoDeliverHP", s.m_RASAutoDeliverHP);

        TSectionReader firewall(ini, kFirewall);
        firewall.Bool("FWEnable", s.m_FWEnable);
        for (const auto& [key, rules] : kFirewalls)
            firewall.List(key, s.*rules);

        TSectionReader news(ini, kNews);
        news.Bool("NNTPActive", s.m_NNTPActive);
        o.m_NewsHosts = ReadObjects<TConfigNewsHost>(
            news.Count("NNTPHosts"), "Newshost", [&ini, &host](const std::string& section) {
                return TConfigNewsHost::CreateFromINI(section, ini, host);
            });
        SortByName(o.m_NewsHosts);
        // Groups start from the default in force; the file's default is read after them.
        const TConfigNewsgroup* defaults = m_Objects.m_NewsgroupDefault.get();
        o.m_Newsgroups = ReadObjects<TConfigNewsgroup>(
            news.Count("NNTPGroups"), "Newsgroup", [&ini, defaults](const std::string& section) {
                return TConfigNewsgroup::CreateFromINI(section, ini, defaults);
            });
        SortByName(o.m_Newsgroups);
        o.m_NewsgroupDefault = TConfigNewsgroup::CreateFromINI("NewsgroupDefault", ini, defaults);

        o.m_POP3Accounts = ReadObjects<TConfigPOP3>(
            inbox.Count("POP3Accounts"), "POP3Account", [&ini, &host](const std::string& section) {
                return TConfigPOP3::CreateFromINI(section, ini, host);
            });

        auto root = TMailGroup::CreateFromINI(ini, 0, nullptr);
        if (root->m_Name.empty())
            root->m_Name = "Root";
        if (root->m_Description.empty())
            root->m_Description = "Root Mail Group";
        o.m_MailGroupRoot = std::move(root);

        o.m_ButtonBar =
            ReadObjects<TConfigButton>(buttons, "Button", [&ini](const std::string& section) {
                return TConfigButton::CreateFromINI(section, ini);
            });
        o.m_AutoScripts =
            ReadObjects<TAutoScript>(scripts, "AutoScript", [&ini](const std::string& section) {
                return TAutoScript::CreateFromINI(section, ini);
            });
    } catch (const EConfigInvalid&) {
        throw;
    } catch (const std::exception& e) {
        throw EConfigInvalid(failure + e.what());
    }

    // Everything was read: swap it in whole.
    const std::int32_t imported = s.m_SerialCounter;
    std::int32_t live = m_SerialCounter.load();
    // The counter only moves on: names drawn from it are never drawn twice.
    while (static_cast<std::int32_t>(static_cast<std::uint32_t>(imported) -
                                     static_cast<std::uint32_t>(live)) > 0 &&
           !m_SerialCounter.compare_exchange_weak(live, imported)) {
    }
    s.m_SerialCounter = m_SerialCounter.load();
    const std::int32_t cacheBound = s.m_AFSCacheCount;
    {
        auto settings = std::make_shared<const TServerSettings>(std::move(s));
        std::lock_guard settingsLock(m_SettingsLock);
        m_Settings = std::move(settings);
    }
    m_Objects = std::move(o);
    m_Mailslots.clear();
    for (const auto& slot : slots) {
        if (!AddMailslot(slot))
            StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0,
                            "Import: the mailslot \"" + slot->Name() +
                                "\" was left out (its name is taken or cannot name a file)");
    }
    if (m_Env.m_SetStoreCacheBound)
        m_Env.m_SetStoreCacheBound(cacheBound);
    else
        SetAFSCacheCount(cacheBound);
    MarkChanged();
    SetListChanged(1);
}

} // namespace vorlix::storage
