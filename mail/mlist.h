// mlist.h - mailing-list commands: a message to a list whose Subject begins with a command
// word (*SUBSCRIBE, *SET, *STATUS, ...) subscribes, unsubscribes, changes the member's options,
// suspends or resumes delivery, asks for status, membership or help, or (for list
// administrators) replaces one of the list's stored notices. Replies are generated from the
// list's templates; refusals are one fixed error message with a reason.
//
// Proof, not claims: a From line is forgeable, so
//   - a subscription that needs confirmation is confirmed by a keyed code (storage/keyedcode.h)
//     that only this server can make and that is mailed to the subscribed address;
//   - a password counts only as a whole word of the Subject (letter case kept), and never
//     reaches the log: the logged Subject shows "*****" in its place;
//   - a command that changes or reports on another member needs a list administrator (with
//     the administrator's password when the list asks for passwords) or that member's own
//     password; the stored notices always need the administrator's own password.
//
// Threads: commands run on the routing thread inside the router lock. The members are found,
// added, changed and removed under the configuration lock and then the list's own lock; the
// replies are sent after both are released (a template may read the list through the
// configuration).
#pragma once

#include "storage/misclists.h"

#include <mutex>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfigMailslot;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// Codes of the command and option words.
inline constexpr int kListCommandBit = 0x01000000;
inline constexpr int kListOptionBit = 0x02000000;
enum : int {
    kCmdInfo = 0x1000001,
    kCmdMembers = 0x1000002,
    kCmdStatus = 0x1000004,
    kCmdSet = 0x1000008,
    kCmdSubscribe = 0x1000010,
    kCmdUnsubscribe = 0x1000020,
    kCmdHelp = 0x1000040,
    kCmdSuspend = 0x1000080,
    kCmdResume = 0x1000100,
    kCmdAck = 0x1000200,
    kCmdWelcome = 0x1000400,
    kCmdGoodbye = 0x1000800,
    kCmdAddHelp = 0x1001000,
};
enum : int {
    kOptDigest = 0x2000001,
    kOptDigestMD = 0x2000002,
    kOptDigestText = 0x2000004,
    kOptRecBin = 0x2000008,
    kOptPublic = 0x2000010,
    kOptConceal = 0x2000020,
    kOptMail = 0x2000040,
    kOptSend = 0x2000080,
    kOptRec = 0x2000100,
    kOptDetails = 0x2000200,
    kOptNoDigest = 0x2000400,
    kOptNoRecBin = 0x2000800,
    kOptNoPublic = 0x2001000,
    kOptNoConceal = 0x2002000,
    kOptNoMail = 0x2004000,
    kOptPassword = 0x2008000,
    kOptName = 0x2010000,
    kOptSndBin = 0x2020000,
    kOptNoSndBin = 0x2040000,
};

// The refusals, exactly as the error reply gives them.
inline constexpr const char* kErrBadPassword = "Incorrect password or password not supplied";
inline constexpr const char* kErrNoSuchSubscriber = "Unable to locate the specified subscriber";
inline constexpr const char* kErrNotSubscribed = "You are not currently subscribed to this list";
inline constexpr const char* kErrNoProxy =
    "This mailing list does not accept subscriptions by proxy";
inline constexpr const char* kErrNoMail = "This mailing list does not accept subscriptions by mail";
inline constexpr const char* kErrNotAdministrator =
    "You must be a list administrator to use this command";

// The command and option words, built once.
const storage::TVocabulary& ListCommandVocabulary();

// The Subject's words: split at blanks and commas outside double quotes (the quotes dropped).
std::vector<std::string> SplitCommandWords(const std::string& subject);

// The first word is a command word; or the first word is "RE:" (any case) and the second is
// *SUBSCRIBE or SUBSCRIBE (a reply to a confirmation request).
bool IsListCommand(const std::string& subject);

// The keyed confirmation code of an address: 8 upper-case hexadecimal digits.
std::string ConfirmationCode(const std::string& address);

// Carries out the command in the message's Subject for the list (see above). The list is
// marked changed when a member changed.
void ProcessListCommand(storage::TConfigMailslot& list, storage::TMailMessage& message);

// Mails the confirmation request for a subscription to the subscriber address: its Subject is
// the command's (passwords masked) and the code in braces; the body is "list_confirmation".
void SendSubscriptionConfirmation(storage::TConfigMailslot& list, const std::string& proxy,
                                  const std::string& subscriber, int hops,
                                  const std::string& subject);

// Holds the configuration lock (when the server has a configuration) and then the list's own:
// the lock order of every walk and change of a member list.
class TListLock {
public:
    explicit TListLock(storage::TConfigMailslot& list);

private:
    std::unique_lock<std::recursive_mutex> m_config;
    std::unique_lock<std::recursive_mutex> m_list;
};

// Routes a message the lists generated (depth as given); the recipients that did not get it
// are queued again, so a failing store loses no copy and repeats none.
void RouteGeneratedMessage(storage::TMailMessage& message, int depth);

} // namespace vorlix::mail
