// pop3rec.h - TPOP3Receiver, the POP3 collector: one thread per run and account that fetches
// the mail of a remote POP3 account (typically the office's mailbox at its provider) into the
// pending queue, from where the inbound router delivers it like mail received over SMTP.
//
// A run logs on ("USER", "PASS"), lists the server (UIDL when mail is left on the server, else
// LIST), reads the head of every message it has not seen ("TOP n 10") to find its envelope and
// to filter it, remembers what it saw and did per message in the account's store
// "mail\pop3\" + account + "\" (entry name: the unique id, or the message number when mail is
// not left on the server; attribute bits kPOP3Retrieved, kPOP3Deleted, kPOP3ToDelete,
// kPOP3ToRetrieve), retrieves the messages marked for it and deletes what it should.
//
// What a run promises:
//   - Mail is accepted only once it is on disk: a message is written through the queue-file
//     writer (storage/queuefile.h), and DELE for it goes out only after its queue file is
//     complete, flushed and handed to the router. A retrieval that does not end with the
//     message's terminating line (a lost connection, a refused RETR, a failed write) leaves no
//     queue file, and the entry keeps kPOP3ToRetrieve for the next run; a message that still
//     waits to be retrieved is not deleted on the server, whatever else it is marked for.
//   - Dot transparency: of every dot-terminated reply (UIDL, LIST, TOP, RETR, "*ENV") only a
//     whole line "." ends the transfer, and the one "." the server put before a line beginning
//     with "." is taken away (only at the start of a line on the wire); the queue file holds
//     the message's true lines, whatever their length.
//   - With mail left on the server, a store entry's attribute reaches the store's index on
//     disk as soon as it changes, so a run killed midway fetches again at most the message it
//     was working on. (Without, the server deletes nothing before QUIT and the next run
//     starts from an empty store: the records are saved when the run ends.)
//   - A listing that does not complete (refused, or cut off) ends the run before the store is
//     tidied, so a bad connection never makes the run forget what it fetched.
//   - The password goes only to the server: the log shows "PASS *****".
//   - Unique ids are compared exactly, letter case counting (a message whose id differs from
//     another's only in case is its own message; its store entry then takes a name of its own,
//     kPOP3AliasMark and a digest after the id). A unique id that the listing gives again
//     names the later messages by their place among those of that id: "<id> #2", ... (logged;
//     they are retrieved by number as every message is).
//   - A hostile provider costs bounded memory: the run keeps the last kMaxListedMessages of a
//     listing (and then leaves the store untidied: what it does not see it does not forget),
//     listing and head lines are cut (kMaxListLine, kMaxHeadBytes), and a retrieved message
//     streams to its queue file as it arrives, header and body, never held whole.
//   - A retrieval that grows past the largest message the server takes (CheckSendLimits) is
//     given up, with the rest of the run: nothing of it is stored, and its entry is no longer
//     marked for retrieval or deletion (the message stays on the server).
//   - A run has a deadline: kSessionMinutes from its start, plus kExamineSeconds for each
//     message examined and the time a retrieval takes at kSlowestRate for the size the LIST
//     reply announced (at most kDefaultMaximumMessageSize counts). Past it the run ends: what
//     it stored stays, what it did not store is not deleted. Only QUIT still goes, so that the
//     server commits the deletions of what was stored, unless the deadline came in the middle
//     of a reply; then the connection is dropped, and the server deletes nothing of this run.
//
// The account's Account is "user@host", optionally "user@host:port" (a provider on another
// port than the service "pop3"); the user part is everything before the last "@", sent as it
// stands. Two runs of one account never overlap (the account's busy flag).
//
// The run reads the configuration through runtime::ServerConfig and the stores through
// storage::MessageDatabase; both must be set before a run starts. Account fields that the run
// sets (Frequency, LastAttempt, LastCollection, Error) change under the configuration lock.
// This header does not include Qt.
#pragma once

#include "mail/smtpinput.h"
#include "runtime/activity.h"
#include "runtime/sockthr.h"
#include "storage/configpop3.h"
#include "storage/datetime.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::storage {
class TAFSDirectory;
class TMailMessage;
class TQueueFileWriter;
} // namespace vorlix::storage

namespace vorlix::platform {
class TStrings;
} // namespace vorlix::platform

namespace vorlix::mail {

// ---- the store and its bits ------------------------------------------------------------------

inline constexpr const char* kPOP3StoreFolder = "mail\\pop3\\";
// Attribute bits of an account store's entries.
enum : std::int32_t {
    kPOP3Retrieved = 1,  // downloaded into the pending queue
    kPOP3Deleted = 2,    // deleted on the server
    kPOP3ToDelete = 4,   // to be deleted on the server
    kPOP3ToRetrieve = 8, // to be downloaded
};

// "mail\pop3\" + account + "\": the account's store (the store makes the name file-safe).
std::string POP3AccountStore(std::string_view account);

// ---- texts and settings ----------------------------------------------------------------------

namespace pop3c {
inline constexpr int kCollectorState = 33;
inline constexpr const char* kStatusConnecting = "POP3 Client|Connecting to "; // + account
inline constexpr const char* kStatusPrefix = "POP3 Client|";                   // + account
inline constexpr const char* kLogConnecting = "Connecting to ";                // + account...
inline constexpr const char* kLogFailed = "Failed to connecting to ";          // + account...
inline constexpr const char* kLogVia = " via POP3";
inline constexpr const char* kExceptionPlace = "POP3 Collection";
inline constexpr const char* kService = "pop3";
// A Frequency below 1 becomes this many minutes.
inline constexpr std::int32_t kDefaultFrequency = 20;
// Body lines of the head read with TOP.
inline constexpr int kHeadBodyLines = 10;
// The notices (class 5).
inline constexpr const char* kDeletedTemplate = "pop3_deleted";
inline constexpr const char* kDeletedSubject = "Your message was deleted";
inline constexpr const char* kSummaryTemplate = "pop3_summary";
inline constexpr const char* kSummarySubject = "Summary of filtered POP3 messages";
// A line of an envelope reply or a head kept in memory is cut after this many bytes (the rest
// of the line is read and dropped); a retrieved message streams to disk and is never cut.
inline constexpr std::size_t kMaxMemoryLine = 1 << 20;
// A listing line is cut after this many bytes (a unique id has at most 70).
inline constexpr std::size_t kMaxListLine = 256;
// The most listed messages one run looks at: the last ones of the listing.
inline constexpr std::size_t kMaxListedMessages = 50000;
// The most of a head (TOP) that is kept; the rest is read and dropped.
inline constexpr std::size_t kMaxHeadBytes = 256 * 1024;
// The most recipients an "*ENV" reply gives.
inline constexpr int kMaxEnvelopeRecipients = 1000;
// The run's deadline (see above).
inline constexpr int kSessionMinutes = 5;
inline constexpr int kExamineSeconds = 2;
inline constexpr std::int64_t kSlowestRate = 2048; // bytes per second
// Between a unique id and the digest that tells its entry from the entry of an id that differs
// only in letter case.
inline constexpr const char* kPOP3AliasMark = " ~";
} // namespace pop3c

// ---- the pieces of a run, for its callers and tests -------------------------------------------

// The parts of an Account text: the user (before the last "@", as it stands), the host and
// the port or service (after a ":" in the host part; "pop3" when none).
struct TPOP3AccountParts {
    std::string user;
    std::string host;
    std::string port;
};
TPOP3AccountParts SplitPOP3Account(std::string_view account);

// The recipient of the "Received" rule: the "Received" fields' value split into words at
// control characters, blanks, ";", "<" and ">"; the word after the first "for" (any case)
// that contains "@". Empty when there is none.
std::string ReceivedRecipient(const platform::TStrings& header);

// The recipients as the account routes them: with Routing, RouteOption 0 drops every
// recipient outside the local domains, 1 replaces each by its user part (the local mailbox of
// that name), 2 keeps them all; without Routing they become the account's Recipients.
void RouteCollectedRecipients(const storage::TConfigPOP3& account, platform::TStrings& recipients);

// The two trace lines a collected message gets, at the top of its header, or after the first
// line when it begins with "Return-Path" (any case).
std::string CollectorReceivedLines(std::string_view providerHost, std::string_view localHost,
                                   std::string_view messageName, std::string_view date);

// The store entry name of a unique id whose plain name an entry of another id (the same but for
// letter case) holds.
std::string POP3AliasName(std::string_view key);

// Tests: the base of a run's deadline in place of kSessionMinutes; zero restores it.
void SetPOP3SessionBaseForTest(std::chrono::seconds base);

// Runtime's hourly auto-deletion pass for one account: with AutoDelete on, sets
// kPOP3ToDelete on every entry of the account's store that lacks it and is older than
// AutoDeleteDays days before now, so that the next run deletes those messages on the server.
// The number of entries marked.
int MarkPOP3AutoDeletions(const storage::TConfigPOP3& account, storage::TDateTime now);

// ---- the thread ------------------------------------------------------------------------------

class TPOP3Receiver : public runtime::TSocketThread {
public:
    // The account stays shared with the configuration; the run reads a copy of its settings.
    explicit TPOP3Receiver(std::shared_ptr<storage::TConfigPOP3> account);
    ~TPOP3Receiver() override;

protected:
    void Execute() override;

private:
    // How a dot-terminated reply goes on.
    enum class TLine { Text, End, Closed };
    struct TServerMessage {
        std::string key;
        int number = 0;
        std::string entry; // the name of its store entry; empty while it has none
    };

    // The run's steps.
    bool ConnectToServer();
    bool LogOn();
    void Collect();
    bool ListServer(std::vector<TServerMessage>& list);
    // Names the messages of a repeated unique id by their place, and finds each message's
    // store entry.
    void MatchEntries(storage::TAFSDirectory& store, std::vector<TServerMessage>& list);
    void TidyStore(storage::TAFSDirectory& store, const std::vector<TServerMessage>& list);
    void Examine(storage::TAFSDirectory& store, TServerMessage& message);
    void Work(storage::TAFSDirectory& store, const std::string& name, int number);
    enum class TRetrieval { Stored, Failed, TooLarge };
    TRetrieval Retrieve(int number, storage::TMailMessage& head, std::int64_t listedSize);
    // "*ENV": the envelope's sender (when the message has none) and its recipients.
    bool ReadEnvelope(int number, storage::TMailMessage& message);
    // Recipients from the header, by RecipientOption 0 or 2, when the message has none.
    void FindRecipients(storage::TMailMessage& message);
    void SendDeletedNotice(storage::TMailMessage& head);
    void SendSummary();
    void SetAttribute(storage::TAFSDirectory& store, const std::string& name,
                      std::int32_t attribute);

    // The wire: a command and its one reply line (logged), the lines of a dot-terminated
    // reply, the body's pieces.
    bool Command(const std::string& line);
    bool FillInput();
    std::string ReadReplyLine();
    // A line of a dot-terminated reply; what passes the cap is read and dropped.
    TLine ReadDataLine(std::string& line, std::size_t cap = pop3c::kMaxMemoryLine);
    TLine ReadDataPiece(TSMTPPiece& piece);
    // The connection is there and the deadline has not passed.
    bool Open();
    void ExtendDeadline(std::chrono::steady_clock::duration more) { m_deadline += more; }

    // The account's fields the run sets, under the configuration lock.
    template <typename F> void ChangeAccount(F&& change);

    std::shared_ptr<storage::TConfigPOP3> m_account;
    storage::TConfigPOP3 m_settings; // the run's copy
    TPOP3AccountParts m_parts;
    runtime::TServerActivity m_activity;
    std::uint32_t m_channel = 0;
    bool m_holdsBusy = false;
    TSMTPLineReader m_reader;
    // A piece read ahead: the one that showed that a line cut at its length had ended.
    std::optional<std::pair<TLine, TSMTPPiece>> m_held;
    std::string m_reply;
    int m_filtered = 0;
    // The listing held more than kMaxListedMessages.
    bool m_listCut = false;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_pastDeadline = false;
    // A reply was given up in the middle: the connection is good for nothing more.
    bool m_abandoned = false;
    // QUIT is being sent: the deadline does not stop it.
    bool m_quitting = false;
};

// Starts one collection run of the account (TPOP3Receiver); the thread's id, 0 when none could
// be started.
std::uint64_t StartPOP3Receiver(std::shared_ptr<storage::TConfigPOP3> account);

} // namespace vorlix::mail
