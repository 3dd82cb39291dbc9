// outbroker.cpp - the outbound delivery broker and the outbound router thread.
#include "mail/outbroker.h"

#include "mail/smtpsnd.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace vorlix::mail {

namespace {

// Default session starter, used when the constructor gets none. A zero id from StartSocketThread
// counts as a failed start, and StartSession then takes the session off its list again.
bool StartDeliverySession(TOutboundDeliveryBroker& broker, const std::string& hostKey,
                          std::uint64_t session) {
    return runtime::StartSocketThread<TSMTPDelivery>(broker, hostKey, session) != 0;
}

// Called afresh by each StartSessions, so a changed setting applies from the next pass; 10 stands
// in while there is no server configuration.
int ConfiguredSessionLimit() {
    storage::TConfig* config = runtime::ServerConfig();
    return config ? config->Settings()->m_MaxDeliveryThreads : 10;
}

// Key form for the lookup maps, which makes them ignore ASCII case. The lists themselves keep each
// name as it was queued.
std::string Folded(std::string_view text) {
    return platform::LowerCaseAscii(text);
}

// Whether the text can be a host key as the pass makes them (HostToFileName): then "*~" + key
// matches exactly the names whose text after the last "~" is the key.
bool IsPlainHostKey(std::string_view key) {
    // An empty key passes as well. TakeNext then looks under the empty host key, where Enqueue
    // files names without a "~" such as "base_0".
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

} // namespace

// The pause drops to kOutboundBusySleep once sessions were started, then grows by
// kOutboundSleepStep per quiet pass until it reaches kOutboundIdleSleep, which caps it.
int NextOutboundSleep(int lastSleep, bool startedSessions) {
    if (startedSessions)
        return kOutboundBusySleep;
    return lastSleep < kOutboundIdleSleep
               ? std::min(lastSleep + kOutboundSleepStep, kOutboundIdleSleep)
               : kOutboundIdleSleep;
}

// ---- the broker ------------------------------------------------------------------------------

TOutboundDeliveryBroker::TOutboundDeliveryBroker(TSessionStarter starter, TSessionLimit limit)
    : m_starter(starter ? std::move(starter) : TSessionStarter(StartDeliverySession)),
      m_limit(limit ? std::move(limit) : TSessionLimit(ConfiguredSessionLimit)) {}

// Adds the name to three structures that must stay in step: the queue by order number, the numbers
// per host key, and the number per folded name. Unqueue is their counterpart.
void TOutboundDeliveryBroker::Enqueue(const std::string& name) {
    platform::TCriticalSectionGuard guard(m_lock);
    std::string folded = Folded(name);
    // A pass may offer the same ready entry again while it still waits or a session has it;
    // without this test it could be delivered twice.
    if (m_queuedByName.count(folded) || m_inProgressNames.count(folded))
        return;
    // TakeNext reads 0 as "nothing found", so the numbers given out here must start above 0.
    const std::uint64_t order = m_nextOrder++;
    m_queued.emplace(order, name);
    m_queuedByHost[Folded(OutboxHostKey(name))].insert(order);
    m_queuedByName.emplace(std::move(folded), order);
}

// The caller must hold m_lock. An unknown number is ignored.
void TOutboundDeliveryBroker::Unqueue(std::uint64_t order) {
    const auto it = m_queued.find(order);
    if (it == m_queued.end())
        return;
    const auto host = m_queuedByHost.find(Folded(OutboxHostKey(it->second)));
    if (host != m_queuedByHost.end()) {
        host->second.erase(order);
        if (host->second.empty())
            m_queuedByHost.erase(host);
    }
    // The name is read through the iterator here and for the host key above, so the m_queued
    // element has to be erased last.
    m_queuedByName.erase(Folded(it->second));
    m_queued.erase(it);
}

// Hands a session its next entry, or an empty string when none waits for the host. The move from
// queued to in progress happens under one lock, so a pass cannot find the entry in neither list.
// The session must call RemoveInProgress afterwards; until then Enqueue refuses the name and the
// pass leaves the entry alone.
std::string TOutboundDeliveryBroker::TakeNext(const std::string& hostKey) {
    platform::TCriticalSectionGuard guard(m_lock);
    std::uint64_t order = 0;
    // A plain key is answered from the host index without walking the queue. Any other key, for
    // instance one holding "*", is matched as a wildcard pattern against the queued names in turn,
    // and the first match wins.
    if (IsPlainHostKey(hostKey)) {
        const auto host = m_queuedByHost.find(Folded(hostKey));
        if (host != m_queuedByHost.end() && !host->second.empty())
            order = *host->second.begin();
    } else {
        const std::string pattern = "*~" + hostKey;
        for (const auto& [queued, name] : m_queued) {
            if (storage::MatchWildcard(name, pattern)) {
                order = queued;
                break;
            }
        }
    }
    if (order == 0)
        return {};
    std::string name = m_queued.at(order);
    Unqueue(order);
    m_inProgress.push_back(name);
    m_inProgressNames.insert(Folded(name));
    return name;
}

// Affects waiting entries only: a name that a session has already taken is no longer in
// m_queuedByName and stays in progress.
void TOutboundDeliveryBroker::RemoveQueued(const std::string& name) {
    platform::TCriticalSectionGuard guard(m_lock);
    const auto it = m_queuedByName.find(Folded(name));
    if (it != m_queuedByName.end())
        Unqueue(it->second);
}

void TOutboundDeliveryBroker::RemoveInProgress(const std::string& name) {
    platform::TCriticalSectionGuard guard(m_lock);
    // The folded set answers quickly whether the name is listed at all; the vector beside it keeps
    // the spelling and order that CopyList returns.
    if (m_inProgressNames.erase(Folded(name)) == 0)
        return;
    const auto it =
        std::find_if(m_inProgress.begin(), m_inProgress.end(),
                     [&name](const std::string& item) { return platform::SameText(item, name); });
    if (it != m_inProgress.end())
        m_inProgress.erase(it);
}

bool TOutboundDeliveryBroker::IsInProgress(const std::string& name) {
    platform::TCriticalSectionGuard guard(m_lock);
    return m_inProgressNames.count(Folded(name)) != 0;
}

// The caller must hold m_lock. A starter that returns false or throws has its session removed
// again, so a failed start does not use up a place under the limit.
void TOutboundDeliveryBroker::StartSession(const std::string& hostKey) {
    const std::uint64_t id = m_nextSession++;
    // Listed before it starts: a session that ends at once finds itself.
    m_sessions.push_back({hostKey, id});
    bool started = false;
    try {
        started = m_starter(*this, hostKey, id);
    } catch (const std::exception& e) {
        runtime::LogException(e, "TOutboundDeliveryBroker.StartSessions(" + hostKey + ")");
    }
    if (!started) {
        const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                     [id](const TSession& s) { return s.m_Id == id; });
        if (it != m_sessions.end())
            m_sessions.erase(it);
    }
}

// Shares the free places in two rounds, busiest host first. With limit 10, no sessions running and
// counts a=5, b=2, c=1, the first round starts one each; the second adds one for a and one for b,
// giving 5 sessions. With limit 3 the second round starts none.
void TOutboundDeliveryBroker::StartSessions(const std::vector<THostCount>& hostCounts) {
    platform::TCriticalSectionGuard guard(m_lock);
    std::vector<THostCount> hosts = hostCounts;
    // The stable sort keeps hosts with equal counts in the order the pass first counted them.
    std::stable_sort(hosts.begin(), hosts.end(), [](const THostCount& a, const THostCount& b) {
        return a.m_Count > b.m_Count;
    });
    const int limit = m_limit();
    const auto running = [this] { return static_cast<int>(m_sessions.size()); };

    // Every waiting host gets one session.
    for (const THostCount& host : hosts) {
        if (running() >= limit)
            break;
        const bool has = std::any_of(m_sessions.begin(), m_sessions.end(), [&](const TSession& s) {
            return platform::SameText(s.m_HostKey, host.m_HostKey);
        });
        if (!has)
            StartSession(host.m_HostKey);
    }
    // Then one more for a host with fewer sessions than ready entries.
    for (const THostCount& host : hosts) {
        if (running() >= limit)
            break;
        const auto sessions =
            std::count_if(m_sessions.begin(), m_sessions.end(),
                          [&](const TSession& s) { return s.m_HostKey == host.m_HostKey; });
        // A host gains at most one session here per call, so a long queue gets its further
        // sessions over later passes.
        if (sessions < host.m_Count)
            StartSession(host.m_HostKey);
    }
}

// Frees the session's place under the limit; the next StartSessions can fill it. An id no longer
// listed is ignored.
void TOutboundDeliveryBroker::SessionEnded(std::uint64_t session) {
    platform::TCriticalSectionGuard guard(m_lock);
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [session](const TSession& s) { return s.m_Id == session; });
    if (it != m_sessions.end())
        m_sessions.erase(it);
}

// Returns a copy made under the lock, so the caller can walk it while sessions and passes change
// the lists.
std::vector<std::string> TOutboundDeliveryBroker::CopyList(TList list) const {
    platform::TCriticalSectionGuard guard(m_lock);
    switch (list) {
    case TList::Queued: {
        std::vector<std::string> names;
        names.reserve(m_queued.size());
        for (const auto& [order, name] : m_queued)
            names.push_back(name);
        return names;
    }
    case TList::InProgress:
        return m_inProgress;
    case TList::Sessions:
        break;
    }
    std::vector<std::string> keys;
    for (const TSession& session : m_sessions)
        keys.push_back(session.m_HostKey);
    return keys;
}

int TOutboundDeliveryBroker::SessionCount() const {
    platform::TCriticalSectionGuard guard(m_lock);
    return static_cast<int>(m_sessions.size());
}

// The one broker shared by the router thread and its sessions, built on first use; the language
// makes that initialisation thread-safe.
TOutboundDeliveryBroker& OutboundDeliveryBroker() {
    static TOutboundDeliveryBroker broker;
    return broker;
}

// ---- the router thread -----------------------------------------------------------------------

TOutboundMailRouter::TOutboundMailRouter(TOutboundDeliveryBroker& broker, TPass pass)
    : m_broker(broker),
      m_pass(pass ? std::move(pass) : TPass([](TOutboundDeliveryBroker& b, TRouterStatus* router) {
          return ProcessOutbox(b, router);
      })) {
    SetSessionName(kOutboundRouterName);
}

void TOutboundMailRouter::ShowStatus(const std::string& text) {
    SetStatus(kOutboundRouterState, std::string(kOutboundRouterName) + "|" + text);
}

void TOutboundMailRouter::Sleep(int milliseconds) {
    using namespace std::chrono;
    // The steady clock keeps the length of the sleep independent of changes to the system time.
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!IsAborted() && !runtime::ShuttingDown()) {
        const auto left = duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            return;
        // Short slices, so that an abort ends the sleep at once.
        if (WaitForOutboxMail(std::min(left, std::chrono::milliseconds(250)))) {
            // More mail may follow this one at once: it waits for the spacing of the passes.
            const auto due = m_passStarted + std::chrono::milliseconds(kOutboundPassSpacing);
            // The spacing counts from the start of the last pass, so after a pass longer than
            // kOutboundPassSpacing there is no extra wait. The added millisecond offsets the
            // cast's rounding down: with 0.4 ms left the sleep would otherwise be 0 and the loop
            // would spin.
            while (!IsAborted() && !runtime::ShuttingDown() && steady_clock::now() < due)
                std::this_thread::sleep_for(
                    std::min(duration_cast<std::chrono::milliseconds>(due - steady_clock::now()) +
                                 std::chrono::milliseconds(1),
                             std::chrono::milliseconds(50)));
            return;
        }
    }
}

bool TOutboundMailRouter::RunCycle() {
    ShowStatus("Idle");
    // Taken before the pass runs, because Sleep measures the spacing from this moment.
    m_passStarted = std::chrono::steady_clock::now();
    // Paused from the console: the outbox is not touched; running sessions finish their work.
    const bool started = !IsPaused() && m_pass(m_broker, this);
    ShowStatus("Idle");
    return started;
}

// The first pass runs at once, before any sleep. An exception is logged and leaves the sleep
// length as it was, so a failing pass is tried again after the same pause and the thread lives on.
void TOutboundMailRouter::Execute() {
    int sleep = kOutboundIdleSleep;
    while (!IsAborted() && !runtime::ShuttingDown()) {
        try {
            sleep = NextOutboundSleep(sleep, RunCycle());
        } catch (const std::exception& e) {
            runtime::LogException(e, "Outbound Mail Router");
        }
        Sleep(sleep);
    }
    Disconnect();
}

// ---- start and stop --------------------------------------------------------------------------

namespace {
std::mutex g_routerLock;
// Guarded by g_routerLock; 0 means no router is running. A failed start leaves it 0, so a later
// StartOutboundMailRouter tries again.
std::uint64_t g_routerId = 0;
} // namespace

void StartOutboundMailRouter() {
    std::lock_guard lock(g_routerLock);
    if (g_routerId != 0)
        return;
    g_routerId = runtime::StartSocketThread<TOutboundMailRouter>(OutboundDeliveryBroker());
}

void StopOutboundMailRouter() {
    std::lock_guard lock(g_routerLock);
    if (g_routerId != 0)
        runtime::AbortSocketThread(g_routerId);
    // Cleared so that the router can be started again after a stop.
    g_routerId = 0;
}

} // namespace vorlix::mail
