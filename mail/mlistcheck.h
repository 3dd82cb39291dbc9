// mlistcheck.h - the lists' notices and address checks. A list keeps its member addresses
// valid by itself: each receiving member is sent an address check whose return path is an
// address of the list and the member, the check return address "list.CODE@host"; when the
// check (or an exploded posting) comes back undeliverable, the inbound router hands it to
// HandleCheckReturn, which removes the member and tells it so, or only logs a delay notice.
//
// The code is a keyed code (storage/keyedcode.h, purpose "check") over the member's delivery
// address as stored: nobody outside can forge a bounce that removes a member. It is compared
// without regard to letter case, as addresses travel lower-cased.
//
// Also the one table of the lists' notices: which template, sent by which step, with which
// message class and Subject.
//
// Threads: the member walks and removals run under the configuration lock and then the list's
// own lock; notices go out after both are released.
#pragma once

#include "mail/pending.h"
#include "storage/datetime.h"

#include <string>

namespace vorlix::storage {
class TConfigMailslot;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// One notice of the lists. m_Subject is the whole Subject, or its beginning followed by the
// list's description; empty where the caller gives it (the confirmation request's is the
// command's own, "list_info" and "list_refused" have the description alone).
struct TListNotice {
    const char* m_Template;
    const char* m_SentBy;
    int m_MessageClass;
    const char* m_Subject;
};
inline constexpr TListNotice kListNotices[] = {
    {"list_confirmation", "a subscription that needs confirmation", 0, ""},
    {"list_status", "*STAT, *STATUS, *SET, *SUSPEND, *RESUME", 3, "Subscription Status"},
    {"list_members", "*MEMBERS", 3, "Membership List"},
    {"list_help", "*HELP", 3, "Information on Mailing List"},
    {"list_welcome", "a subscription, with mlsendwelcome", 3, "Subscription accepted for "},
    {"list_goodbye", "an unsubscription, with mlsendgoodbye", 3, "Unsubscription received for "},
    {"list_acknowledgment", "a distributed posting, with mlsendack", 3, "Message received for "},
    {"list_info", "a refused posting, with mlsubscriptionbymail and mlsendhelp", 3, ""},
    {"list_refused", "other refused postings", 3, ""},
    {"list_verify", "the address check", 11, "Subscription Address Check"},
    {"list_exverify", "a member removed after a returned check", 3, "List Subscription Removed"},
};
// The entry of a template name (one of the table's; anything else is a programming error).
const TListNotice& ListNotice(const char* templateName);

// The check return address Format("%s.%s@%s") of the list name, the member's keyed code and
// the local host name.
std::string MakeCheckAddress(const std::string& listName, const std::string& deliveryAddress);
// True when the address is local and its lower-cased user part holds a "." followed by exactly
// 8 characters: the list name before that first ".", the code after it.
bool ParseCheckAddress(const std::string& address, std::string& listName, std::string& code);

// The returned message for the recipient (see above): true when a list member's code matched;
// maintainer is then the list's maintainer text and note names the removed member (empty for
// a delay notice).
bool HandleCheckReturn(storage::TMailMessage& message, const std::string& recipient,
                       std::string& maintainer, std::string& note);

// Sends the address checks of the list to every member that receives anything (flags 0x642,
// suspended or not), then schedules the next check and marks the list changed.
void SendSubscriptionChecks(storage::TConfigMailslot& list);

// The next check date after checks sent now: on the old rhythm (last + a multiple of the
// period) while the last check is within two periods of now, else now + the period. A period
// below 1 counts as 15 days.
storage::TDateTime NextVerifyDate(storage::TDateTime last, storage::TDateTime now, int period);

// The router's address-check step for the lists: a returned check goes to the list's
// maintainer (none when the maintainer is blank).
class TListAddressCheck : public TAddressCheck {
public:
    bool CheckReturnAddress(storage::TMailMessage& message, const std::string& recipient,
                            std::string& newRecipient, std::string& note) override;
};
TListAddressCheck& ListAddressCheck();

} // namespace vorlix::mail
