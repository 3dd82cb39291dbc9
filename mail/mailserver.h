// mailserver.h - the mail server and the news server: two mailslot kinds that answer mail
// inside the server. The mail server (kind 47) reads commands from the Subject and every body
// line of a message addressed to it: a command naming a mailing list or an archive is handed to
// that object as a header-only copy whose Subject is "*" + the command (the object answers it
// itself); "FETCH account ranges" marks messages left on a POP3 account for the next
// collection; "LIST", or a message without any command, is answered with a description of what
// the server offers the sender. The news server (kind 48) posts the message to the newsgroups
// of its "Newsgroups" field that the guest user may post to.
//
// What it promises:
//   - Replies never answer a bounce (empty envelope sender) and never go to an empty reply
//     address: nothing is sent then, so two servers cannot answer each other without end.
//   - FETCH changes what the server takes from the provider, so it is honoured only when the
//     requester (the From address) is a local mailbox and the message came in over this
//     server's SMTP service from a client the relay rule trusts (loopback, the local network,
//     the firewall, a recent POP3 collection). That client is read from the topmost "Received"
//     line, which our SMTP receiver writes itself, taking the last "([address])" before the
//     line's final "]) by " + LocalHost: the HELO text before it is the client's and proves
//     nothing. Generated and collected mail has no such line; its FETCH is ignored. Every FETCH
//     is logged with the requester, the account and the ranges.
//   - A forwarded command copy that cannot be routed is queued again for its recipient.
//
// Threads: called by local delivery on the routing thread inside the router lock, with the
// mail-server or news-server mailslot held. Looked-up mailslots are handed back when done.
#pragma once

#include <string>

namespace vorlix::storage {
class TConfigMailslot;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// ---- Texts ------------------------------------------------------------------------------------

inline constexpr const char* kMailServerErrorTemplate = "mailserver_error";
inline constexpr const char* kMailServerErrorSubject = "Mail Server Error";
inline constexpr const char* kMailServerInfoTemplate = "mailserver_info";
inline constexpr const char* kMailServerInfoSubject = "Mail Server Information";
inline constexpr const char* kNewsServerRefused = "newsserver: refused to post article to %s";
inline constexpr const char* kNewsServerRouted = "newsserver: routed article %s for %s";

// ---- The mail server --------------------------------------------------------------------------

// Executes the commands of a message to the mail server (see above); replies and forwarded
// copies are routed at depth + 1.
void ProcessMailServerMessage(storage::TConfigMailslot& mailServer, storage::TMailMessage& message,
                              int depth);

// The command line as the mail server reads it: leading characters that are not ASCII letters
// or digits removed while it holds at least 2 characters.
std::string TrimCommandLine(std::string line);

// FETCH's work: the rest of the command is the account (its first blank-separated word,
// lower-cased) and the number ranges after it ("1-3,7,10-"); every entry of that POP3 account's
// store whose number lies in the ranges is marked for retrieval at the next collection. The
// number of entries marked; -1 when there is no such account. Sends nothing.
int MarkPOP3MessagesForFetch(const std::string& rest);

// The client address that our SMTP receiver recorded in the message's topmost "Received" line;
// empty when that line is not ours (see above).
std::string ReceivedClientAddress(const storage::TMailMessage& message);

// Whether a FETCH in the message may run: its From is a local mailbox and its SMTP client is
// one the relay rule trusts. reason tells why not.
bool MayFetch(const storage::TMailMessage& message, std::string& requester, std::string& reason);

// Sends "mailserver_info" to the message's reply address: the public objects (and the protected
// ones when the sender is local) as RCPTS, LISTS, ARCHIVES, MEMBERS and RCPTMEMBERS.
void SendMailServerInformation(storage::TMailMessage& message, int depth);

// ---- The news server --------------------------------------------------------------------------

// Posts the message to the postable groups of its "Newsgroups" field (see above). False when
// the article could not be written (the caller keeps the message).
bool ProcessNewsServerMessage(storage::TConfigMailslot& newsServer, storage::TMailMessage& message,
                              int depth);

} // namespace vorlix::mail
