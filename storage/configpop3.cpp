// configpop3.cpp - the POP3 account record, its INI form and its texts.
#include "storage/configpop3.h"

#include "storage/configini.h"
#include "storage/misc.h"

namespace vorlix::storage {

// Maps one remote POP3 account between memory, the binary stream record and an INI section, and
// words its state for display. A single item table drives both directions of both formats, so a
// stored field is declared once and the readers and writers cannot drift apart. The INI import
// adds steps of its own around the table: it clears the record first and afterwards looks for an
// older key.
const TItemTable<TConfigPOP3>& TConfigPOP3::StreamItems() {
    using P = TConfigPOP3;
    // The order of the entries is the order of the record in the stream, so moving an entry, or
    // adding one without a From version, would make existing records read wrongly.
    static const TItemTable<P> table = {
        item::Bool("Active", &P::m_Active),
        item::String("Account", &P::m_Account),
        item::Scrambled("Password", &P::m_Password),
        item::Bool("Local", &P::m_Local),
        item::Date("LastAttempt", &P::m_LastAttempt),
        item::Date("LastCollection", &P::m_LastCollection),
        item::Bool("LeaveOnServer", &P::m_LeaveOnServer),
        // Before 307 a byte "envelope recipients" stood here.
        item::Int32("RecipientOption", &P::m_RecipientOption)
            .Legacy(307,
                    [](P& p, TConfigReader& rd) { p.m_RecipientOption = rd.ReadBool() ? 1 : 0; }),
        item::Bool("EnableFilter", &P::m_EnableFilter),
        item::Bool("DeleteUnwantedMail", &P::m_DeleteUnwantedMail),
        item::Bool("SendMessage", &P::m_SendMessage),
        item::String("Filter", &P::m_Filter),
        item::Int32("Frequency", &P::m_Frequency),
        item::Bool("Routing", &P::m_Routing),
        // Before 283 a byte "keep local" stood here: true all local, false forward off-site.
        item::Int32("RouteOption", &P::m_RouteOption)
            .Legacy(283, [](P& p, TConfigReader& rd) { p.m_RouteOption = rd.ReadBool() ? 1 : 2; }),
        item::Strings("Recipients", &P::m_Recipients),
        item::Byte("Error", &P::m_Error),
        item::Int32("FilterSize", &P::m_FilterSize).From(273, 2097152),
        item::Bool("SendSummary", &P::m_SendSummary).From(274, false),
        item::String("SummaryTo", &P::m_SummaryTo).From(274, ""),
        item::Strings("RcptFields", &P::m_RcptFields).From(283, DefaultRcptFields()),
        item::Bool("AutoDelete", &P::m_AutoDelete).From(295, false).NoIni(),
        item::Int32("AutoDeleteDays", &P::m_AutoDeleteDays).From(295, 0).NoIni(),
    };
    return table;
}

TConfigPOP3 TConfigPOP3::CreateFromStream(TConfigReader& reader) {
    TConfigPOP3 p;
    ReadItems(p, StreamItems(), reader);
    return p;
}

void TConfigPOP3::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::shared_ptr<TConfigPOP3> TConfigPOP3::CreateFromINI(std::string_view section, TConfigINI& ini,
                                                        std::string_view localHost) {
    auto account = std::make_shared<TConfigPOP3>();
    // This has to come before the INI read, which leaves a field alone when its key is missing;
    // otherwise the creation values, such as a Frequency of 60, would show through.
    ClearItems(*account, StreamItems());
    ReadItemsINI(*account, StreamItems(), ini, section, localHost);
    // Read like an option key: a plain boolean read would take a missing key as true and so
    // turn every imported account's RouteOption into 1.
    if (ReadOptionKey(ini, section, "KeepLocal"))
        account->m_RouteOption = 1;
    return account;
}

void TConfigPOP3::SaveToINI(std::string_view section, TConfigINI& ini,
                            std::string_view localHost) const {
    WriteItemsINI(*this, StreamItems(), ini, section, localHost);
}

// Routing wins over the list: a routed account shows "Routed" even when m_Recipients still holds
// names.
std::string TConfigPOP3::GetDeliveryText() const {
    if (m_Routing)
        return "Routed";
    platform::TStringList recipients;
    FillList(m_Recipients, recipients);
    return JoinStrings(recipients, ',');
}

// Codes other than 1 and 2 count as success here. An INI "Error" of 258 keeps its low byte, 2, and
// so shows "Error".
std::string TConfigPOP3::GetStatusText() const {
    if (m_Error == 1)
        return "Account!";
    if (m_Error == 2)
        return "Error";
    return "OK";
}

} // namespace vorlix::storage
