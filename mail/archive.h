// archive.h - the archive mailbox (kind 40): a store below "mail\inbox\" + archive + "\" that
// keeps what people send to it and serves it back by mail. The Subject's first word is the
// command ("*ADD", "*TEMPLATE=name", "*SEND 1-3,8", "*SEND readme", "*DIGEST 1-", "*INDEX",
// "*HELP"), read only when the To field names the archive; who may add (ARAdministration:
// members with flag S) and who may retrieve (ARMembership: members with flag R) decide what
// becomes of a request. Refusals are answered in the archive's own words (SendArchiveError).
//
// What it promises:
//   - Mail never becomes a template that the server runs: "*TEMPLATE=name" stores the message
//     as a plain entry of that name (attribute 0). Template entries (attribute 1) come only from
//     the console's import; *SEND expands them (an untrusted run that reaches only this
//     archive's store), *DIGEST leaves them out.
//   - A name from the Subject becomes an entry name only when it is one safe name component;
//     otherwise the message is stored under the next entry number. An entry replaced by name is
//     deleted only once its successor is written.
//   - The request itself is never changed: loop reports, stored entries and answers are copies,
//     so local delivery goes on with the same message for its other recipients.
//   - A loop report for an archive without maintainer goes to the postmaster; an error reply
//     never goes to an empty requester.
//
// Threads: local delivery's routing thread, inside the router lock, with the archive held. The
// archive's fields and members are read under its lock; nothing is routed while it is held.
#pragma once

#include "platform/stringlist.h"

#include <string>
#include <vector>

namespace vorlix::storage {
class TAFSDirectory;
class TConfigMailslot;
class TMailMessage;
class TVocabulary;
} // namespace vorlix::storage

namespace vorlix::mail {

// Command codes of the archive's vocabulary.
enum : int {
    kArchiveHelp = 1,
    kArchiveSend = 2,
    kArchiveDigest = 4,
    kArchiveAdd = 8,
    kArchiveTemplate = 16,
    kArchiveIndex = 32,
};

// The entry attribute of a template entry.
inline constexpr int kArchiveTemplateEntry = 1;

inline constexpr const char* kArchiveNotFound = "The specified message(s) could not be found";
inline constexpr const char* kArchiveNoProxy = "Requests by proxy are not permitted";
inline constexpr const char* kArchiveNotPermitted = "You are not permitted to access this archive";
inline constexpr const char* kArchiveIndexTemplate = "archive_index";
inline constexpr const char* kArchiveHelpTemplate = "archive_help";

// "*HELP" 1, "*SEND" 2, "*DIGEST" 4, "*ADD" 8, "*TEMPLATE" 16, "*INDEX" 32; built once.
const storage::TVocabulary& ArchiveCommands();

// The Subject taken apart (step 5 of the processing).
struct TArchiveRequest {
    std::string command;      // the first token, before any "="
    std::string templateName; // after the last "=", quotes removed; empty when none or unsafe
    int code = 0;             // 0 unless addressed and a word of the vocabulary
    std::string rest;         // the Subject after the first token and one character (code != 0)
};
TArchiveRequest ParseArchiveSubject(const std::string& subject, bool addressed);

// The entry names a selection picks (see the processing): names, or number ranges when the
// selection holds only digits, blanks, commas and "-" with at least one "-". Template entries
// take part only in *SEND. In store order.
std::vector<std::string> SelectArchiveEntries(storage::TAFSDirectory& store, int code,
                                              const std::string& selection);

// What local delivery hands an archive: the message, whose requester and reply address are
// read from its header, and the routing depth. False (logged) when the request failed part
// way, such as a store that could not be written: local delivery then keeps the message.
bool ProcessArchiveMessage(storage::TConfigMailslot& archive, storage::TMailMessage& message,
                           int depth);

} // namespace vorlix::mail
