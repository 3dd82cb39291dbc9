// mlistmsg.h - the mailing-list engine: what local delivery does with a message for a list
// (kind 6) with forwarding on. It stops mail loops, hands commands to the list commands
// (mail/mlist.h), decides whether the poster may post, sends held postings to the moderator,
// rewrites a posting into the distribution copy, picks the receiving members, stores the copy
// for digests, acknowledges the posting, and explodes one posting in N into per-member copies
// whose return path is the member's check return address (mail/mlistcheck.h).
//
// Moderation is proven, not claimed: the copy held for the moderator carries an approval token
// ("X-VLX-Approval": a number drawn for this hold, "-", and a keyed code, storage/keyedcode.h,
// over the list address, the posting's Message-ID, a digest of its body and that number) that
// only this server can make. A posting that comes back with a valid token for this list and
// the same body (the moderator's release, or the moderator sending the copy back to the list)
// is distributed, once: the tokens given out wait in the store "mail\approvals\" (one entry
// each, kept for kApprovalDays) and a token is taken from there when it approves; a posting
// held again gets a token of its own. A Sender line naming the moderator is worth nothing by
// itself. Distribution copies carry neither the token nor "X-Moderate-For".
//
// Lists and robots: every distribution copy says "Precedence: list" and names the list in a
// "List-Id" field, so that other systems' responders leave it alone; a posting that says
// "Auto-Submitted" (other than "no") is another system's automatic mail and is not distributed
// but reported to the maintainer, as a loop is.
//
// No copy is lost: a copy whose routing leaves recipients without it is queued again for
// exactly those (RouteGeneratedMessage), so a failing store for one member neither drops the
// posting for it nor repeats it for the others.
//
// Threads: runs on the routing thread inside the router lock. The member list is read, and the
// list's counters and the poster's record changed, under the configuration lock and then the
// list's own (TListLock); nothing is routed or sent while they are held.
#pragma once

#include <string>

namespace vorlix::storage {
class TConfigMailslot;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// The approval token's header field.
inline constexpr const char* kApprovalField = "X-VLX-Approval";

// The store of the approval tokens given out and not yet used, and how long one waits there.
inline constexpr const char* kApprovalStore = "mail\\approvals\\";
inline constexpr int kApprovalDays = 60;

// The digest of a message's body that its approval token covers: SHA-256 (64 lower-case
// hexadecimal digits) of the body's lines, each without blanks at its end and followed by a
// line feed, leaving out the empty lines before the first line and after the last with text.
std::string ApprovalBodyDigest(const storage::TMailMessage& message);
// The approval token of one hold (its drawn number, 16 hexadecimal digits) of a posting (by
// its Message-ID and body digest) for the list (by its address).
std::string MakeApprovalToken(const std::string& listAddress, const std::string& messageId,
                              const std::string& bodyDigest, const std::string& holdNumber);
// The list "List-Id" field's value: the list's description and its identifier, the list's name
// and the local host joined by "." (RFC 2919).
std::string ListIdValue(const std::string& listName, const std::string& description);

// The processing of a message for a mailslot with forwarding on (see above); a mailslot that
// is not a list forwards the message to its members. depth is passed on to every routing.
void ProcessListMessage(storage::TConfigMailslot& list, storage::TMailMessage& message, int depth);

// Hands one distribution copy on: routed as it is, or, with the list's explode option on every
// period-th posting, one queued copy per recipient with the recipient's check return address as
// its envelope sender. The explode counter moves on under the list's lock.
void SendListCopy(storage::TConfigMailslot& list, storage::TMailMessage& copy, int depth);

} // namespace vorlix::mail
