// outbroker.h - the outbound delivery broker and the outbound router thread: what makes mail
// leave the server.
//
// The router thread runs one outbox pass (mail/outbox.h) every 2 to 15 seconds: 2 s after a
// pass that started delivery sessions, then 1 s longer per idle cycle up to 15 s; it also wakes
// at once when local delivery puts a message into the outbox. While paused from the console it
// keeps showing "Idle" and touches nothing.
//
// The broker is the meeting point of the pass and the SMTP delivery sessions (mail/smtpsnd.h):
// the pass queues ready entries by name, the broker starts sessions per host key (the text
// after an entry's last "~") within MaxDeliveryThreads, and each session takes the queued
// entries of its key one by one. What it promises, all under one lock held for each whole
// operation:
// - a name is queued at most once, never while a session has it, and taken by one session;
// - StartSessions first gives every counted host without a session one (the hosts with the
//   most ready entries first), then at most one more per host while the host has fewer
//   sessions than ready entries; never more sessions in all than MaxDeliveryThreads;
// - a session is listed from its start until it reports its end (SessionEnded); a session
//   that could not be started is not listed.
// Names and keys compare without letter case, except that the second sweep counts a host's
// sessions by exact key. Starting a session never waits for it: a new session that asks for
// its first entry waits for the lock while the pass still holds it.
#pragma once

#include "mail/outbox.h"
#include "platform/sync.h"
#include "runtime/sockthr.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorlix::mail {

// The state number of the outbound router's row, and its texts.
inline constexpr int kOutboundRouterState = 69;
inline constexpr const char* kOutboundRouterName = "Mail Router (Out)";
// The router's sleep after a pass that started sessions, its longest, and its step.
inline constexpr int kOutboundBusySleep = 2000;
inline constexpr int kOutboundIdleSleep = 15000;
inline constexpr int kOutboundSleepStep = 1000;
// Passes woken by mail reaching the outbox start at least this far apart: while local delivery
// puts a stream of messages there, one pass (and one save of the outbox index) serves many.
inline constexpr int kOutboundPassSpacing = 250;

// The next sleep of the router in milliseconds: one step longer than the last (up to the
// longest), or the busy sleep after a pass that started sessions.
int NextOutboundSleep(int lastSleep, bool startedSessions);

class TOutboundDeliveryBroker final : public TDeliveryBroker {
public:
    // The lists CopyList copies (the diagnostics window shows all three).
    enum class TList { Queued, InProgress, Sessions };
    // Starts a session for a host key, to be known to the broker by the id; false when it
    // could not be started. The default starts a TSMTPDelivery thread.
    using TSessionStarter = std::function<bool(TOutboundDeliveryBroker& broker,
                                               const std::string& hostKey, std::uint64_t session)>;
    // The session limit; the default reads MaxDeliveryThreads of the configuration (10 without
    // one).
    using TSessionLimit = std::function<int()>;

    explicit TOutboundDeliveryBroker(TSessionStarter starter = {}, TSessionLimit limit = {});
    TOutboundDeliveryBroker(const TOutboundDeliveryBroker&) = delete;
    TOutboundDeliveryBroker& operator=(const TOutboundDeliveryBroker&) = delete;

    void Enqueue(const std::string& name) override;
    // Moves the first queued name of the host key to the end of the in-progress list and
    // returns it; empty when there is none.
    std::string TakeNext(const std::string& hostKey);
    void RemoveQueued(const std::string& name) override;
    void RemoveInProgress(const std::string& name);
    bool IsInProgress(const std::string& name) override;
    void StartSessions(const std::vector<THostCount>& hostCounts) override;
    // The session of that id has ended.
    void SessionEnded(std::uint64_t session);
    // A copy of one list; for Sessions the host keys, one per running session.
    std::vector<std::string> CopyList(TList list) const;
    int SessionCount() const;

private:
    struct TSession {
        std::string m_HostKey;
        std::uint64_t m_Id = 0;
    };
    // Under the lock: starts and lists one session for the key.
    void StartSession(const std::string& hostKey);
    // Under the lock: drops the queued name of that order number.
    void Unqueue(std::uint64_t order);

    mutable platform::TCriticalSection m_lock;
    // The queued names by the order they came in, and found by name and by host key (lower
    // case), so that a busy outbox costs each operation the same whatever its length.
    std::map<std::uint64_t, std::string> m_queued;
    std::unordered_map<std::string, std::uint64_t> m_queuedByName;
    std::unordered_map<std::string, std::set<std::uint64_t>> m_queuedByHost;
    std::uint64_t m_nextOrder = 1;
    std::vector<std::string> m_inProgress;
    std::unordered_set<std::string> m_inProgressNames; // lower case
    std::vector<TSession> m_sessions;
    std::uint64_t m_nextSession = 1;
    TSessionStarter m_starter;
    TSessionLimit m_limit;
};

// The program's one broker; it exists from the first use to the process end.
TOutboundDeliveryBroker& OutboundDeliveryBroker();

// The outbound router thread: a socket thread without a socket, row "Mail Router (Out)".
class TOutboundMailRouter : public runtime::TSocketThread, public TRouterStatus {
public:
    // One outbox pass; true when it started sessions. The default is ProcessOutbox.
    using TPass = std::function<bool(TOutboundDeliveryBroker& broker, TRouterStatus* router)>;

    explicit TOutboundMailRouter(TOutboundDeliveryBroker& broker, TPass pass = {});
    // "Mail Router (Out)|" + text, state 69.
    void ShowStatus(const std::string& text) override;
    // One cycle of the loop: "Idle", the pass unless the thread is paused, "Idle" again; true
    // when the pass started sessions.
    bool RunCycle();

protected:
    void Execute() override;

private:
    // Sleeps up to the time; ends early on an abort, at shut-down or when mail reaches the
    // outbox (then no sooner than kOutboundPassSpacing after the last pass began).
    void Sleep(int milliseconds);

    TOutboundDeliveryBroker& m_broker;
    TPass m_pass;
    std::chrono::steady_clock::time_point m_passStarted{};
};

// The program body's start and stop of the outbound router (a second start does nothing;
// shut-down's StopSocketThreads waits for its end and for the sessions).
void StartOutboundMailRouter();
void StopOutboundMailRouter();

} // namespace vorlix::mail
