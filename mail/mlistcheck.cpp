// mlistcheck.cpp - the lists' notice table, check return addresses and address checks.
#include "mail/mlistcheck.h"

#include "mail/mlist.h"
#include "mail/sendtemplate.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vorlix::mail {

using storage::TConfigMailslot;
using storage::TSubscriber;

namespace {

// Replaces a period below 1 in NextVerifyDate, which divides by the period.
constexpr int kDefaultVerifyDays = 15;
// The members that receive anything: sfrecipient, sfdigest, sfdigestmd, sfdigesttext.
constexpr std::int32_t kCheckedFlags =
    storage::kSfRecipient | storage::kSfDigest | storage::kSfDigestMD | storage::kSfDigestText;

// The code depends on the delivery address alone. The list name travels beside it in the check
// address, so the name decides which list is searched and the code decides which member is meant.
std::string CheckCode(const std::string& deliveryAddress) {
    return storage::KeyedCode(storage::kCodeCheck, deliveryAddress);
}

// The message class comes from the notice table, so a template name that is not in it throws
// before anything is sent.
void SendNotice(const char* templateName, const std::string& listName, int hops,
                const std::string& to, const std::string& replyTo, const std::string& from,
                const std::string& subject, const std::vector<std::string>& variables) {
    platform::TStringList lines;
    for (const std::string& line : variables)
        lines.Add(line);
    SendTemplate(templateName, listName, nullptr, ListNotice(templateName).m_MessageClass, hops, to,
                 replyTo, from, subject, lines);
}

} // namespace

const TListNotice& ListNotice(const char* templateName) {
    for (const TListNotice& notice : kListNotices)
        if (std::strcmp(notice.m_Template, templateName) == 0)
            return notice;
    throw std::logic_error(std::string("no list notice ") + templateName);
}

// HandleCheckReturn computes the code again from the member's stored m_ReplyTo, so deliveryAddress
// has to be that same text; another spelling may give a code that matches no member.
std::string MakeCheckAddress(const std::string& listName, const std::string& deliveryAddress) {
    return storage::FormatText("%s.%s@%s", listName.c_str(), CheckCode(deliveryAddress).c_str(),
                               storage::MessageConfig().LocalHost().c_str());
}

bool ParseCheckAddress(const std::string& address, std::string& listName, std::string& code) {
    if (!storage::IsLocalDomain(storage::GetAddressHost(address)))
        return false;
    const std::string user = storage::LowerCase(storage::GetAddressUser(address));
    // For the user part "news.1a2b3c4d" dot is 4 and 13 - 4 - 1 = 8, so the list is "news" and the
    // code "1a2b3c4d". On false neither output is written.
    const std::size_t dot = user.find('.');
    if (dot == std::string::npos || user.size() - dot - 1 != 8)
        return false;
    listName = user.substr(0, dot);
    code = user.substr(dot + 1);
    return true;
}

// Works in two phases. Under the lock it finds the members by their code, copies them and removes
// them; once the lock and the mailslot are released it sends the notices and writes the logs,
// working from the copies.
bool HandleCheckReturn(storage::TMailMessage& message, const std::string& recipient,
                       std::string& maintainer, std::string& note) {
    std::string listName;
    std::string code;
    if (!ParseCheckAddress(recipient, listName, code))
        return false;
    storage::TConfig* config = runtime::ServerConfig();
    if (!config)
        return false;
    const auto list = config->FindMailslot(listName);
    if (!list)
        return false;
    struct TRemoved {
        TSubscriber member;
        bool delayed;
    };
    std::vector<TRemoved> handled;
    std::string name;
    std::string description;
    {
        TListLock lock(*list);
        if (list->m_ObjectType == TConfigMailslot::kMailingList) {
            name = list->m_Name;
            description = list->m_Description;
            maintainer = list->m_Maintainer;
            const std::string subject =
                storage::LowerCase(storage::GetSubject(&message.GetHeaderLines()));
            // "delay" also finds our own delay reports ("Delivery Report (Delay)"): a member
            // whose mail is merely late stays.
            const bool delayed = subject.find("waiting") != std::string::npos ||
                                 subject.find("delay") != std::string::npos;
            auto& members = list->m_Members;
            // Runs backwards so that Delete(i) does not shift entries still to be visited. It does
            // not stop at the first match: if two members share a delivery address, both are
            // handled.
            for (int i = members.Count() - 1; i >= 0; --i) {
                const auto& member = members.At(i).m_Subscriber;
                if (!member || !platform::SameText(CheckCode(member->m_ReplyTo), code))
                    continue;
                handled.push_back({*member, delayed});
                if (!delayed)
                    members.Delete(i);
            }
            // delayed is the same in all entries, as it comes from the one Subject, so the first
            // speaks for the rest. A delay notice changes nothing and leaves the list unmarked.
            if (!handled.empty() && !handled.front().delayed)
                list->MarkChanged();
        }
    }
    config->ReleaseMailslot(list);
    if (handled.empty())
        return false;

    const std::string listAddress = storage::NormaliseAddress(name);
    for (const TRemoved& removed : handled) {
        const TSubscriber& member = removed.member;
        // A delay sends no notice and leaves note as the caller passed it. The result is still
        // true, because a member's code matched.
        if (removed.delayed) {
            runtime::LogNamedEvent(
                runtime::lcMailingLists, name,
                storage::FormatText("%s (%s) Returned a \"Delayed Message\" Notification",
                                    member.m_Name.c_str(), member.m_Address.c_str()));
            continue;
        }
        // The member is already off the list here, so a notice that fails is logged and the
        // removal is still reported below.
        try {
            SendNotice("list_exverify", name, 0,
                       storage::FormatNamedAddress(member.m_ReplyTo, member.m_Name), maintainer,
                       storage::FormatNamedAddress(listAddress, description),
                       ListNotice("list_exverify").m_Subject,
                       {"LIST=" + name, "RCPT=" + member.m_Address});
        } catch (const std::exception& e) {
            runtime::LogException(e, "HandleCheckReturn(" + name + ")");
        }
        const std::string line =
            storage::FormatText("%s (%s) Removed by List Verification", member.m_Name.c_str(),
                                member.m_Address.c_str());
        runtime::AddReportLine(runtime::rkList, name, line);
        runtime::LogNamedEvent(runtime::lcMailingLists, name, line);
        // Overwritten for each removed member: with several, note names the last one handled.
        note = storage::FormatText("%s: %s (%s)", name.c_str(), member.m_Address.c_str(),
                                   member.m_Name.c_str());
    }
    return true;
}

storage::TDateTime NextVerifyDate(storage::TDateTime last, storage::TDateTime now, int period) {
    const double days = period < 1 ? kDefaultVerifyDays : period;
    // Dates count in days. With a period of 15, a last check on day 100 and now on day 130, 30 <=
    // 30 holds, so the old rhythm is dropped and the next check falls on day 145.
    if (2 * days <= std::fabs(now - last))
        return now + days;
    // With period 15 and last 100, now 110 gives next = 115; 115 - 7.5 = 107.5 lies before 110, so
    // ceil(2.5 / 15) = 1 period is added and the result is 130. With now 105, 115 stands. The next
    // check is thus at least half a period away.
    storage::TDateTime next = last + days;
    // The fewest further periods that bring next - period / 2 to now or later.
    if (next - days / 2 < now)
        next += std::ceil((now - (next - days / 2)) / days) * days;
    return next;
}

void SendSubscriptionChecks(TConfigMailslot& list) {
    struct TCheck {
        std::string name;
        std::string delivery;
    };
    std::vector<TCheck> checks;
    std::string listName;
    std::string description;
    {
        TListLock lock(list);
        listName = list.m_Name;
        description = list.m_Description;
        for (const auto& entry : list.m_Members)
            if (entry.m_Subscriber && entry.m_Subscriber->HasFlag(kCheckedFlags))
                checks.push_back({entry.m_Subscriber->m_Name, entry.m_Subscriber->m_ReplyTo});
        // The new date is computed from the old m_LastVerify, so that field must be overwritten
        // afterwards. Both are set before the first check goes out, so a check that fails to send
        // is logged and does not alter the schedule.
        const storage::TDateTime now = storage::Now();
        list.m_NextVerify = NextVerifyDate(list.m_LastVerify, now, list.m_VerifyDays);
        list.m_LastVerify = now;
        list.MarkChanged();
    }
    const std::string from =
        storage::FormatNamedAddress(storage::NormaliseAddress(listName), description);
    for (const TCheck& check : checks) {
        try {
            SendNotice("list_verify", listName, 0,
                       storage::FormatNamedAddress(check.delivery, check.name),
                       MakeCheckAddress(listName, check.delivery), from,
                       ListNotice("list_verify").m_Subject,
                       {"LIST=" + listName, "RCPT=" + storage::NormaliseAddress(check.delivery)});
        } catch (const std::exception& e) {
            runtime::LogException(e, "SendSubscriptionChecks(" + listName + ")");
        }
    }
}

bool TListAddressCheck::CheckReturnAddress(storage::TMailMessage& message,
                                           const std::string& recipient, std::string& newRecipient,
                                           std::string& note) {
    // Kept in a local because HandleCheckReturn can fill the maintainer and still return false;
    // newRecipient is then left as it was.
    std::string maintainer;
    if (!HandleCheckReturn(message, recipient, maintainer, note))
        return false;
    newRecipient =
        storage::Trim(maintainer).empty() ? std::string() : storage::NormaliseAddress(maintainer);
    return true;
}

TListAddressCheck& ListAddressCheck() {
    static TListAddressCheck check;
    return check;
}

} // namespace vorlix::mail
