// configpop3.h - a remote POP3 account that the server collects mail from (TConfigPOP3):
// fields, defaults, stream record (including the two items whose older form was a byte), INI
// form and the texts the console shows for it. The collector and the cycle read and update it;
// the configuration keeps the accounts in order and hands them out by shared_ptr.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TConfigINI;

class TConfigPOP3 : public TConfigResource {
public:
    TConfigPOP3() = default;
    TConfigPOP3(const TConfigPOP3&) = default;
    TConfigPOP3& operator=(const TConfigPOP3&) = default;

    static TConfigPOP3 CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigPOP3>& StreamItems();

    // The INI form: the stored fields but AutoDelete and AutoDeleteDays, "Error" as a number
    // of which the reader keeps the low byte, the password in the INI password form under
    // localHost (read back under another LocalHost it is empty). The reader starts from a
    // record whose fields are all zero or empty, not the creation values, so a section without
    // "RcptFields" or "Frequency" gives an empty list and 0. It also reads the older key
    // "KeepLocal" after "RouteOption": present and not "0", it makes RouteOption 1.
    static std::shared_ptr<TConfigPOP3> CreateFromINI(std::string_view section, TConfigINI& ini,
                                                      std::string_view localHost);
    void SaveToINI(std::string_view section, TConfigINI& ini, std::string_view localHost) const;

    // "Account!" for error 1, "Error" for 2, else "OK".
    std::string GetStatusText() const;
    // "Routed" when the mail is routed, else the recipients joined by ", ".
    std::string GetDeliveryText() const;

    bool m_Active = false;
    std::string m_Account; // user "@" host
    std::string m_Password;
    bool m_Local = false;
    TDateTime m_LastAttempt = 0.0;
    TDateTime m_LastCollection = 0.0;
    bool m_LeaveOnServer = false;
    std::int32_t m_RecipientOption = 0; // 0 header fields, 1 envelope, 2 Received
    bool m_EnableFilter = false;
    bool m_DeleteUnwantedMail = false;
    bool m_SendMessage = false;
    std::string m_Filter;
    std::int32_t m_FilterSize = 2097152;
    std::int32_t m_Frequency = 60; // minutes
    bool m_Routing = false;
    std::int32_t m_RouteOption = 0; // 0 ignore, 1 all local, 2 forward off-site
    TConfigLines m_Recipients;
    std::uint8_t m_Error = 0;
    bool m_SendSummary = false;
    std::string m_SummaryTo;
    TConfigLines m_RcptFields = DefaultRcptFields();
    bool m_AutoDelete = false;
    std::int32_t m_AutoDeleteDays = 0;
    TRunFlag m_Busy; // never stored

    static TConfigLines DefaultRcptFields() { return {"To", "CC", "X-ApparentlyTo"}; }
};

} // namespace vorlix::storage
