// confignews.cpp - news host and newsgroup records and their INI forms.
#include "storage/confignews.h"

#include "storage/configini.h"

#include <vector>

namespace vorlix::storage {

namespace {

// Turns the settings of news hosts and newsgroups into binary records and INI sections, and back.
// Both types describe their fields once, in a static item table which the stream and the INI
// methods share, so a new field is added in one place. A newsgroup's option bits are the
// exception: the stream holds them as one integer, while the INI form goes through the list below,
// one named key for a mask. No function here takes a lock, so callers sharing a record must
// serialise access themselves.
const std::vector<TOptionKey> kNewsgroupOptions = {
    {"NGEnablePosting", kNGEnablePosting},
    {"NGEnableMailToNewsGW", kNGEnableMailToNewsGW},
    {"NGEnableNewsToMailGW", kNGEnableNewsToMailGW},
    {"NGLocalPostingOnly", kNGLocalPostingOnly},
    {"NGLocalGroup", kNGLocalGroup},
};

} // namespace

TConfigNewsHost::TConfigNewsHost(std::string name) : m_Name(std::move(name)) {}

const TItemTable<TConfigNewsHost>& TConfigNewsHost::StreamItems() {
    using H = TConfigNewsHost;
    // Row order is the record layout, since reader and writer walk the same table. A row with From
    // is read only from records of that version on; older ones give the field the second argument.
    // A record of version 270, for example, supplies Frequency but leaves CollectionMethod at 0.
    static const TItemTable<H> table = {
        item::String("Name", &H::m_Name),
        item::String("Username", &H::m_Username),
        item::Scrambled("Password", &H::m_Password),
        item::Bool("Active", &H::m_Active),
        item::Int32("MaxThreads", &H::m_MaxThreads),
        item::Int32("AuthType", &H::m_AuthType),
        item::Bool("GroupList", &H::m_GroupList),
        item::Int32("Frequency", &H::m_Frequency).From(260, 180),
        item::Bool("LAN", &H::m_LAN).From(260, false),
        item::Int32("Attempts", &H::m_Attempts).From(260, 10),
        item::Byte("Error", &H::m_Error).From(260, std::uint8_t{0}),
        item::Date("LastAttempt", &H::m_LastAttempt).From(260, 0.0),
        item::Date("LastCollection", &H::m_LastCollection).From(260, 0.0),
        item::Int32("CollectionMethod", &H::m_CollectionMethod).From(287, 0),
    };
    return table;
}

TConfigNewsHost TConfigNewsHost::CreateFromStream(TConfigReader& reader) {
    TConfigNewsHost h;
    ReadItems(h, StreamItems(), reader);
    return h;
}

void TConfigNewsHost::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::shared_ptr<TConfigNewsHost> TConfigNewsHost::CreateFromINI(std::string_view section,
                                                                TConfigINI& ini,
                                                                std::string_view localHost) {
    // The name starts empty because the table's Name row supplies it.
    auto host = std::make_shared<TConfigNewsHost>(std::string());
    ReadItemsINI(*host, StreamItems(), ini, section, localHost);
    return host;
}

void TConfigNewsHost::SaveToINI(std::string_view section, TConfigINI& ini,
                                std::string_view localHost) const {
    WriteItemsINI(*this, StreamItems(), ini, section, localHost);
}

// The defaults are copied once and the pointer is not kept, so later changes to them do not reach
// this group. With null the six settings keep their member initialisers. The host, article
// position and gateways are not taken over.
TConfigNewsgroup::TConfigNewsgroup(std::string name, const TConfigNewsgroup* defaults)
    : m_Name(std::move(name)), m_LastCollection(EncodeDate(1980, 1, 1)), m_Created(Now()) {
    if (defaults) {
        m_CutoffAge = defaults->m_CutoffAge;
        m_CutoffSize = defaults->m_CutoffSize;
        m_StorageTime = defaults->m_StorageTime;
        m_Priority = defaults->m_Priority;
        m_Options = defaults->m_Options;
        m_Filter = defaults->m_Filter;
    }
}

const TItemTable<TConfigNewsgroup>& TConfigNewsgroup::StreamItems() {
    using G = TConfigNewsgroup;
    // NoIni rows exist in the stream alone. A group built from INI therefore keeps the
    // constructor's dates: 1 January 1980 for the last collection and the current time for its
    // creation.
    static const TItemTable<G> table = {
        item::String("Name", &G::m_Name),
        item::String("NewsHost", &G::m_NewsHost),
        item::Bool("OverrideDefaults", &G::m_OverrideDefaults),
        item::Date("LastCollection", &G::m_LastCollection).NoIni(),
        item::Int32("CutoffAge", &G::m_CutoffAge),
        item::Int32("CutoffSize", &G::m_CutoffSize),
        item::Int32("StorageTime", &G::m_StorageTime),
        item::Bool("SubscriptionActive", &G::m_SubscriptionActive),
        item::Int32("LastNumber", &G::m_LastNumber),
        item::Date("Created", &G::m_Created).NoIni(),
        item::Strings("NGMailGateways", &G::m_NGMailGateways),
        item::Int32("Options", &G::m_Options).NoIni(),
        item::Int32("Priority", &G::m_Priority).From(266, 2),
        item::Date("LastNewsExpiry", &G::m_LastNewsExpiry).From(280, 0.0).NoIni(),
        item::Int32("ServerNumber", &G::m_ServerNumber).From(286, 0),
        item::String("Filter", &G::m_Filter).From(304, ""),
    };
    return table;
}

TConfigNewsgroup TConfigNewsgroup::CreateFromStream(TConfigReader& reader) {
    TConfigNewsgroup g;
    ReadItems(g, StreamItems(), reader);
    return g;
}

void TConfigNewsgroup::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::shared_ptr<TConfigNewsgroup>
TConfigNewsgroup::CreateFromINI(std::string_view section, TConfigINI& ini,
                                const TConfigNewsgroup* defaults) {
    auto group = std::make_shared<TConfigNewsgroup>(std::string(), defaults);
    // The defaults are already in place here, so values found in the section are laid over them.
    ReadItemsINI(*group, StreamItems(), ini, section, "");
    ReadOptionKeys(ini, section, kNewsgroupOptions, group->m_Options);
    return group;
}

void TConfigNewsgroup::SaveToINI(std::string_view section, TConfigINI& ini) const {
    WriteItemsINI(*this, StreamItems(), ini, section, "");
    // Must follow the item walk, which writes the same key from the raw field; this puts the
    // result of HasOwnSettings() there instead.
    ini.WriteBool(section, "OverrideDefaults", HasOwnSettings());
    WriteOptionKeys(ini, section, kNewsgroupOptions, m_Options);
}

// A mask may carry several bits, which change together; other bits stay. Clearing 0x4 in 0x5
// leaves 0x1.
void TConfigNewsgroup::SetOption(std::int32_t mask, bool on) {
    if (on)
        m_Options |= mask;
    else
        m_Options &= ~mask;
}

} // namespace vorlix::storage
