// services.h - the service configurations (SMTP, POP3, NNTP, HTTP, spool gateway, TCP
// tunnel, remote log, finger), their firewall lists and the service list, as data with
// defaults and stream records. The listeners that run them, the access check and the
// temporary relay permissions are the runtime's behaviour and build on these records.
//
// Identity, version and listener ids are not stored; a configuration read from the stream
// gets a new identity equal to its version.
#pragma once

#include "storage/configrecord.h"
#include "storage/configschedule.h"
#include "storage/miscsys.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {

// Service kinds, as stored.
enum TServiceKind : std::int32_t {
    kServiceSMTP = 0,
    kServicePOP3 = 1,
    kServiceNNTP = 2,
    kServiceHTTP = 3,
    kServiceGateway = 4,
    kServiceProxy = 5,
    kServiceLog = 6,
    kServiceFinger = 7,
};

// Address patterns; a leading "~" excludes, the last matching line decides.
struct TFirewall {
    TConfigLines m_Patterns;
};

// New web (proxy), tunnel and remote-log services admit loopback, the local network and the
// firewall only: open to anyone they would relay for the world or show the log. Stored
// configurations keep the mode they hold.
inline constexpr std::int32_t kLocalServiceAccessMode = 1;

class TServiceConfig {
public:
    virtual ~TServiceConfig() = default;

    // 0 .. 7 by class.
    virtual std::int32_t Kind() const = 0;
    // A copy with every field, ids kept.
    virtual std::unique_ptr<TServiceConfig> Clone() const = 0;
    // The record of the object's class: the base record, then its own items.
    void SaveToStream(TConfigWriter& writer) const;
    // Gives the configuration a new version id, so running listeners take a fresh copy.
    void NewVersion() { m_VersionId = NewUniqueId(); }

    static const TItemTable<TServiceConfig>& BaseItems();

    std::int32_t m_IdentityId;
    std::int32_t m_VersionId;
    std::int32_t m_ListenerId = 0;
    bool m_Enabled = true; // started at start-up
    TFirewall m_Firewall;
    std::int32_t m_AccessMode = 0; // 0 any, 1 local network + firewall, 2 firewall, 3 as 1 + POP3
    std::string m_Port;
    std::int32_t m_ConnectionLimit = 25;
    std::int32_t m_IdleTimeout = 60; // seconds

protected:
    explicit TServiceConfig(std::string port);
    TServiceConfig(const TServiceConfig&) = default;
    TServiceConfig& operator=(const TServiceConfig&) = default;

    friend class TServiceList;
    void ReadRecord(TConfigReader& reader);
    virtual void ReadOwn(TConfigReader& reader) = 0;
    virtual void WriteOwn(TConfigWriter& writer) const = 0;
};

// The pieces every kind shares; D lists its own items in D::OwnItems().
template <class D, std::int32_t K> class TServiceConfigOf : public TServiceConfig {
public:
    std::int32_t Kind() const override { return K; }
    std::unique_ptr<TServiceConfig> Clone() const override {
        return std::make_unique<D>(static_cast<const D&>(*this));
    }

protected:
    using TServiceConfig::TServiceConfig;
    void ReadOwn(TConfigReader& reader) override {
        ReadItems(static_cast<D&>(*this), D::OwnItems(), reader);
    }
    void WriteOwn(TConfigWriter& writer) const override {
        WriteItems(static_cast<const D&>(*this), D::OwnItems(), writer);
    }
};

class TSMTPServiceConfig : public TServiceConfigOf<TSMTPServiceConfig, kServiceSMTP> {
public:
    TSMTPServiceConfig() : TServiceConfigOf("25") {}
    static const TItemTable<TSMTPServiceConfig>& OwnItems();

    bool m_LargeMessageSafety = false;
    std::int32_t m_SizeLimitKB = 1024;
    TConfigLines m_WhiteList;
};

class TPOP3ServiceConfig : public TServiceConfigOf<TPOP3ServiceConfig, kServicePOP3> {
public:
    TPOP3ServiceConfig() : TServiceConfigOf("110") {}
    static const TItemTable<TPOP3ServiceConfig>& OwnItems();
};

class TNNTPServiceConfig : public TServiceConfigOf<TNNTPServiceConfig, kServiceNNTP> {
public:
    TNNTPServiceConfig() : TServiceConfigOf("119") { m_IdleTimeout = 3600; }
    static const TItemTable<TNNTPServiceConfig>& OwnItems();

    bool m_UserAuthentication = false;
};

class THTTPServiceConfig : public TServiceConfigOf<THTTPServiceConfig, kServiceHTTP> {
public:
    THTTPServiceConfig() : TServiceConfigOf("80") { m_AccessMode = kLocalServiceAccessMode; }
    static const TItemTable<THTTPServiceConfig>& OwnItems();

    bool m_ProxyService = true;
    bool m_ProxyMayDial = true;
    bool m_ConditionalDialup = true;
    std::int32_t m_SecurityTimeout = 20; // minutes
    bool m_WWWServer = false;
    bool m_WebAdministration = true;
    TSchedule m_Schedule{"HTTP Proxy"};
    std::string m_ServerRoot;
    TConfigLines m_Aliases; // alias "=" folder
    bool m_UpstreamLink = false;
    std::string m_UpstreamHost;
    std::string m_UpstreamPort = "8080";
    TConfigLines m_OutgoingFirewall;
    bool m_CacheInPool = false;
    std::int32_t m_CacheSize = 5242880; // bytes
    std::int32_t m_CacheNumber1 = 24;
    std::int32_t m_CacheNumber2 = 48;
    TConfigLines m_CacheFileTypes{"*", "~*.exe", "~*.zip", "~*.arj", "~*.tgz", "~*.gzip"};
};

class TGatewayServiceConfig : public TServiceConfigOf<TGatewayServiceConfig, kServiceGateway> {
public:
    // The port field names the watched spool folder below the database root.
    TGatewayServiceConfig() : TServiceConfigOf("mail\\ka9q") {}
    static const TItemTable<TGatewayServiceConfig>& OwnItems();
};

class TProxyServiceConfig : public TServiceConfigOf<TProxyServiceConfig, kServiceProxy> {
public:
    TProxyServiceConfig() : TServiceConfigOf("") { m_AccessMode = kLocalServiceAccessMode; }
    static const TItemTable<TProxyServiceConfig>& OwnItems();

    std::string m_RemoteServer;
    std::string m_RemotePort;
    std::int32_t m_FallbackMode = 0; // 0 nothing, 1 dial up, 2 alternate local server
    TSchedule m_Schedule{"TCP/IP Proxy"};
    std::string m_AlternateServer;
    std::string m_AlternatePort;
};

class TLogServiceConfig : public TServiceConfigOf<TLogServiceConfig, kServiceLog> {
public:
    TLogServiceConfig() : TServiceConfigOf("5001") { m_AccessMode = kLocalServiceAccessMode; }
    static const TItemTable<TLogServiceConfig>& OwnItems();

    std::string m_Password;
};

class TFingerServiceConfig : public TServiceConfigOf<TFingerServiceConfig, kServiceFinger> {
public:
    TFingerServiceConfig() : TServiceConfigOf("79") {}
    static const TItemTable<TFingerServiceConfig>& OwnItems();
};

// A new configuration of a kind with its defaults; null for a kind outside 0 .. 7.
std::unique_ptr<TServiceConfig> CreateServiceConfig(std::int32_t kind);
// The kind of a configuration; -1 for none.
std::int32_t GetServiceKind(const TServiceConfig* config);

// The ordered list of service configurations.
class TServiceList {
public:
    // The default list: SMTP, POP3 and NNTP with their defaults.
    TServiceList();
    TServiceList(const TServiceList& source); // copies of all entries, ids kept
    TServiceList& operator=(const TServiceList& source);
    TServiceList(TServiceList&&) = default;
    TServiceList& operator=(TServiceList&&) = default;

    // Count, then kind and record of each. A kind outside 0 .. 7 is invalid data.
    static TServiceList CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;

    void Clear() { m_Items.clear(); }

    std::vector<std::shared_ptr<TServiceConfig>> m_Items;
};

} // namespace vorlix::storage
