// nntpcli.h - the news exchange: TNNTPHostControl runs one exchange with one news host, and
// each TNNTPClient is one NNTP connection of it.
//
// The controller queues the host's groups (those fetched from it, not local ones) by ascending
// Priority, starts MaxThreads connections and hands each group to exactly one of them; the
// first connection to ask also fetches the full group list (when the host asks for it) and
// posts the articles queued for the host in "news\outbox\". A connection logs in when the host
// wants it (and again on 480 or 502, once per command), asks the host for the articles of a
// group that it does not have yet (NEWNEWS, XHDR, XOVER or plain numbers, by the host's
// CollectionMethod), fetches them whole or their header alone (the group's size and filter
// rules), and stores them in the group's store; a cross-post goes at once into every local
// store it names, with an "XRef" field.
//
// What an exchange promises:
//   - Dot transparency both ways: replies are read with the sender's extra "." taken away;
//     posted articles go out stuffed, nothing split.
//   - A host's replies are held bounded and read in time linear in their length: a reply line
//     keeps its first 4,096 characters (the rest is read and dropped, so the next reply is the
//     next command's), a line of a list its first 65,536 (a longer one is left out), and an
//     article line stays whole up to the largest message the server takes; an article beyond
//     that is read to its end, refused and not stored, and the group's mark moves past it.
//   - Article numbers are taken up to 2,147,483,647, the largest a host may send; the next
//     exchange asks only above the highest number fetched, or for nothing.
//   - An article is stored once: its entry is named by its Message-ID
//     (storage::MessageIdEntryName), and a store that has it is never written again.
//   - Nothing is lost for good: an article that could not be stored (disk space, a write
//     error) ends its group without moving the group's marks, so the next exchange asks again;
//     a post cut off by a lost connection stays queued; a group list cut off leaves the
//     previous list file in place.
//   - The password goes only to the host: the log shows "AUTHINFO PASS *****".
//
// Life: the cycle's news collection (or a test) makes a controller with Create, which marks the
// host busy and stamps its LastAttempt, and calls Start. Every connection holds the controller;
// the last one to end frees it, which clears the host's busy flag. The host's fields that an
// exchange writes (Error, LastCollection, LastAttempt, GroupList, MaxThreads) and the groups'
// marks (ServerNumber, LastCollection) change under the configuration lock. Storing runs on the
// connection's thread under the router lock and, per store, the news lock; mail for the
// news-to-mail gateways is routed on that thread once the news lock is let go.
// This header does not include Qt.
#pragma once

#include "runtime/activity.h"
#include "runtime/sockthr.h"
#include "storage/datetime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfigNewsHost;
class TConfigNewsgroup;
class TMailMessage;
class TAFSDirectory;
} // namespace vorlix::storage

namespace vorlix::newsweb {

namespace nntpc {
inline constexpr int kClientState = 37;
inline constexpr const char* kService = "nntp";
inline constexpr const char* kStatusPrefix = "NNTP Client|";
inline constexpr const char* kStatusConnecting = "NNTP Client|Connecting to ";
inline constexpr const char* kLogSuccess = "NNTP: (Success) Connecting to ";
inline constexpr const char* kLogFailed = "NNTP: (Failed) Connecting to ";
inline constexpr const char* kLogArrow = "  --->  ";
inline constexpr const char* kLogPassword = "AUTHINFO PASS *****";
inline constexpr const char* kLogGroupList = "Retrieving full news group list from ";
inline constexpr const char* kLogIdentified = "Identified %d news groups from %s";
inline constexpr const char* kStatusIdentified = " (identified %d groups...)";
inline constexpr const char* kStatusPosting = "NNTP Client|%s (Posting %d of %d)";
inline constexpr const char* kStatusDownloading = "%s (Downloading %d of %d from %s)";
inline constexpr const char* kExceptionPlace = "NNTP Client";
inline constexpr const char* kHostsFolder = "news\\hosts\\";
inline constexpr const char* kOutboxFolder = "news\\outbox\\";
inline constexpr const char* kGroupsFolder = "news\\groups\\";
inline constexpr const char* kFailureTemplate = "news_failure";
inline constexpr const char* kFailureSubject = "News Delivery Report (Failure)";
// Log classes: the exchanges, the connections, the group list.
inline constexpr std::uint32_t kLogExchange = 0x20;
inline constexpr std::uint32_t kLogConnection = 0x1000;
inline constexpr std::uint32_t kLogGroupListClass = 0x10020;
inline constexpr int kGreetingSeconds = 3;
// What is kept of a reply line, and of a line of a list (LIST, NEWNEWS, XHDR, XOVER).
inline constexpr std::size_t kReplyLineLimit = 4096;
inline constexpr std::size_t kListLineLimit = 65536;
inline constexpr int kStatusLines = 250;
} // namespace nntpc

// Process-wide: whether a news connection is at work (the news dialogs refuse to edit
// subscriptions meanwhile), and how many run. Both 0 at start-up.
bool NewsCollectionActive();
int ActiveNewsClientCount();

// The file of a host's group list below the database folder, and its ".tmp" form.
std::string GroupListFile(const std::string& hostName);

class TNNTPHostControl : public std::enable_shared_from_this<TNNTPHostControl> {
public:
    // Starts one connection of the exchange (attempt from 1); false when none could be started.
    // The default starts a TNNTPClient; tests give their own.
    using TClientStarter =
        std::function<bool(const std::shared_ptr<TNNTPHostControl>& control, int attempt)>;

    // Marks the host busy, stamps its LastAttempt and queues its groups.
    static std::shared_ptr<TNNTPHostControl> Create(std::shared_ptr<storage::TConfigNewsHost> host);
    // Clears the host's busy flag.
    ~TNNTPHostControl();
    TNNTPHostControl(const TNNTPHostControl&) = delete;
    TNNTPHostControl& operator=(const TNNTPHostControl&) = delete;

    // MaxThreads of 0 or less becomes 1 (in the configuration); then that many connections.
    // The caller's reference (and one Start holds itself) keeps the controller until they are
    // all started, so one that ends at once frees nothing.
    void Start(TClientStarter starter = {});
    // A connection's retry: one more connection of the same exchange.
    bool StartClient(int attempt);

    // Under the lock: the next group (null when none is left), and the once-per-exchange jobs'
    // token (true to the first caller only).
    std::shared_ptr<storage::TConfigNewsgroup> NextGroup();
    bool TakeGroupListToken();

    // The connections that refer to the controller.
    void AddClient() { ++m_clientCount; }
    void ReleaseClient() { --m_clientCount; }
    int ClientCount() const { return m_clientCount.load(); }

    const std::shared_ptr<storage::TConfigNewsHost>& Host() const { return m_host; }
    // The names still queued, in order (tests).
    std::vector<std::string> QueuedGroupNames() const;

private:
    explicit TNNTPHostControl(std::shared_ptr<storage::TConfigNewsHost> host);

    std::shared_ptr<storage::TConfigNewsHost> m_host;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<storage::TConfigNewsgroup>> m_groupQueue;
    std::atomic<int> m_clientCount{0};
    bool m_groupListTaken = false;
    TClientStarter m_starter;
};

// Starts an exchange with the host (the cycle's news collection).
void StartNewsExchange(const std::shared_ptr<storage::TConfigNewsHost>& host);

class TNNTPClient : public runtime::TSocketThread {
public:
    TNNTPClient(std::shared_ptr<TNNTPHostControl> control, int attempt);
    ~TNNTPClient() override;

protected:
    void Execute() override;

private:
    // What became of an article offered for storing.
    enum class TStored { Stored, Present, Failed };
    // The host's settings the connection reads (a copy taken under the configuration lock).
    struct THostSettings {
        std::string name;
        std::string username;
        std::string password;
        std::int32_t authType = 0;
        bool groupList = false;
        std::int32_t attempts = 1;
        std::int32_t collectionMethod = 0;
    };

    bool ConnectToHost();
    void Session(bool& answeredSlave);
    bool Authenticate();
    bool FetchGroupList();
    void PostOutbox();
    // The post's failure text; empty when posted. cut: the connection was lost meanwhile.
    std::string PostArticle(storage::TMailMessage& article, bool& cut);
    void FetchGroup(const std::shared_ptr<storage::TConfigNewsgroup>& group);
    TStored StoreArticle(storage::TMailMessage& article, std::int64_t bytesRead);

    // The wire: a command and its reply (logged; a login and one repeat on 480 or 502; a
    // refused login leaves the command's own reply as the last one), a reply line (to its LF,
    // at most kReplyLineLimit characters kept), and the lines of a dot-terminated reply, each
    // of at most lineLimit characters: a longer one is read and dropped, not given, and counted
    // in overlong. False when the connection was lost before the end.
    int SendCommand(const std::string& text);
    int Exchange(const std::string& text, const std::string& logged);
    std::string ReadReplyLine();
    bool ReadDataLines(const std::function<void(const std::string&)>& line, std::size_t lineLimit,
                       std::size_t* overlong = nullptr);
    bool Open() const { return !IsClosed() && !IsAborted(); }
    void ShowStatus(const std::string& text, bool always);

    template <typename F> void ChangeHost(F&& change);

    std::shared_ptr<TNNTPHostControl> m_control;
    std::shared_ptr<storage::TConfigNewsHost> m_host;
    THostSettings m_settings;
    int m_attempt;
    runtime::TServerActivity m_activity;
    std::string m_input; // received bytes not read yet
    std::string m_lastReply;
    int m_lastReplyCode = 0;
    bool m_authenticated = false;
    bool m_isFirstConnection = false;
    std::string m_currentGroupName;
    std::int64_t m_bytesRead = 0;
    storage::TDateTime m_lastStatusTime = 0;
};

} // namespace vorlix::newsweb
