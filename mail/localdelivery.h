// localdelivery.h - local delivery: RouteMailMessage, the one routine through which every
// message of the server is delivered. It expands and rewrites the recipient list (address
// aliases, rewriting rules, mailboxes' alternative names, "%" routing), guards against mail
// loops by the hop count, and sends each recipient to its place: a mailbox's store below
// "mail\inbox\" (the stored form with "Return-Path: <sender>" as its first header line), a
// spool-gateway folder, forwarding to a mailslot's members, the processing of lists, archives,
// the mail server and the news server, a local newsgroup (mail to news), the policy for unknown
// local users, or the outbox "mail\outbox\" for remote hosts.
//
// Nothing is dropped: mail for processing that this server does not offer yet (lists, archive,
// mail-server and news-server commands; see TDeliveryHandlers) is kept in the object's own
// store when it stores mail, otherwise in the postmaster's mailbox with a log line naming the
// object. A message already stored in a mailbox under its name (same name, same Message-ID)
// is not stored twice, so routing a queue file again after a crash adds no copy. A store that
// fails for one recipient is logged, does not stop the others, and is named in the result, so
// the caller can keep the message for exactly the recipients that did not get it.
//
// Threads: every call runs under the router lock (recursive), so one message at a time is
// delivered process-wide; notices routed during a delivery re-enter it on the same thread.
// Lock order: the router lock before the configuration, mailslot, store and pending locks.
// Every mailslot found is handed back (ReleaseMailslot) when its recipient is done.
#pragma once

#include "platform/stringlist.h"
#include "platform/sync.h"
#include "storage/afs.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorlix::runtime {
class TSocketThread;
} // namespace vorlix::runtime

namespace vorlix::storage {
class TConfigMailslot;
class TConfigNewsgroup;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// The postmaster's store and the prefix of its failure entries.
inline constexpr const char* kInboxFolder = "mail\\inbox\\";
inline constexpr const char* kOutboxFolder = "mail\\outbox\\";
inline constexpr const char* kFailedPrefix = "failed.";

// The process-wide router lock.
platform::TCriticalSection& RouterLock();
// The news lock: held while an article is stored in a newsgroup's store (RouteNewsArticle) or
// read out of one (the NNTP server's fetches), and by the console's news work, so that none
// of them overlaps another. Lock order: the router lock before the news lock; nothing that
// takes the router lock runs while it is held.
platform::TCriticalSection& NewsLock();

// What became of a routing: the recipients that did not get the message, as they were routed
// (after aliases, rewriting and forwarding), so that routing the message again to just these
// reaches nobody a second time.
struct TDeliveryResult {
    std::vector<std::string> failed;
    // The routing stopped part way because the server is stopping: some recipients were not
    // tried. The caller keeps the message to route it again (a copy twice, never none).
    bool interrupted = false;

    bool Succeeded() const { return failed.empty() && !interrupted; }
    // Adds a recipient (once; addresses compare as the router compares them).
    void Fail(const std::string& recipient);
    void Fail(const platform::TStrings& recipients);
    void Merge(const TDeliveryResult& other);
};

// Delivers the message to all its recipients (see above); depth counts the nested routings of
// one message (0 from outside). The message's recipient list and header are changed on the way.
// Failures are logged and named in the result.
TDeliveryResult RouteMailMessage(storage::TMailMessage& message, int depth);

// Puts the mail-loop report on top of the message: new header lines (From the postmaster, To
// the envelope sender, Subject, Date, and the message's X-Hops, so that the report's own
// routing goes on counting) and an explanation; the old header becomes body text.
void AppendLoopReport(storage::TMailMessage& message);
// "user%host@local" becomes "user@host" for every recipient at a local domain.
void ApplyPercentRouting(platform::TStrings& recipients);
// One recipient as percent routing leaves it: at a local domain, a user part holding "%" has
// its last "%" made "@", quotes and all; any other address comes back as it is. The SMTP
// session's relay check walks the same steps, so it judges what the router will route.
std::string PercentRoutedAddress(std::string_view recipient);
// What became of an article offered to a newsgroup's store.
enum class TNewsStoreResult {
    Stored,   // written, with its overview line; the group's LastNumber counted
    Present,  // the store holds an entry of that name already
    Declined, // the decline test took it (an inbound news script)
};
// Stores the article in the group's store "news\groups\" + groupName + "\" under the news
// lock, as the entry named by the article's name (which the caller has made the entry name of
// its Message-ID, storage::MessageIdEntryName), appends its overview line and counts the
// group's LastNumber. decline, when given, is asked once the entry is known to be new. Throws
// when the store cannot be opened or written (nothing of the entry is kept then). Local
// delivery's news road and the news exchange both store through here. Take the router lock
// first when holding it: never after the news lock.
TNewsStoreResult
StoreArticleInNewsgroup(storage::TMailMessage& article, const std::string& groupName,
                        storage::TConfigNewsgroup& group,
                        const std::function<bool(storage::TMailMessage&)>& decline = {});
// Stores a mailed or posted article in the local newsgroups among the names (each copy under
// the entry name of its Message-ID, storage::MessageIdEntryName, and only once) and queues it
// for the news hosts of the others ("news\outbox\"); false when an entry could not be
// written. The local stores are written under the news lock. placed, when given, counts the
// copies written: stores and news-host queue entries (0 for an article stored nowhere: every
// group unknown, or holding that Message-ID already).
bool RouteNewsArticle(storage::TMailMessage& message, const platform::TStrings& newsgroups,
                      int* placed = nullptr);
// Sends the delivery-confirmation template to the address for the recipient.
void SendDeliveryTicket(const std::string& address, const std::string& recipient,
                        storage::TMailMessage& message);
// Forwarding of a mailslot that is not a list: a copy (same envelope sender) to every member
// address that the message does not name in its To, Cc or Sender fields, routed at the depth.
// Nothing is routed when no member is left. The members that did not get it.
TDeliveryResult ForwardToMembers(storage::TConfigMailslot& mailslot, storage::TMailMessage& message,
                                 int depth);

// The processing of kinds that later parts of the server offer: each returns true when it took
// the message. The default takes nothing, so local delivery keeps the message (see above).
// Called under the router lock; the mailslot is held for the call.
class TDeliveryHandlers {
public:
    virtual ~TDeliveryHandlers() = default;
    // A mailing list (kind 6) with forwarding enabled.
    virtual bool ProcessListMessage(storage::TConfigMailslot& mailslot,
                                    storage::TMailMessage& message, int depth);
    // The archive (kind 40), the mail server (kind 47), the news server (kind 48).
    virtual bool ProcessArchiveMessage(storage::TConfigMailslot& mailslot,
                                       storage::TMailMessage& message, int depth);
    virtual bool ProcessMailServerMessage(storage::TConfigMailslot& mailslot,
                                          storage::TMailMessage& message, int depth);
    virtual bool ProcessNewsServerMessage(storage::TConfigMailslot& mailslot,
                                          storage::TMailMessage& message, int depth);
};

// The routing of one message checks between recipients whether the server is stopping: the
// program is shutting down, or the thread installed here (the inbound router) was aborted. The
// thread installs itself while it runs and removes itself (null) before it ends.
void SetRoutingThread(const runtime::TSocketThread* thread);
bool RoutingStopRequested();

// Installs the handlers (null restores the defaults); the object must outlive its use.
void SetDeliveryHandlers(TDeliveryHandlers* handlers);
TDeliveryHandlers& DeliveryHandlers();

// While one is alive on a thread, the mailbox stores that deliveries on that thread open stay
// open, so a router working through a full queue reads each store's index once rather than
// once per message (an index can hold 100,000 entries). The router holds one for a busy spell
// and gives the stores back when the queue is empty. Nested keepers: the innermost keeps.
class TDeliveryStoreKeeper {
public:
    TDeliveryStoreKeeper();
    ~TDeliveryStoreKeeper();
    TDeliveryStoreKeeper(const TDeliveryStoreKeeper&) = delete;
    TDeliveryStoreKeeper& operator=(const TDeliveryStoreKeeper&) = delete;

    // Gives every kept store back.
    void Release() { m_stores.clear(); }
    std::size_t Count() const { return m_stores.size(); }
    // Keeps the store of that path open, when a keeper is alive on this thread.
    static void Keep(storage::TAFSDatabase& database, const std::string& path);

private:
    // A store that goes once this many are kept would stay open for nothing.
    static constexpr std::size_t kMaximumStores = 64;
    std::map<std::string, storage::TAFSStoreGuard> m_stores;
    TDeliveryStoreKeeper* m_previous;
};

} // namespace vorlix::mail
