// digest.h - list digests and collection messages. A list with digests on keeps a copy of each
// posting in its store "mail\inbox\" + list + "\"; when a digest is due (forced, its date has
// passed, or the store's volume file has outgrown the size limit) one collection message per
// digest kind goes to the members who asked for that kind: MIME multipart/mixed (member flag
// 64), multipart/digest (512) or plain text (1024). The same builder serves the archive's
// collections.
//
// What it promises:
//   - The store loses only what was sent: a digest deletes exactly the entries it put into its
//     collections, so a posting stored while the digest was being built waits for the next one;
//     when queueing a collection fails, nothing is deleted and the dates stay, so the next
//     cycle sends the digest again (a copy twice, never none).
//   - An exploded digest (one in N, N from the list's explode cycle) goes as one queued copy per
//     member whose envelope sender is the member's check return address, so a bounce names the
//     member (mail/mlistcheck.h).
//
// Threads: the cycle's thread (and the list dialog's "Send Now"); the list's settings are read
// and changed under the configuration lock and the list's own (TListLock); collections reach
// the pending queue and are delivered by the router.
#pragma once

#include "platform/stringlist.h"

#include <string>

namespace vorlix::storage {
class TConfigMailslot;
} // namespace vorlix::storage

namespace vorlix::mail {

// Kinds of collection message.
enum : int {
    kCollectionMixed = 1,  // multipart/mixed, one message/rfc822 part per entry
    kCollectionDigest = 2, // multipart/digest
    kCollectionText = 3,   // text/plain, entries between lines of dashes
};

inline constexpr const char* kDigestSubjectFormat = "Digest for the period %s - %s";
inline constexpr const char* kDigestRecipients = "Digest Recipients";
inline constexpr const char* kCollectionBoundaryPrefix = "Next_Part_";
inline constexpr const char* kTableOfContents = "Table of contents";
inline constexpr const char* kDigestFailurePlace = "Delivering Digest for ";

// Sends the list's digests when due or forced (see above). Nothing for a list without
// MLDigest. Failures are logged at "Delivering Digest for " + name.
void DeliverDigest(storage::TConfigMailslot& list, bool force);

// Lists the entries of the store whose names match the mask and passes them to
// BuildCollectionMessage. Nothing is sent when the store cannot be opened.
void SendStoreCollection(const std::string& storePath, const std::string& mask, bool contents,
                         const std::string& explodeListName, const platform::TStrings& recipients,
                         const std::string& replyTo, const std::string& to,
                         const std::string& from, const std::string& sender,
                         const std::string& subject, int kind);

// Builds the collection message of the store's entries (in the given order; entries gone
// meanwhile are skipped) and queues it for the recipients: whole, or, with an explode list
// name, one copy per recipient with its check return address as envelope sender. A failure to
// open the store or to queue raises (std::runtime_error, std::system_error).
void BuildCollectionMessage(const std::string& storePath, const platform::TStrings& names,
                            bool contents, const std::string& explodeListName,
                            const platform::TStrings& recipients, const std::string& replyTo,
                            const std::string& to, const std::string& from,
                            const std::string& sender, const std::string& subject, int kind);

} // namespace vorlix::mail
