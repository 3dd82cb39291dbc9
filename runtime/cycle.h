// cycle.h - the online cycle: the dial-up state machine that decides when the server is online,
// and the cycle thread that runs it with the periodic jobs.
//
// TOnlineCycle holds the dial-up state (connected, auto-dialled, dialling, the pending and the
// current schedule, the next dial-up time, the redial deadline and the redials left) and the
// dial-up component (TRAS) it dials with. Once per pass the cycle thread has the main thread
// run CycleControlSync: the console's texts, connections made or lost outside the server, the
// idle and forced disconnection of connections a schedule made, scheduled dialling with a
// two-minute redial deadline, dialling for waiting mail, POP3 and news collection when due, the
// configuration's periodic save and the store cache's tick. Then, still under the cycle lock,
// the cycle thread runs the jobs: news expiry (daily, never while a newsreader is connected),
// POP3 auto-deletion marks (hourly), the automatic mail of mailboxes and lists (every 5
// minutes), the crawler scheduler, the script databases' flush, the scheduled automatic scripts
// and the tray's busy icon.
//
// It answers IsOnline for the whole server (runtime/online.h, with mode 3's synchronised online
// times) and the services' dial requests (runtime/dialrequests.h), and publishes its state as
// DialupState after every change. What lives above the runtime (the POP3 collector, news
// exchange, crawlers, mailbox upkeep, the tray and the countdown dialogs) is reached through
// TCycleJobs, which the program body fills in; the console through TConsoleLink.
//
// Threads: the state changes on the main thread only (the synchronised pass, the dial-up
// component's events, the tray and console commands), except ImmediateSchedule, which any
// thread may call: it changes the pending schedule, the next dial-up time and the reason under
// the state lock and wakes the cycle. IsOnline and AutoDialupInProgress may be asked from any
// thread. The cycle lock is held for one whole pass; shut-down takes it for good. This unit
// does not include Qt.
#pragma once

#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/ras.h"
#include "storage/configschedule.h"
#include "storage/datetime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorlix::storage {
class TConfigNewsHost;
class TConfigPOP3;
} // namespace vorlix::storage

namespace vorlix::runtime {

// What the cycle asks of the folders above the runtime. Every call does nothing (or answers
// "nothing") by default, so that a part not built yet simply does not run.
class TCycleJobs {
public:
    virtual ~TCycleJobs() = default;
    // Starts one collection run of the account (the account marks itself busy).
    virtual void StartPOP3Receiver(const std::shared_ptr<storage::TConfigPOP3>& account);
    // Marks the account's old collected messages for deletion on the server; how many.
    virtual int MarkPOP3AutoDeletions(const storage::TConfigPOP3& account, storage::TDateTime now);
    // Starts the news exchange with the host.
    virtual void StartNewsHost(const std::shared_ptr<storage::TConfigNewsHost>& host);
    // The newsreader sessions connected now.
    virtual int ActiveNewsreaderCount();
    // The crawler scheduler (empty name), or one crawler.
    virtual void StartWebCrawlers(const std::string& name);
    // The automatic mail of mailboxes, lists, archives, mail groups and the server's reports.
    virtual void CycleAutomaticMail();
    // Starts the time client unless one runs.
    virtual void StartTimeClient();
    // The main form's start hook, run in the first pass.
    virtual void StartUpHook();
    // The tray: its hint, its icon put back when wanted, its dial-up menu items.
    virtual void SetTrayHint(const std::string& hint);
    virtual void ShowTrayIcon();
    virtual void SetTrayMenuItem(TDialupMenuItem item, bool visible);
    // The countdown dialogs. True when the dialog took over: it calls GoOnlineClick (or
    // GoOfflineClick) itself unless the user cancels. False: the cycle goes on at once.
    virtual bool ShowDialupCountdown();
    virtual bool ShowDisconnectCountdown();
    // The dial-up countdown was cancelled by the user (its cancelled flag).
    virtual bool CountdownCancelled();
};

// "No redial pending", as a date-time.
inline constexpr storage::TDateTime kNoRedialTime = kNoReconnectTime;

// The dial-up state machine. Made on the main thread once the configuration is loaded; it
// installs itself as the online check and the dial requests, and removes itself when it goes.
class TOnlineCycle final : public TOnlineCheck, public TDialRequests {
public:
    explicit TOnlineCycle(std::shared_ptr<TCycleJobs> jobs = std::make_shared<TCycleJobs>(),
                          std::shared_ptr<platform::TDialupBackend> backend = platform::Dialup());
    ~TOnlineCycle() override;
    TOnlineCycle(const TOnlineCycle&) = delete;
    TOnlineCycle& operator=(const TOnlineCycle&) = delete;

    // ---- any thread ----
    bool IsOnline() override;
    bool AutoDialupInProgress() override;
    // Reason := the given one; when not auto-dialled and offline: the schedule becomes the
    // pending one, due one second ago, and the cycle wakes.
    void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason) override;
    // The dial requests' "Go Online" and "Go Offline" are the tray commands (main thread).
    void GoOnline() override { MGoOnlineClick(); }
    void GoOffline() override { MGoOfflineClick(); }
    // Moves the connect time and the last-online time by change (days): the time client calls
    // it when it sets the clock, so that the forced disconnection and the time offline are
    // measured as before.
    void ShiftConnectionTimes(storage::TDateTime change);
    storage::TDateTime ConnectTime() const { return m_connectTime.load(); }
    storage::TDateTime LastOnline() const { return m_lastOnline.load(); }
    // The cycle event: set wakes the cycle thread at once.
    platform::TEvent& CycleEvent() { return m_cycleEvent; }
    void WakeCycle() { m_cycleEvent.Set(); }

    // ---- main thread ----
    // One pass of the state machine (steps A to R).
    void CycleControlSync();
    // The jobs of the cycle thread, each under its own guard.
    void CycleControlAsync();

    void HandleConnected();
    void HandleDisconnected();
    void ScheduleNextDialup();
    void StartScheduledDialup();
    void StartDialup();
    void DisconnectDialup();
    void GoOnlineClick();
    void GoOfflineClick();
    void CheckRASConnections();

    // Tray and console commands.
    void MGoOnlineClick();
    void MGoOfflineClick();
    void MHangupAllConnectionsClick();
    void MCancelAutomaticDisconnectionClick();
    void ScheduleConnectionNow();
    void CollectPOP3MailClick() { CollectPOP3Mail(true); }
    void CollectNewsClick() { CollectNews(true); }
    void FingerAllAutomaticAccountsClick();
    // The countdown dialog's answers: the user cancelled the scheduled dial-up (the
    // auto-dialled and dialling flags cleared), or the automatic disconnection (its request
    // cleared, so that the idle or forced time-out may ask again).
    void CancelCountdownDialup();
    void ClearDisconnectRequest() { m_disconnectRequested = false; }
    // A dial-up item of the tray menu and of the console's menu shown or hidden.
    void ShowDialupMenuItem(TDialupMenuItem item, bool visible) { ShowItem(item, visible); }

    // The periodic jobs (ExpireNews, ClearPOP3AutoDeletions, CycleAutomaticMail on the cycle
    // thread; the collections on the main thread).
    void CollectPOP3Mail(bool force);
    void CollectNews(bool force);
    void ExpireNews(bool force);
    void ClearPOP3AutoDeletions();
    void CycleAutomaticMail();

    // ---- state, for the tests and the panels (main thread) ----
    bool AutoDialled() const { return m_autoDialled.load(); }
    bool Dialling() const { return m_dialling.load(); }
    bool DialledByServer() const { return m_dialledByServer; }
    bool DisconnectRequested() const { return m_disconnectRequested; }
    storage::TDateTime NextDialupTime() const;
    storage::TDateTime RedialDeadline() const { return m_redialDeadline; }
    int RedialsLeft() const { return m_redialsLeft; }
    std::uint32_t Serial() const { return m_serial; }
    std::string Reason() const;
    const std::string& ConnectedEntry() const { return m_connectedEntry; }
    storage::TSchedule PendingSchedule() const;
    const storage::TSchedule& CurrentSchedule() const { return m_current; }
    TRAS& RAS() { return m_ras; }
    // The trace of the last pass ("A-B-C-...").
    const std::string& ExecTree() const { return m_execTree; }

private:
    void ShowItem(TDialupMenuItem item, bool visible);
    void RASConnect();
    void RASDisconnect();
    void RASStateChange();
    void RASError(int code);
    void EntryAdvance();
    void Publish();
    int CountOutgoing(bool highPriorityOnly);

    std::shared_ptr<TCycleJobs> m_jobs;
    TRAS m_ras;
    platform::TEvent m_cycleEvent{true, false};

    // Guards the pending schedule, the next dial-up time and the reasons (ImmediateSchedule).
    mutable std::mutex m_stateLock;
    storage::TSchedule m_pending{"Default"};
    storage::TDateTime m_nextDialup = storage::kNoScheduleTime;
    std::string m_reason;
    std::string m_reportReason;

    std::atomic<bool> m_autoDialled{false};
    std::atomic<bool> m_dialling{false};
    bool m_dialledByServer = false;
    bool m_disconnectRequested = false;
    bool m_connectionReported = false;
    bool m_firstPassDone = false;
    storage::TSchedule m_current{"Default"};
    storage::TDateTime m_redialDeadline = kNoRedialTime;
    int m_redialsLeft = 0;
    // Changed on the main thread; shifted by the time client's thread.
    std::atomic<storage::TDateTime> m_connectTime{0};
    std::atomic<storage::TDateTime> m_lastOnline{0};
    std::string m_connectedEntry;
    std::uint32_t m_serial = 0;
    std::string m_execTree;
    std::atomic<bool> m_collectingPOP3{false};
    // The cycle thread's jobs only.
    std::atomic<storage::TDateTime> m_lastNewsExpiry{0};
    std::atomic<storage::TDateTime> m_lastPOP3AutoDeletion{0};
    std::atomic<storage::TDateTime> m_lastAutomaticMail{0};
};

// The cycle thread: wakes on the cycle event or every 10 seconds, takes the cycle lock, has the
// main thread run the state machine's pass, runs the jobs, releases the lock.
class TCycleControl {
public:
    explicit TCycleControl(TOnlineCycle& cycle);
    // Stop.
    ~TCycleControl();
    TCycleControl(const TCycleControl&) = delete;
    TCycleControl& operator=(const TCycleControl&) = delete;

    // Ends the thread; called on the main thread, which runs the synchronised calls the thread
    // may be waiting in meanwhile.
    void Stop();
    // Passes completed (tests).
    std::uint64_t Passes() const { return m_passes.load(); }

private:
    void Execute();

    TOnlineCycle& m_cycle;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_ended{false};
    std::atomic<std::uint64_t> m_passes{0};
    std::thread m_thread;
};

// The cycle's wait between passes when nothing wakes it.
inline constexpr std::chrono::milliseconds kCycleInterval{10000};

// The global cycle lock: the cycle thread holds it for a pass.
std::mutex& CycleLock();
// Shut-down's hold of the cycle lock, never released: waits for a running pass to end while
// running the main-thread calls it may wait in. Main thread. Harmless to call twice.
void TakeCycleLockForGood();
// Whether shut-down holds it; gives it back (tests only, on the thread that took it).
bool CycleLockTakenForGood();
void ReleaseCycleLockForTest();

// The installed cycle (the program body's); nullptr when none.
TOnlineCycle* OnlineCycle();
void SetOnlineCycle(TOnlineCycle* cycle);

} // namespace vorlix::runtime
