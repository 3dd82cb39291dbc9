// pending.h - the inbound mail router: the thread that takes the queue files out of the
// pending queue "mail\pending\" one at a time and routes each. For a file it checks the disk
// space, loads the message, runs the inbound automatic scripts, lets the mailing lists
// recognise a returned address check, applies the message sorting rules and the copy-of-all-
// mail setting and hands the message to local delivery (RouteMailMessage); messages larger
// than the configured maximum are first split into MIME partial messages, one queue file each.
//
// A queue file is deleted only after its message was delivered and is on disk; a crash in
// between routes it again after the restart, and local delivery stores no second copy of it
// in a mailbox. Files that cannot be loaded or routed go whole to "mail\pending\lost+found\"
// (under a new name when that one is taken); a file whose delivery failed for some recipients
// goes there with only those recipients, so that putting it back delivers to nobody twice; a
// file that can be neither routed nor moved is passed over for the rest of the pass.
//
// Writers and the router stay apart through the queue-file writer (storage/queuefile.h): a
// file gets its queue name only when it is whole, and the scan, under the pending lock, never
// takes a name beginning with "index" (the writers' temporary files; old ones left by a crash
// are deleted here) or a hidden file.
//
// The router wakes when the pending-mail event is set or every 15 seconds, drains the queue,
// skips its passes while paused from the console, and ends when aborted at shut-down (after
// the file it is working on).
#pragma once

#include "runtime/sockthr.h"
#include "storage/afs.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

inline constexpr const char* kLostAndFoundFolder = "mail\\pending\\lost+found\\";
// The router's wait for the pending-mail event.
inline constexpr int kRouterWaitMilliseconds = 15000;
// How long a busy router keeps the mailbox stores it delivered into open at one stretch.
inline constexpr std::chrono::seconds kStoreKeepTime{60};
// The most messages whose deliveries share one flush.
inline constexpr std::size_t kRouteBatchSize = 64;
// A routing that took longer is logged as late.
inline constexpr int kRouterLateSeconds = 5;
// The state number of the router's row in the connection list.
inline constexpr int kRouterState = 67;
// Temporary queue files ("index~<pid>~<n>.tmp") older than this are left-overs of a crash.
inline constexpr int kStaleTempMinutes = 60;

// The next queue file to route, under the pending lock: its size in bytes and name (made
// file-safe and lower case by a rename when it was not), or -1 when there is none. Names in
// passOver (lower case) are not taken.
std::int64_t FindNextPendingFile(std::string& name, const std::set<std::string>& passOver = {});
// Every queue file the router may take now (the same rules), sorted by name.
std::vector<std::string> ListPendingFiles(const std::set<std::string>& passOver = {});

// Moves a queue file whole into "mail\pending\lost+found\" (created when missing), under its
// name or, when that is taken, a new one. False (logged) when it could not be moved.
bool MoveToLostAndFound(const std::string& name);
// Keeps a queue file in lost+found for the recipients only: the same sender and message with
// just these recipients, then the queue file is deleted. Moves it whole when that fails.
bool KeepForRecipients(const std::string& name, const std::vector<std::string>& recipients);
// The same back into the pending queue (for a later pass); when that fails the queue file stays
// whole.
bool RequeueForRecipients(const std::string& name, const std::vector<std::string>& recipients);

// The mailing lists' address-check step: whether the message's one recipient is the check
// return address of a list; then newRecipient (empty: the message is taken and not delivered)
// and the note. The default finds none; the mailing lists install their own.
class TAddressCheck {
public:
    virtual ~TAddressCheck() = default;
    virtual bool CheckReturnAddress(storage::TMailMessage& message, const std::string& recipient,
                                    std::string& newRecipient, std::string& note);
};
void SetAddressCheck(TAddressCheck* check);
TAddressCheck& AddressCheck();

// The message sorting rules ("filter|recipients" lines): the first rule whose filter the
// message passes replaces the recipients, every further one adds its own.
void ApplySortingRules(storage::TMailMessage& message, const std::vector<std::string>& rules);

class TMailRouter : public runtime::TSocketThread {
public:
    TMailRouter();

    // One pass: routes (or splits) every routable queue file on the calling thread; the number
    // of files taken.
    int RoutePendingFiles();
    // Routes one queue file of the pending folder.
    void RouteFile(const std::string& name);
    // Splits one queue file into part files of the pending folder and deletes it.
    void SplitFile(const std::string& name, std::int64_t size);

protected:
    void Execute() override;

private:
    // Waits for the pending-mail event (or the time-out, an abort, shut-down).
    void WaitForMail();
    // Routes or splits one queue file; a failure moves it to lost+found.
    void RouteOne(storage::TConfig& config, const std::string& name, std::int64_t size);
    // Flushes the deliveries of the batch and only then removes the queue files it routed.
    // Throws when a flush fails: the files stay and are routed again (the stores find what they
    // hold already).
    void CommitBatch();

    // During a pass, the deliveries' flushes are gathered (storage::TAFSSyncBatch) and the queue
    // files routed whole wait here for the batch's commit.
    storage::TAFSSyncBatch* m_batch = nullptr;
    std::vector<std::string> m_routedFiles;
};

// The program body's start and stop of the router thread: StartMailRouter installs the mail
// services when they are not yet and starts the one router (a second call does nothing);
// StopMailRouter aborts it (shut-down's StopSocketThreads waits for its end).
void StartMailRouter();
void StopMailRouter();

} // namespace vorlix::mail
