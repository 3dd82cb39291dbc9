// services.cpp - service configuration records and the service list.
#include "storage/services.h"

namespace vorlix::storage {

namespace {

// Turns service configuration records into a stream and back, and holds the list of them. A record
// reads and writes its base items first, through one shared table, then the part its own class
// adds in ReadOwn and WriteOwn. TServiceList puts a count before the records and a kind number
// before each one; on reading, CreateServiceConfig makes the object for that number and ReadRecord
// fills it. The tables are built on first use and shared by the records of their class.
template <class R> TItem<R> ScheduleItem(const char* name, TSchedule R::*member, const char* role) {
    return item::Record<R>(
        name,
        [member, role](R& r, TConfigReader& rd) {
            // role is captured as a bare pointer and the item tables last until the program ends,
            // so callers must pass text that lives as long, such as a literal.
            r.*member = TSchedule::CreateFromStream(rd, role);
        },
        [member](const R& r, TConfigWriter& w) { (r.*member).SaveToStream(w); });
}

} // namespace

// A new record starts with its version id equal to its identity id. This needs m_IdentityId
// declared before m_VersionId, since members are initialized in declaration order.
TServiceConfig::TServiceConfig(std::string port)
    : m_IdentityId(NewUniqueId()), m_VersionId(m_IdentityId), m_Port(std::move(port)) {}

const TItemTable<TServiceConfig>& TServiceConfig::BaseItems() {
    using S = TServiceConfig;
    // Firewall has its own reader and writer because the patterns sit inside m_Firewall, out of
    // reach of a plain member pointer of S.
    static const TItemTable<S> table = {
        item::Bool("Enabled", &S::m_Enabled),
        item::Record<S>(
            "Firewall", [](S& s, TConfigReader& rd) { s.m_Firewall.m_Patterns = rd.ReadStrings(); },
            [](const S& s, TConfigWriter& w) { w.WriteStrings(s.m_Firewall.m_Patterns); }),
        item::Int32("AccessMode", &S::m_AccessMode),
        item::String("Port", &S::m_Port),
        item::Int32("ConnectionLimit", &S::m_ConnectionLimit),
        item::Int32("IdleTimeout", &S::m_IdleTimeout),
    };
    return table;
}

// The kind number is not read here: the list has consumed it to choose the class. Base before own
// must match SaveToStream, or later values would be read out of step.
void TServiceConfig::ReadRecord(TConfigReader& reader) {
    ReadItems(*this, BaseItems(), reader);
    ReadOwn(reader);
}

void TServiceConfig::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, BaseItems(), writer);
    WriteOwn(writer);
}

const TItemTable<TSMTPServiceConfig>& TSMTPServiceConfig::OwnItems() {
    using S = TSMTPServiceConfig;
    static const TItemTable<S> table = {
        item::Bool("LargeMessageSafety", &S::m_LargeMessageSafety),
        item::Int32("SizeLimitKB", &S::m_SizeLimitKB),
        item::Strings("WhiteList", &S::m_WhiteList),
    };
    return table;
}

// This kind adds no items; an empty table lets it be handled like the kinds that do.
const TItemTable<TPOP3ServiceConfig>& TPOP3ServiceConfig::OwnItems() {
    static const TItemTable<TPOP3ServiceConfig> table;
    return table;
}

const TItemTable<TNNTPServiceConfig>& TNNTPServiceConfig::OwnItems() {
    using S = TNNTPServiceConfig;
    static const TItemTable<S> table = {
        item::Bool("UserAuthentication", &S::m_UserAuthentication),
    };
    return table;
}

const TItemTable<THTTPServiceConfig>& THTTPServiceConfig::OwnItems() {
    using S = THTTPServiceConfig;
    // A default-constructed record supplies the second argument of the From calls below, so these
    // values are kept in the class alone. It has to be ready before the table, whose initializer
    // reads it.
    static const THTTPServiceConfig defaults;
    static const TItemTable<S> table = {
        item::Bool("ProxyService", &S::m_ProxyService),
        item::Bool("ProxyMayDial", &S::m_ProxyMayDial),
        item::Bool("ConditionalDialup", &S::m_ConditionalDialup)
            .From(294, defaults.m_ConditionalDialup),
        item::Int32("SecurityTimeout", &S::m_SecurityTimeout).From(294, defaults.m_SecurityTimeout),
        item::Bool("WWWServer", &S::m_WWWServer),
        item::Bool("WebAdministration", &S::m_WebAdministration)
            .From(293, defaults.m_WebAdministration),
        ScheduleItem("Schedule", &S::m_Schedule, "HTTP Proxy"),
        item::String("ServerRoot", &S::m_ServerRoot),
        item::Strings("Aliases", &S::m_Aliases),
        item::Bool("UpstreamLink", &S::m_UpstreamLink).From(295, defaults.m_UpstreamLink),
        item::String("UpstreamHost", &S::m_UpstreamHost).From(295, defaults.m_UpstreamHost),
        item::String("UpstreamPort", &S::m_UpstreamPort).From(295, defaults.m_UpstreamPort),
        item::Strings("OutgoingFirewall", &S::m_OutgoingFirewall)
            .From(296, defaults.m_OutgoingFirewall),
        item::Bool("CacheInPool", &S::m_CacheInPool).From(297, defaults.m_CacheInPool),
        item::Int32("CacheSize", &S::m_CacheSize).From(297, defaults.m_CacheSize),
        item::Int32("CacheNumber1", &S::m_CacheNumber1).From(297, defaults.m_CacheNumber1),
        item::Int32("CacheNumber2", &S::m_CacheNumber2).From(297, defaults.m_CacheNumber2),
        item::Strings("CacheFileTypes", &S::m_CacheFileTypes).From(303, defaults.m_CacheFileTypes),
    };
    return table;
}

const TItemTable<TGatewayServiceConfig>& TGatewayServiceConfig::OwnItems() {
    static const TItemTable<TGatewayServiceConfig> table;
    return table;
}

const TItemTable<TProxyServiceConfig>& TProxyServiceConfig::OwnItems() {
    using S = TProxyServiceConfig;
    static const TItemTable<S> table = {
        item::String("RemoteServer", &S::m_RemoteServer),
        item::String("RemotePort", &S::m_RemotePort),
        item::Int32("FallbackMode", &S::m_FallbackMode),
        ScheduleItem("Schedule", &S::m_Schedule, "TCP/IP Proxy"),
        item::String("AlternateServer", &S::m_AlternateServer),
        item::String("AlternatePort", &S::m_AlternatePort),
    };
    return table;
}

const TItemTable<TLogServiceConfig>& TLogServiceConfig::OwnItems() {
    using S = TLogServiceConfig;
    static const TItemTable<S> table = {
        item::String("Password", &S::m_Password),
    };
    return table;
}

const TItemTable<TFingerServiceConfig>& TFingerServiceConfig::OwnItems() {
    static const TItemTable<TFingerServiceConfig> table;
    return table;
}

// A new kind needs a case here; without one CreateFromStream refuses a stream that holds it. Null
// means the kind is unknown, and callers must test for it.
std::unique_ptr<TServiceConfig> CreateServiceConfig(std::int32_t kind) {
    switch (kind) {
    case kServiceSMTP:
        return std::make_unique<TSMTPServiceConfig>();
    case kServicePOP3:
        return std::make_unique<TPOP3ServiceConfig>();
    case kServiceNNTP:
        return std::make_unique<TNNTPServiceConfig>();
    case kServiceHTTP:
        return std::make_unique<THTTPServiceConfig>();
    case kServiceGateway:
        return std::make_unique<TGatewayServiceConfig>();
    case kServiceProxy:
        return std::make_unique<TProxyServiceConfig>();
    case kServiceLog:
        return std::make_unique<TLogServiceConfig>();
    case kServiceFinger:
        return std::make_unique<TFingerServiceConfig>();
    default:
        return nullptr;
    }
}

std::int32_t GetServiceKind(const TServiceConfig* config) {
    return config ? config->Kind() : -1;
}

TServiceList::TServiceList() {
    for (const std::int32_t kind : {kServiceSMTP, kServicePOP3, kServiceNNTP})
        m_Items.push_back(CreateServiceConfig(kind));
}

// m_Items starts empty here, without the three default services, and assignment fills it with
// clones.
TServiceList::TServiceList(const TServiceList& source) {
    *this = source;
}

TServiceList& TServiceList::operator=(const TServiceList& source) {
    if (this == &source)
        return *this;
    // Clones go into a separate vector first, so a Clone that throws leaves this list as it was.
    std::vector<std::shared_ptr<TServiceConfig>> items;
    items.reserve(source.m_Items.size());
    for (const auto& config : source.m_Items)
        items.push_back(config->Clone());
    m_Items = std::move(items);
    return *this;
}

TServiceList TServiceList::CreateFromStream(TConfigReader& reader) {
    TServiceList list;
    // The constructor has put in SMTP, POP3 and NNTP; without the clear, a stream of two records
    // would give five.
    list.m_Items.clear();
    const std::int32_t count = reader.ReadCount();
    for (std::int32_t i = 0; i < count; ++i) {
        // A record of an unknown kind cannot be skipped: the rest of the stream would be
        // read out of step.
        std::unique_ptr<TServiceConfig> config = CreateServiceConfig(reader.ReadInt32());
        if (!config)
            TConfigReader::Invalid();
        config->ReadRecord(reader);
        list.m_Items.push_back(std::move(config));
    }
    return list;
}

void TServiceList::SaveToStream(TConfigWriter& writer) const {
    // The order here is what CreateFromStream expects: a new list writes 3, then the SMTP kind and
    // its record, then POP3 and NNTP likewise.
    writer.WriteInt32(static_cast<std::int32_t>(m_Items.size()));
    for (const auto& config : m_Items) {
        writer.WriteInt32(config->Kind());
        config->SaveToStream(writer);
    }
}

} // namespace vorlix::storage
