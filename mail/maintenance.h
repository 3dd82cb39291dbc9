// maintenance.h - the upkeep of mailboxes and the actions on stored messages: the periodic
// expiry of old messages in mailboxes and archives, the periodic accounting reports of mail
// groups with the reset of their mailboxes' counters, the release of a message held for
// moderation and the resending of a stored message, the mail-loop notice and the
// address-in-list test of the mailing lists, the period arithmetic of the accounting, and the
// check of an address typed into a dialog.
//
// What it promises: expiry takes entries strictly in the order they were stored and stops at
// the first one that is young enough, so a store is never scanned past its young end; an entry
// goes only once it was fully dealt with (notice queued, forward routed). Accounting moves a
// group's period on every time it reports, so a group reports once per period, also for periods
// that begin on a day the next month lacks. Counters are reset under the mailbox's own lock,
// the lock that the sent-mail accounting raises them under. Notices are generated mail
// (mail/sendtemplate.h) and reach the pending queue; forwarded, released and resent messages
// are routed at once (mail/localdelivery.h).
//
// Threads: expiry and accounting run on the cycle's thread (and accounting on the main thread
// from the mail-group dialog); the message actions on a web session's thread; each takes the
// locks it needs (configuration, then a mailslot; the router lock while routing). The address
// check reaches the screen only through the message box the program body installs.
#pragma once

#include "platform/stringlist.h"
#include "storage/datetime.h"

#include <functional>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfig;
class TConfigMailslot;
class TMailGroup;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// ---- Texts ------------------------------------------------------------------------------------

inline constexpr const char* kExpiryNotifyTemplate = "expiry_notify";
inline constexpr const char* kExpiryNotifySubject = "Mail Expiry Notification";
inline constexpr const char* kAccountingTemplate = "accounting";
inline constexpr const char* kAccountingSubjectFormat =
    "Accounting for Mail Group \"%s\" (%s - %s)";
inline constexpr const char* kLoopNoticeTemplate = "delivery_loop";
inline constexpr const char* kLoopNoticeSubject = "Delivery Report (Message Loop)";
inline constexpr const char* kModerateForField = "X-Moderate-For";
inline constexpr const char* kResentFromField = "Resent-From";

// ---- Expiry -----------------------------------------------------------------------------------

// Expires old messages of a mailbox or an archive that has MBExpireMail (the caller checks the
// kind and the option). It runs at most once a day, or every quarter of AutoDeleteAfter when
// that is 3 hours or less; a run takes the entries of the store "mail\inbox\" + name + "\" in
// index order while they are more than AutoDeleteAfter hours old, logs each ("Expiring message
// " + entry + " : " + description, on the object's named channel), sends the owner the
// "expiry_notify" notice with MBExpireNotify (a bounce's notice goes to the postmaster), routes
// it to ExpireForward with MBExpireForward, deletes the entries dealt with and compacts the
// store. An entry whose forward could not be routed stays for the next run. An AutoDeleteAfter
// of 0 or less names no age: nothing expires. Failures are logged at "Expiring mail for " +
// name.
void ExpireMailbox(storage::TConfigMailslot& mailslot);

// ---- Mail-group accounting -------------------------------------------------------------------

// Accounts every mail group with EnableAccounting whose NextPeriod has passed, and the group
// accountNow (may be null) whatever its period: walking the tree from the root, parents before
// children. A group with mailboxes (those whose accounting group it is) sends its report
// ("accounting", to ReportTo, the postmaster when that is blank) when SendReport is set and
// resets their counters; every accounted group moves LastPeriod to NextPeriod and NextPeriod on
// by its period. Dates over 1,000 days away from now are brought back first. A failing group
// is logged at "Accounting for " + name and the walk goes on with its siblings; a failure of
// the whole walk at "Preparing for accounting". Works on the server's configuration.
void RunMailGroupAccounting(const storage::TMailGroup* accountNow = nullptr);

// The calendar day years, months and days after date (time of day dropped). A day that the
// target month lacks becomes that month's last day: 31 January + 1 month is the last day of
// February, 29 February + 1 year 28 February.
storage::TDateTime AddPeriod(storage::TDateTime date, int years, int months, int days);

// ---- The cycle's hook ------------------------------------------------------------------------

// The online cycle's automatic-mail step (every 5 minutes, runtime/cycle.h), on the cycle's
// thread: for each mailslot, found by name and handed back afterwards, first the digest of a
// mailing list with both MLDigest and MLDigestTime (DeliverDigest, mail/digest.h: sent when its
// date has passed or its store outgrew DigestSize), then the expiry of mailboxes
// (kind 4) and archives (kind 40) with MBExpireMail, the due report of its own (RunDueReport)
// and, for mailing lists (kind 6) with MLAutoVerify whose NextVerify has passed, the address
// checks (SendSubscriptionChecks; the same option bit means MBExpireForward on mailboxes, which
// get none); then RunMailGroupAccounting for all groups, then the server's due reports
// (runtime/eventreport.h). A list with only MLDigestSize sends digests when forced.
void CycleMailboxMaintenance();

// ---- Actions on stored messages ----------------------------------------------------------------

// Releases a message held for moderation: slotName is the mailslot whose store holds the
// moderation copy (the moderator's mailbox the reader shows). When the entry exists and its
// "X-Moderate-For" field holds an address, the message goes to that address alone, with the
// slot's address as envelope sender and Sender field, every header field but "X-Moderate-For"
// kept, and the entry is deleted once routed. Anything else does nothing; errors are swallowed.
void ReleaseModeratedMessage(const std::string& slotName, const std::string& messageName);

// Resends a stored message of the mailbox to a new recipient, with "Resent-From" (after From)
// and the envelope sender the mailbox's address. Nothing for a missing entry or an empty
// recipient; errors are swallowed.
void ResendStoredMessage(const std::string& mailboxName, const std::string& messageName,
                         const std::string& newRecipient);

// ---- Mailing-list helpers --------------------------------------------------------------------

// Sends the "delivery_loop" notice about the message to the address (the postmaster's when it
// is blank) from the postmaster, naming the recipient that loops; the message's hop count goes
// on.
void SendLoopNotice(storage::TMailMessage& message, const std::string& recipient,
                    const std::string& to);

// True when an entry of the list is the same address (user parts and hosts alike, or both
// hosts local).
bool IsAddressInList(const platform::TStrings& list, std::string_view address);

// ---- The address-text check ------------------------------------------------------------------

// Kinds of ValidateAddressText; any other value is a mail address.
enum : int {
    kAddressTextMail = 0,
    kAddressTextUser = 1,
    kAddressTextHost = 2,
    kAddressTextFinger = 3,
};

inline constexpr const char* kDomainWarning =
    "The host-name does not look like a valid internet domain";
inline constexpr const char* kInvalidUserName =
    "Not a valid user-name -- must be user@example.com, or just the username for local "
    "addresses";
inline constexpr const char* kInvalidHostName =
    "Not a valid host-name -- must be host.domain.suffix";
inline constexpr const char* kInvalidFingerAddress =
    "Not a valid finger address -- must be user@example.com, or just @host.domain";
inline constexpr const char* kInvalidAddress = "Not a valid address -- must be user@example.com";

// The outcome of the check: whether the text is valid, and the message noted (empty, the
// domain warning, or the reason it is invalid).
struct TAddressTextCheck {
    bool valid = false;
    std::string message;
};

// Checks an address text of the kind; lower-cases and trims the text first (writing it back),
// and puts oldValue in its place when it is invalid. With show, a noted message goes to the
// message box below: a warning for a valid text, an error otherwise. The result is the
// validity.
bool ValidateAddressText(std::string& text, int kind, const std::string& oldValue, bool show);
// The same check without the message box and without changing anything.
TAddressTextCheck CheckAddressText(std::string_view text, int kind);

// Shows ValidateAddressText's message in a message box with an OK button: the text, and whether
// it is an error (else a warning). The program body installs the GUI's message box (called on
// the thread that checks, the main thread of a dialog); while none is installed the message is
// logged. Installing is safe on any thread; an empty function removes it.
using TAddressTextMessageBox = std::function<void(const std::string& text, bool error)>;
void SetAddressTextMessageBox(TAddressTextMessageBox messageBox);

} // namespace vorlix::mail
