// cycle.cpp - the online cycle: the dial-up state machine, its jobs and the cycle thread.
#include "runtime/cycle.h"

#include "platform/mainthread.h"
#include "runtime/activity.h"
#include "runtime/finger.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "script/scriptdb.h"
#include "storage/afs.h"
#include "storage/autoscript.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/mailenv.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorlix::runtime {
namespace {

using storage::TDateTime;
using namespace std::chrono_literals;

// TDateTime counts in days, so these fractions turn seconds and minutes into the unit of the
// clock: two minutes are 2/1440, about 0.00139. Times and intervals below can then be added and
// compared directly.
constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr TDateTime kMinute = 1.0 / 1440.0;
constexpr TDateTime kRedialWait = 2 * kMinute;
constexpr TDateTime kAutomaticMailInterval = 5 * kMinute;
constexpr TDateTime kPOP3AutoDeletionInterval = 1.0 / 24.0;
constexpr TDateTime kNewsExpiryInterval = 1.0;
// The console's activity icon of news expiry.
constexpr int kNewsExpiryIcon = 16;

// A plain pointer that owns nothing. It is atomic because it can be read on a thread other than
// the one that sets it.
std::atomic<TOnlineCycle*> g_cycle{nullptr};
// Remembers that TakeCycleLockForGood holds the cycle lock. A second call must not try the mutex
// again, since its own thread may already own it.
bool g_lockTakenForGood = false;

void LogDialup(const std::string& text) {
    LogEvent(lcDialupService, 0, text);
}

void MiniStatus(const std::string& text) {
    ConsoleLink().SetMiniStatusText(text);
}

// The console's activity text from the cycle thread: the console lives on the main thread.
void PostActivity(int icon, std::string text) {
    // The text is moved into the queued call, so the caller may return before the main thread gets
    // round to showing it.
    platform::PostToMainThread(
        [icon, text = std::move(text)] { ConsoleLink().ShowActivity(icon, text); });
}

// Gives -1 without a configuration, which spares the callers that just compare the mode a null
// check of their own.
int NetworkOption() {
    storage::TConfig* config = ServerConfig();
    return config != nullptr ? config->Settings()->m_NetworkOption : -1;
}

// Copies the pointers, not the objects. A loop can then walk the list after WithObjects has
// returned while the shared pointers keep each object alive; the objects' fields still have to be
// read under the configuration's lock.
template <class T> std::vector<std::shared_ptr<T>> Copy(const std::vector<std::shared_ptr<T>>& v) {
    return v;
}

} // namespace

// ---- the jobs' defaults -----------------------------------------------------------------------

void TCycleJobs::StartPOP3Receiver(const std::shared_ptr<storage::TConfigPOP3>&) {}
// Zero and the empty bodies around it let the cycle run with jobs that override just part of the
// interface, or with none given at all.
int TCycleJobs::MarkPOP3AutoDeletions(const storage::TConfigPOP3&, TDateTime) {
    return 0;
}
void TCycleJobs::StartNewsHost(const std::shared_ptr<storage::TConfigNewsHost>&) {}
int TCycleJobs::ActiveNewsreaderCount() {
    return 0;
}
void TCycleJobs::StartWebCrawlers(const std::string&) {}
void TCycleJobs::CycleAutomaticMail() {}
void TCycleJobs::StartTimeClient() {}
void TCycleJobs::StartUpHook() {}
void TCycleJobs::SetTrayHint(const std::string&) {}
void TCycleJobs::ShowTrayIcon() {}
void TCycleJobs::SetTrayMenuItem(TDialupMenuItem, bool) {}
// False means that no countdown has taken the dial over, so StartDialup goes on and dials at once.
// ShowDisconnectCountdown works the same way for hanging up.
bool TCycleJobs::ShowDialupCountdown() {
    return false;
}
bool TCycleJobs::ShowDisconnectCountdown() {
    return false;
}
bool TCycleJobs::CountdownCancelled() {
    return false;
}

// ---- the state machine ------------------------------------------------------------------------

TOnlineCycle::TOnlineCycle(std::shared_ptr<TCycleJobs> jobs,
                           std::shared_ptr<platform::TDialupBackend> backend)
    : m_jobs(jobs ? std::move(jobs) : std::make_shared<TCycleJobs>()), m_ras(std::move(backend)) {
    // Redials are counted here, by m_redialsLeft and m_redialDeadline, so the component's own
    // repeat count is kept at zero. StartDialup sets it again before each dial.
    m_ras.SetRedialAttempts(0);
    m_ras.m_OnConnect = [this](TRAS&) { RASConnect(); };
    m_ras.m_OnDisconnect = [this](TRAS&, int, const std::string&) { RASDisconnect(); };
    m_ras.m_OnError = [this](TRAS& ras) { RASError(ras.LastError()); };
    // These are progress events: they move no state and all share one handler, which logs the
    // component's status text. Connecting, disconnecting and errors have handlers of their own
    // above.
    for (TRAS::TNotifyEvent* event : {&m_ras.m_OnCallBack,           &m_ras.m_OnAboutToOpenPort,
                                      &m_ras.m_OnPortOpened,         &m_ras.m_OnAboutToConnDev,
                                      &m_ras.m_OnDevConnected,       &m_ras.m_OnAllDevsConnected,
                                      &m_ras.m_OnAuthenticate,       &m_ras.m_OnAuthNotify,
                                      &m_ras.m_OnAuthRetry,          &m_ras.m_OnAuthCallBack,
                                      &m_ras.m_OnAuthChangePassword, &m_ras.m_OnAuthProject,
                                      &m_ras.m_OnAuthLinkSpeed,      &m_ras.m_OnAuthAck,
                                      &m_ras.m_OnReAuthenticate,     &m_ras.m_OnAuthenticated,
                                      &m_ras.m_OnPrepareforCallback, &m_ras.m_OnWaitForModemReset,
                                      &m_ras.m_OnInteractiveStarted, &m_ras.m_OnRetryAuth,
                                      &m_ras.m_OnPasswordExpired}) {
        *event = [this](TRAS&) { RASStateChange(); };
    }
    // A first value for the forced-timeout comparison; HandleConnected replaces it at each
    // connection.
    m_connectTime = storage::Now();
    // Registered last, when the callbacks and times are in place, because from here on other code
    // can call into this object. The destructor takes both registrations back before anything
    // else.
    SetOnlineCheck(this);
    SetDialRequests(this);
}

// Adds the same number of days to both times, so that intervals measured against a clock moved by
// that amount keep their length. For a clock put forward one hour the change is 1/24. Each
// addition is atomic by itself, but the two are not made as one step.
void TOnlineCycle::ShiftConnectionTimes(storage::TDateTime change) {
    m_connectTime.fetch_add(change);
    m_lastOnline.fetch_add(change);
}

TOnlineCycle::~TOnlineCycle() {
    SetDialRequests(nullptr);
    SetOnlineCheck(nullptr);
    TOnlineCycle* self = this;
    // Clears the global pointer just when it still names this object, so a cycle installed since
    // then stays. A failed exchange writes the other pointer into its first argument, which is why
    // a local variable is passed.
    g_cycle.compare_exchange_strong(self, nullptr);
    // The component's end hangs up what the server dialled (a dial in progress included),
    // unless the user chose at shut-down to stay connected (KeepConnection).
}

bool TOnlineCycle::IsOnline() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return false;
    }
    // The mode is read once, so both tests below judge the same setting.
    const int mode = config->Settings()->m_NetworkOption;
    const bool connected = IsConnected();
    // In synchronised mode without a connection, the configured sync times decide whether the
    // server counts as online. Every other case is settled by the mode and the connected flag.
    if (mode == kNetworkSynchronised && !connected) {
        return config->IsSyncTime(storage::Now());
    }
    return IsOnlineInMode(mode, connected);
}

// m_autoDialled alone is not enough: it stays set while a failed scheduled dial waits for its
// redial, and during that wait nothing is being dialled.
bool TOnlineCycle::AutoDialupInProgress() {
    return m_autoDialled.load() && (m_dialling.load() || IsConnected());
}

// Does not dial. It leaves the schedule and a due time for the next pass of CycleControlSync,
// which makes the dial on the main thread.
void TOnlineCycle::ImmediateSchedule(const storage::TSchedule& schedule,
                                     const std::string& reason) {
    try {
        // Asked before the state lock: the online check takes the configuration's lock.
        const bool offline = !IsOnline();
        bool wake = false;
        {
            std::lock_guard guard(m_stateLock);
            // The reason is stored even when no dial-up follows, because the server is already
            // online or a scheduled dial is under way.
            m_reason = reason;
            if (!m_autoDialled.load() && offline) {
                m_pending = schedule;
                // One second in the past makes the pass's test "now > next" true straight away: a
                // request at 12:00:00 is due since 11:59:59.
                m_nextDialup = storage::Now() - kSecond;
                wake = true;
            }
        }
        // Logging and waking wait until the state lock is released, so the woken pass does not run
        // into it.
        if (wake) {
            LogDialup("Dial-up requested: " + reason);
            WakeCycle();
        }
    } catch (...) {
        // Errors end here in the log; the code that asked for the dial-up does not see them.
        LogCurrentException("ImmediateSchedule: " + reason);
    }
}

// The getters return copies made under the state lock, since the schedule, its time and the reason
// can be changed by another thread.
TDateTime TOnlineCycle::NextDialupTime() const {
    std::lock_guard guard(m_stateLock);
    return m_nextDialup;
}

std::string TOnlineCycle::Reason() const {
    std::lock_guard guard(m_stateLock);
    return m_reason;
}

storage::TSchedule TOnlineCycle::PendingSchedule() const {
    std::lock_guard guard(m_stateLock);
    return m_pending;
}

int TOnlineCycle::CountOutgoing(bool highPriorityOnly) {
    return storage::MailServices().CountOutgoingMessages(highPriorityOnly);
}

// The tray menu and the console show the same commands, so both are set together.
void TOnlineCycle::ShowItem(TDialupMenuItem item, bool visible) {
    m_jobs->SetTrayMenuItem(item, visible);
    ConsoleLink().SetDialupMenuItem(item, visible);
}

// Builds the whole state anew and hands it over in one call, so readers get a matching set and not
// single fields. Code that changes one of these values has to call it, or the old state stays
// visible until the next pass.
void TOnlineCycle::Publish() {
    TDialupState state;
    const bool connected = IsConnected();
    state.connectedAt = connected ? m_connectTime.load() : 0;
    // m_connectedEntry is filled by CheckRASConnections. Between the component's own connect event
    // and the next check it can still be empty, and then the name of the dialled entry stands in.
    state.connection =
        connected ? (m_connectedEntry.empty() ? m_ras.m_EntryName : m_connectedEntry) : "";
    state.dialling = m_dialling.load();
    state.diallingEntry = state.dialling ? m_ras.m_EntryName : "";
    state.bySchedule = m_autoDialled.load();
    state.schedule = ScheduleCaption(m_current);
    // Declared outside the lock and overwritten inside it, so that the caption is worked out after
    // the lock is released.
    storage::TSchedule next{"Default"};
    {
        std::lock_guard guard(m_stateLock);
        state.reason = m_reportReason;
        state.nextScheduledDialup = m_nextDialup;
        next = m_pending;
    }
    state.nextSchedule = ScheduleCaption(next);
    state.nextReconnect = m_redialDeadline;
    SetDialupState(state);
}

// One pass on the main thread. The connection check comes first, then timeouts and due dials, then
// redials, and mail and news collection last, so that each step works on the state the earlier
// ones left.
void TOnlineCycle::CycleControlSync() {
    if (ShuttingDown()) {
        return;
    }
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    // A trail of the steps reached, written to the log if the pass throws. A failure while
    // checking the connections, for example, leaves "A-B-C-D-E-F".
    m_execTree = "A";
    const auto step = [this](const char* label) {
        m_execTree += '-';
        m_execTree += label;
    };
    try {
        const auto settings = config->Settings();
        // The activity text is left alone during a dial, so that "Connecting to ..." stays on
        // view.
        if (!m_dialling.load()) {
            ConsoleLink().ShowActivity(0, {});
        }
        step("B");
        ++m_serial;
        if (!m_firstPassDone) {
            m_jobs->StartUpHook();
        }
        step("C");
        // Set after the hook has returned: a start-up hook that throws is called again at the next
        // pass.
        m_firstPassDone = true;
        int outgoing = 0;
        if (storage::TAFSDirectory* outbox = OutboxStore()) {
            // The store lock is held for the count alone and is gone before the tray is touched.
            platform::TCriticalSectionGuard guard(outbox->StoreLock());
            outgoing = outbox->GetEntryCount();
        }
        // With three messages waiting the hint reads as the product name followed by " (3
        // outgoing)".
        m_jobs->SetTrayHint(outgoing == 0 ? std::string(kProductName)
                                          : std::string(kProductName) + " (" +
                                                std::to_string(outgoing) + " outgoing)");
        step("D");
        m_jobs->ShowTrayIcon();
        step("E");
        ConsoleLink().RefreshMiniStatus();
        step("F");
        // Must come before the timeout and dial decisions below. Otherwise they could dial while a
        // connection made outside the server is already up, or hang up one that has gone.
        CheckRASConnections();
        step("G");
        if (m_jobs->CountdownCancelled()) {
            step("G.1");
            m_autoDialled = false;
            m_redialDeadline = kNoRedialTime;
        }
        TDateTime now = storage::Now();
        step("H");
        // The idle and forced timeouts apply just to connections a schedule dialled. One made by
        // hand or found already up is left alone.
        if (m_autoDialled.load()) {
            step("H.1");
            const storage::TScheduleFields fields = m_current.Fields();
            const bool online = IsOnline();
            // An idle time of 600 becomes 600 / 86400, about 0.0069 days or ten minutes after the
            // last network activity. Zero turns the timeout off. m_disconnectRequested stops later
            // passes from asking again while a hang-up is still under way.
            if (!m_disconnectRequested && online && fields.m_IdleTime > 0 &&
                now > NetworkActivityTime() + fields.m_IdleTime * kSecond) {
                step("H.1a.1");
                MiniStatus("Disconnecting after idle timeout");
                LogDialup("Ready to disconnect after idle timeout");
                step("H.1a.2");
                DisconnectDialup();
                // The forced time runs from the moment of connecting, whatever the traffic, and is
                // looked at when the idle timeout has not fired in this pass.
                step("H.1a.3");
            } else if (!m_disconnectRequested && online && fields.m_ForceTime > 0 &&
                       now > m_connectTime + fields.m_ForceTime * kSecond) {
                step("H.1b.1");
                MiniStatus("Disconnecting after forced timeout");
                LogDialup("Ready to disconnect after forced timeout");
                DisconnectDialup();
            }
        } else {
            step("H.2");
            // Not reached while a failed scheduled dial waits for its redial, because
            // m_autoDialled is still set then. A new schedule therefore cannot cut into a running
            // series of attempts.
            const TDateTime next = NextDialupTime();
            const bool online = IsOnline();
            if (now > next && !online && !m_dialling.load()) {
                step("H.2a.1");
                MiniStatus("Connecting on scheduled dial-up");
                const storage::TSchedule pending = PendingSchedule();
                LogDialup("Ready to connect on scheduled dial-up to " +
                          pending.GetRASDialup(config));
                step("H.2a.2");
                // Set before the dial, because StartScheduledDialup counts each attempt down, the
                // first included. With m_Retries at 3 the count goes 2, 1, 0 and the next deadline
                // gives up: three dials in all. With 0 or 1 there is a single dial.
                m_redialsLeft = pending.Fields().m_Retries;
                step("H.2a.3");
                StartScheduledDialup();
                step("H.2a.4");
            } else if (now > next - 30 * kSecond && !online) {
                step("H.2b");
                MiniStatus("Scheduled dial-up due shortly...");
            }
        }
        step("I");
        // Read again, since the disconnect or dial above can have taken a while, for instance with
        // a countdown or message on screen.
        now = storage::Now();
        if (now > m_redialDeadline) {
            if (m_jobs->CountdownCancelled()) {
                step("I.1");
                m_redialDeadline = kNoRedialTime;
                m_autoDialled = false;
            } else if (IsOnline() || m_redialsLeft < 1) {
                step("I.2a.1");
                m_redialDeadline = kNoRedialTime;
                m_autoDialled = false;
                ShowItem(TDialupMenuItem::CancelAutomaticDisconnection, false);
                MiniStatus("Giving up on scheduled dial-up");
                step("I.2a.2");
                // The entry moves on even when giving up, so the next firing of the schedule
                // starts with a different entry than the one that just failed.
                EntryAdvance();
            } else {
                step("I.2b.1");
                MiniStatus("Attempting to dial-up again...");
                step("I.2b.2");
                // Has to come before the redial: StartScheduledDialup copies m_pending, and this
                // call is what puts the next entry into it.
                EntryAdvance();
                step("I.2b.3");
                StartScheduledDialup();
            }
        }
        step("J");
        step("K");
        if (IsOnline()) {
            step("K.1.1");
            // Brought up to date at each online pass, because ScheduleNextDialup hands it to the
            // schedules as the time they count from.
            m_lastOnline = now;
            step("K.1.2");
        } else {
            step("K.2.1");
            // Outgoing mail brings the next dial-up forward but does not push it back. With ten
            // minutes set, a pass at 12:00 plans 12:10; at 12:01 "soon" is 12:11, the planned
            // 12:10 is not later than that, and it stays. The message counts come last in the
            // test, so they are skipped when the cheaper checks already say no.
            const TDateTime soon = now + settings->m_RASAutoDeliverMinutes * kMinute;
            if (settings->m_RASAutoConnectToDeliver && NextDialupTime() > soon &&
                CountOutgoing(false) > 0 &&
                (!settings->m_RASAutoDeliverHP || CountOutgoing(true) > 0)) {
                step("K.2.2.1");
                // Fetched before the state lock is taken, so that the configuration is not entered
                // with that lock held.
                const std::shared_ptr<storage::TSchedule> automatic = config->WithObjects(
                    [](const storage::TConfigObjects& objects) { return objects.m_AutoSchedule; });
                std::lock_guard guard(m_stateLock);
                // A copy, so later changes to the pending schedule do not touch the
                // configuration's own. Without an automatic schedule, a fresh one named
                // "Automatic" is used.
                m_pending =
                    automatic ? storage::TSchedule(*automatic) : storage::TSchedule("Automatic");
                m_nextDialup = soon;
            }
            step("K.2.3");
        }
        step("L");
        // From here to the end a throwing step skips the ones after it for this pass; they get
        // their turn at the next one.
        CollectPOP3Mail(false);
        step("M");
        CollectNews(false);
        step("N");
        config->SaveIfDue();
        step("O");
        step("P");
        config->RefreshConsoleIfListChanged();
        step("Q");
        if (storage::TAFSDatabase* database = storage::MessageDatabase()) {
            database->Tick();
        }
        step("R");
    } catch (...) {
        char place[64];
        // The serial grows with each pass, so log entries of different passes can be told apart.
        // With a ten-digit serial the text takes 48 characters, which the buffer holds; the trail
        // is added as a string and may be longer.
        std::snprintf(place, sizeof place, "Cycle Control (Sync) Serial:%u ExecTree:", m_serial);
        LogCurrentException(place + m_execTree);
    }
    // Outside the try block, so that the state is published after a failed pass too.
    Publish();
}

// The second half of a pass, run on the cycle thread and not on the main thread, so longer work
// here does not hold up the console. It must not touch the console directly; ExpireNews goes
// through PostActivity for that.
void TOnlineCycle::CycleControlAsync() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    // Each job on its own: one that fails leaves the others to run.
    const auto guarded = [](const auto& job) {
        // The catch sits around a single job, unlike in the synchronised half, where one exception
        // ends the rest of the pass.
        try {
            job();
        } catch (...) {
            LogCurrentException("Cycle Control (Async)");
        }
    };
    if (config->Settings()->m_NNTPActive) {
        guarded([this] { ExpireNews(false); });
    }
    guarded([this] { ClearPOP3AutoDeletions(); });
    guarded([this] { CycleAutomaticMail(); });
    guarded([this] { m_jobs->StartWebCrawlers({}); });
    guarded([] {
        if (script::TScriptDatabases* databases = script::ScriptDatabases()) {
            databases->FlushCache();
        }
    });
    guarded([config] { config->RunAutoScripts(storage::kAutoScriptCycle, nullptr); });
    guarded([] { UpdateTrayIconState(); });
}

// Moves the current schedule on to the next dial-up entry after a failed attempt. Schedules
// without m_AutoCorrect keep their entry.
void TOnlineCycle::EntryAdvance() {
    storage::TConfig* config = ServerConfig();
    storage::TScheduleFields fields = m_current.Fields();
    if (config == nullptr || !fields.m_AutoCorrect) {
        return;
    }
    const std::string next = config->GetNextRASEntry(m_current.GetRASDialup(config));
    fields.m_RASDialup = next;
    m_current.SetFields(fields);
    // The current schedule is a copy: the advance reaches the schedule that dials next, and the
    // configuration's own, so that the redial and the next firing use the next entry.
    const auto advance = [&](storage::TSchedule& schedule) {
        // Matched by id and not by address, since m_current, m_pending and the configuration's
        // schedule are separate objects. A schedule with another id is left as it is.
        if (schedule.Fields().m_Id == fields.m_Id) {
            storage::TScheduleFields changed = schedule.Fields();
            changed.m_RASDialup = next;
            schedule.SetFields(changed);
            return true;
        }
        return false;
    };
    {
        // Released before the configuration's objects are entered below, so the two locks are not
        // held together here.
        std::lock_guard guard(m_stateLock);
        advance(m_pending);
    }
    bool changed = false;
    config->WithObjects([&](storage::TConfigObjects& objects) {
        if (objects.m_AutoSchedule && advance(*objects.m_AutoSchedule)) {
            changed = true;
        }
        for (const auto& schedule : objects.m_RASSchedules) {
            if (schedule && advance(*schedule)) {
                changed = true;
            }
        }
    });
    // A change to m_pending alone does not count: it is a working copy, and marking the
    // configuration changed would save it for nothing.
    if (changed) {
        config->MarkChanged();
    }
}

// ---- connection events and transitions --------------------------------------------------------

void TOnlineCycle::HandleConnected() {
    // The common end of every way online: the component's connect event, a connection found by
    // CheckRASConnections, and the virtual mode.
    storage::TConfig* config = ServerConfig();
    std::string reportReason;
    bool detected = false;
    {
        std::lock_guard guard(m_stateLock);
        // Each dial the server starts sets the report reason beforehand. An empty one therefore
        // means that the connection was made by something else.
        if (m_reportReason.empty()) {
            m_reportReason = "Connection Detected";
            detected = true;
        }
        reportReason = m_reportReason;
    }
    LogDialup(detected ? "Connection detected" : "Connection successful");
    // Keeps the report to one line per connection. HandleDisconnected writes the matching line and
    // resets the flag.
    if (!m_connectionReported) {
        AddReportLine(0x20, {}, reportReason);
        m_connectionReported = true;
    }
    m_disconnectRequested = false;
    ShowItem(TDialupMenuItem::GoOnline, false);
    ShowItem(TDialupMenuItem::GoOffline, true);
    MiniStatus("Dial-up service connected");
    m_dialling = false;
    if (config != nullptr && config->Settings()->m_RASAutoFinger) {
        FingerAutomaticAccounts();
    }
    // The dial-up that was due has now been served, so the next one is worked out afresh, also
    // when the user connected by hand before its time.
    ScheduleNextDialup();
    m_redialDeadline = kNoRedialTime;
    // The forced timeout and the published connection time count from here, not from the start of
    // the dial.
    m_connectTime = storage::Now();
    SetConnected(true);
    // Online from now on: the status texts read when and where from the published state, so it
    // follows at once rather than after the time client and the scripts below.
    Publish();
    if (config != nullptr && config->Settings()->m_SyncTime) {
        m_jobs->StartTimeClient();
    }
    ConsoleLink().ShowActivity(0, {});
    // Starts the idle time now, so that the time spent dialling does not count as idle.
    SetNetworkActivityTime(storage::Now());
    if (config != nullptr) {
        config->RunAutoScripts(storage::kAutoScriptConnected, nullptr);
    }
    // Published once more, because the time client and the scripts may have changed something
    // since the call above.
    Publish();
}

void TOnlineCycle::HandleDisconnected() {
    // Written just when a connection was reported before, so a dial that failed does not put a
    // disconnect line into the report.
    if (m_connectionReported) {
        AddReportLine(0x20, {}, "@ disconnect");
        m_connectionReported = false;
    }
    {
        // The report reason goes too: a connection made outside the server later is reported
        // as detected, not under the reason of this one.
        std::lock_guard guard(m_stateLock);
        m_reason.clear();
        m_reportReason.clear();
    }
    ShowItem(TDialupMenuItem::GoOnline, true);
    ShowItem(TDialupMenuItem::GoOffline, false);
    m_dialling = false;
    SetConnected(false);
    // Ends the timeouts and redials of the schedule that dialled; the next connection starts with
    // clean flags.
    m_autoDialled = false;
    m_disconnectRequested = false;
    m_dialledByServer = false;
    m_connectedEntry.clear();
    ShowItem(TDialupMenuItem::CancelAutomaticDisconnection, false);
    // Has to follow the clearing of m_reason above, because it stores the reason of the next
    // scheduled dial-up there.
    ScheduleNextDialup();
    ConsoleLink().RefreshStatusBar();
    if (storage::TConfig* config = ServerConfig()) {
        config->RunAutoScripts(storage::kAutoScriptDisconnected, nullptr);
    }
    Publish();
}

void TOnlineCycle::ScheduleNextDialup() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const TDateTime now = storage::Now();
    // Waiting mail is passed on because it can influence which schedule comes next.
    const bool mailWaiting = CountOutgoing(false) > 0;
    const std::shared_ptr<storage::TSchedule> next =
        config->GetNextSchedule(mailWaiting, m_lastOnline, now);
    if (next) {
        // The event time is worked out on a copy, and the state lock is taken after that, so it is
        // held just for three assignments. Time, schedule and reason change together, and a reader
        // does not see one without the others.
        storage::TSchedule copy(*next);
        const TDateTime when = copy.NextEventTime(now, m_lastOnline);
        std::lock_guard guard(m_stateLock);
        m_pending = copy;
        m_nextDialup = when;
        m_reason = "Scheduled Dialup";
    } else {
        std::lock_guard guard(m_stateLock);
        // Only the time is reset when no schedule applies; m_pending keeps its last value, which
        // is not dialled while the time stands for "none".
        m_nextDialup = storage::kNoScheduleTime;
    }
    ConsoleLink().RefreshStatusBar();
    ConsoleLink().RefreshDialupMenu();
}

void TOnlineCycle::StartScheduledDialup() {
    {
        std::lock_guard guard(m_stateLock);
        // Taken over first, because ScheduleNextDialup below replaces both m_pending and m_reason
        // with those of the following dial-up.
        m_current = m_pending;
        m_reportReason = m_reason;
    }
    ScheduleNextDialup();
    // Everything is set before StartDialup. A virtual connection is complete when that call
    // returns, with HandleConnected having cleared the deadline; setting it afterwards would bring
    // back a redial nobody needs. A dial at 12:00 is looked at again after 12:02.
    m_redialDeadline = storage::Now() + kRedialWait;
    --m_redialsLeft;
    // StartDialup reads this flag to choose between the schedule's entry and the one in the
    // settings.
    m_autoDialled = true;
    ShowItem(TDialupMenuItem::CancelAutomaticDisconnection, true);
    SetNetworkActivityTime(storage::Now());
    StartDialup();
}

void TOnlineCycle::StartDialup() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const auto settings = config->Settings();
    // The virtual mode has no dial-up entry, account or countdown, so it goes online directly.
    if (settings->m_NetworkOption == kNetworkVirtual) {
        SetNetworkActivityTime(storage::Now());
        GoOnlineClick();
        return;
    }
    ShowItem(TDialupMenuItem::HangupAllConnections, true);
    // A scheduled dial uses the entry of its own schedule, one made by hand the entry from the
    // settings.
    const std::string entry =
        m_autoDialled.load() ? m_current.GetRASDialup(config) : settings->m_RASEntry;
    const std::string account = config->GetRASAccount(entry);
    const std::string password = config->GetRASPassword(entry);
    // All three are required; one empty value is enough to show the message in place of dialling.
    if (!entry.empty() && !account.empty() && !password.empty()) {
        m_ras.m_EntryName = entry;
        m_ras.m_UserName = account;
        m_ras.m_Password = password;
        m_ras.SetRedialAttempts(0);
        SetNetworkActivityTime(storage::Now());
        // Set before the countdown, so that passes running meanwhile see a dial in progress and do
        // not start a second one.
        m_dialling = true;
        ConsoleLink().ShowActivity(0, "Connecting to " + entry + "...");
        // With the query setting on, a scheduled dial is first offered to the countdown. When that
        // reports true, the dial is left to it and is not started here. Dials made by hand skip
        // the question.
        if (!(m_autoDialled.load() && settings->m_RASQueryConnection &&
              m_jobs->ShowDialupCountdown())) {
            GoOnlineClick();
        }
    } else {
        ConsoleLink().ShowTimeoutMessage(
            "The dial-up settings are incomplete.  You must specify the dial-up entry, "
            "username/account and password",
            "Error During Dialup", 0, "&OK", {}, {});
        m_autoDialled = false;
    }
    Publish();
}

void TOnlineCycle::DisconnectDialup() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const auto settings = config->Settings();
    if (settings->m_NetworkOption == kNetworkVirtual) {
        GoOfflineClick();
        return;
    }
    // Raised before the countdown or hang-up, so the timeouts in the next passes do not ask a
    // second time. HandleConnected and HandleDisconnected lower it again.
    m_disconnectRequested = true;
    if (m_autoDialled.load()) {
        if (!(settings->m_RASQueryConnection && m_jobs->ShowDisconnectCountdown())) {
            GoOfflineClick();
        }
    } else {
        GoOfflineClick();
    }
}

void TOnlineCycle::GoOnlineClick() {
    if (NetworkOption() == kNetworkVirtual) {
        // No component event will follow in virtual mode, so the transition is run here directly.
        SetConnected(true);
        HandleConnected();
        return;
    }
    m_dialledByServer = true;
    const std::string text = "Connecting to " + m_ras.m_EntryName;
    MiniStatus(text);
    LogDialup(text);
    m_dialling = true;
    // Zero means that the dial has started and that its outcome will arrive later through the
    // events set up in the constructor.
    const int result = m_ras.Connect();
    if (result != 0) {
        // No event follows a dial that did not start: its error is handled here.
        RASError(result);
    }
    Publish();
}

void TOnlineCycle::GoOfflineClick() {
    if (NetworkOption() == kNetworkVirtual) {
        SetConnected(false);
        HandleDisconnected();
        return;
    }
    std::string entry = m_ras.m_EntryName;
    if (m_ras.Handle() == 0 && !m_connectedEntry.empty()) {
        // A connection made outside the server: the component holds no handle of it, so its
        // own connection is hung up, else it would be detected again at the next pass.
        entry = m_connectedEntry;
        std::vector<platform::TRasConn> connections;
        if (m_ras.Backend()->RasEnumConnections(connections) == 0) {
            for (const platform::TRasConn& connection : connections) {
                // Matched by entry name, so other connections on the machine stay up.
                if (connection.entryName == entry) {
                    m_ras.Backend()->RasHangUp(connection.handle);
                }
            }
        }
    }
    LogDialup("Disconnecting from " + entry);
    // Outside the virtual mode the state is not changed here. HandleDisconnected runs when the
    // component reports the disconnection, or when CheckRASConnections no longer finds the
    // connection.
    m_ras.HangUp();
}

// Compares what the dial-up system lists with what the server believes, and runs the matching
// transition when they differ. This is how connections made or dropped outside the server are
// noticed.
void TOnlineCycle::CheckRASConnections() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const auto settings = config->Settings();
    if (settings->m_NetworkOption != kNetworkDialup) {
        return;
    }
    m_ras.GetConnections();
    TConnectionList& connections = m_ras.Connections();
    const auto known = [&](const std::string& entry) {
        // The entry the component dialled counts as known even when the list does not hold it.
        return std::find(settings->m_RASEntries.begin(), settings->m_RASEntries.end(), entry) !=
                   settings->m_RASEntries.end() ||
               (m_ras.Handle() != 0 && entry == m_ras.m_EntryName);
    };
    std::string connected;
    for (int i = 0; i < connections.Count(); ++i) {
        const std::string entry = connections.GetEntryName(i);
        // Connections still being set up and entries unknown to the settings are passed over. If
        // several qualify, the last in the list gives the name.
        if (known(entry) && connections.GetStatus(i) == platform::RASCS_Connected) {
            connected = entry;
        }
    }
    ShowItem(TDialupMenuItem::HangupAllConnections, connections.Count() > 0);
    const bool online = IsOnline();
    // A transition runs just on a difference, so HandleConnected and its scripts are not repeated
    // at each pass of a lasting connection.
    if (online && connected.empty()) {
        if (IsConnected()) {
            SetConnected(false);
            HandleDisconnected();
        }
    } else if (!online && !connected.empty()) {
        // Set before HandleConnected, which publishes the connection's name.
        m_connectedEntry = connected;
        HandleConnected();
    }
    // Also fills in the name when the server dialled itself and the connect event came first,
    // since RASConnect does not set it.
    if (!connected.empty()) {
        m_connectedEntry = connected;
    }
}

// ---- the dial-up component's events -----------------------------------------------------------

void TOnlineCycle::RASConnect() {
    LogDialup(m_ras.GetStatusText());
    if (IsConnected()) {
        // Found up by CheckRASConnections before its event arrived.
        m_dialling = false;
        return;
    }
    HandleConnected();
}

void TOnlineCycle::RASDisconnect() {
    HandleDisconnected();
}

void TOnlineCycle::RASStateChange() {
    LogDialup(m_ras.GetStatusText());
}

void TOnlineCycle::RASError(int code) {
    if (code == 0) {
        return;
    }
    storage::TConfig* config = ServerConfig();
    // After a failed dial by hand, the settings' own entry moves on, so the next try uses the next
    // one. The test needs m_dialling as it was during the dial and so stands before the reset
    // below.
    if (config != nullptr && m_dialling.load() && !m_autoDialled.load() &&
        config->Settings()->m_RASAutoCorrect) {
        config->ChangeSettings([config](storage::TServerSettings& settings) {
            settings.m_RASEntry = config->GetNextRASEntry(settings.m_RASEntry);
        });
    }
    m_dialling = false;
    std::string text;
    // The error text may be missing for a code the system does not know; the user then still gets
    // a message.
    if (m_ras.Backend()->RasGetErrorString(code, text) != 0 || text.empty()) {
        text = "Unknown error";
    }
    ConsoleLink().ShowActivity(0, text);
    LogEvent(lcAlerts | lcDialupService, 0, "RAS Reported error: " + text);
    MiniStatus("Dial-up service said \"" + text + "\"");
    if (m_autoDialled.load() && config != nullptr) {
        config->AdvanceRASEntry();
    }
    ConsoleLink().ShowTimeoutMessage(text, "Error During Dialup", 0, "&OK", {}, {});
    // The failed dial's handle goes; it was never connected, so no disconnection is reported.
    m_ras.Disconnect();
    Publish();
}

// ---- tray and console commands ----------------------------------------------------------------

void TOnlineCycle::MGoOnlineClick() {
    {
        std::lock_guard guard(m_stateLock);
        // A dial by hand does not pass through StartScheduledDialup, so the report reason is set
        // here. Left empty, the connection would be reported as detected.
        m_reason = "Initiated by Console";
        m_reportReason = m_reason;
    }
    // Brings the state up to date first, so that a connection already up is taken over and not
    // dialled again.
    CheckRASConnections();
    if (IsOnline()) {
        return;
    }
    MiniStatus("Starting dial-up service...");
    StartDialup();
}

void TOnlineCycle::MGoOfflineClick() {
    CheckRASConnections();
    if (!IsOnline()) {
        return;
    }
    // The question appears just when clients are active. Result 1 leaves the connection up; any
    // other result goes on to disconnect.
    if (ActiveSessionCount() > 0 &&
        ConsoleLink().ShowTimeoutMessage(
            "There are clients active -- are you sure you wish to disconnect?", "Disconnect", 15,
            "&Yes", "&No", {}) == 1) {
        return;
    }
    DisconnectDialup();
}

void TOnlineCycle::MHangupAllConnectionsClick() {
    if (NetworkOption() == kNetworkVirtual) {
        SetConnected(false);
        Publish();
        return;
    }
    // Room for 33 connection records, as the dial-up system lists them.
    std::vector<platform::TRasConn> connections;
    m_ras.Backend()->RasEnumConnections(connections);
    if (connections.size() > 33) {
        connections.resize(33);
    }
    for (const platform::TRasConn& connection : connections) {
        // Each listed connection is hung up, including those the server did not make. The state
        // follows when the disconnect event or the next connection check arrives.
        m_ras.Backend()->RasHangUp(connection.handle);
    }
}

void TOnlineCycle::MCancelAutomaticDisconnectionClick() {
    // Turns off both timeouts, which look at this flag, while the connection itself stays up. Mail
    // and news collection are then no longer limited by the current schedule either.
    m_autoDialled = false;
    ShowItem(TDialupMenuItem::CancelAutomaticDisconnection, false);
    MiniStatus("Automatic disconnection will not take place");
    Publish();
}

void TOnlineCycle::CancelCountdownDialup() {
    m_autoDialled = false;
    // StartDialup raised this before the countdown began. Left set, it would keep CycleControlSync
    // from making any later scheduled dial.
    m_dialling = false;
    Publish();
}

void TOnlineCycle::ScheduleConnectionNow() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const std::shared_ptr<storage::TSchedule> automatic = config->WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_AutoSchedule; });
    // The dial is made by the next pass and not here. The schedule is passed as a copy, so the
    // configuration's own stays untouched.
    ImmediateSchedule(automatic ? storage::TSchedule(*automatic) : storage::TSchedule("Automatic"),
                      "Initiated by Console");
}

void TOnlineCycle::FingerAllAutomaticAccountsClick() {
    FingerAutomaticAccounts();
}

// ---- periodic jobs ----------------------------------------------------------------------------

void TOnlineCycle::CollectPOP3Mail(bool force) {
    storage::TConfig* config = ServerConfig();
    // The exchange tests and claims the flag in one step: a call that arrives while another is
    // still collecting returns at once.
    if (config == nullptr || m_collectingPOP3.exchange(true)) {
        return;
    }
    try {
        // Force overrides the general switch, the schedule and the frequency. It does not override
        // an inactive or busy account, nor the need to be online for one that is not local.
        const bool enabled = config->Settings()->m_POP3Enable || force;
        const bool online = IsOnline();
        const bool scheduleAllows =
            !m_autoDialled.load() || m_current.Fields().m_EnablePOP3 || force;
        const TDateTime now = storage::Now();
        const auto accounts = config->WithObjects(
            [](const storage::TConfigObjects& objects) { return Copy(objects.m_POP3Accounts); });
        for (const auto& account : accounts) {
            bool active = false;
            bool local = false;
            int frequency = 0;
            TDateTime lastAttempt = 0;
            {
                // The lock is held just long enough to copy the fields, and the receiver is
                // started without it.
                std::lock_guard guard(config->Lock());
                active = account->m_Active;
                local = account->m_Local;
                frequency = account->m_Frequency;
                lastAttempt = account->m_LastAttempt;
            }
            if (!active || account->m_Busy.Get() || !enabled) {
                continue;
            }
            if (!(local || (online && scheduleAllows))) {
                continue;
            }
            // With a frequency of 10 and a last attempt at 12:00, the account is due just after
            // 12:10. A frequency of zero means that it is collected by force alone.
            if ((frequency > 0 && now - lastAttempt > frequency * kMinute) || force) {
                m_jobs->StartPOP3Receiver(account);
            }
        }
    } catch (...) {
        // Without this reset, one exception would block every later collection. The exception then
        // goes on to the caller, which logs it.
        m_collectingPOP3 = false;
        throw;
    }
    m_collectingPOP3 = false;
}

void TOnlineCycle::CollectNews(bool force) {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const bool online = IsOnline();
    const bool scheduleAllows = !m_autoDialled.load() || m_current.Fields().m_EnableNews || force;
    const TDateTime now = storage::Now();
    const auto hosts = config->WithObjects(
        [](const storage::TConfigObjects& objects) { return Copy(objects.m_NewsHosts); });
    for (const auto& host : hosts) {
        bool active = false;
        bool lan = false;
        int frequency = 0;
        TDateTime lastAttempt = 0;
        {
            std::lock_guard guard(config->Lock());
            active = host->m_Active;
            lan = host->m_LAN;
            frequency = host->m_Frequency;
            lastAttempt = host->m_LastAttempt;
        }
        if (!active || host->m_Collecting.Get()) {
            continue;
        }
        const bool due = (frequency > 0 && now - lastAttempt > frequency * kMinute) || force;
        // A LAN host needs no connection, but the schedule's m_EnableNews still applies to it
        // during a scheduled connection, unlike a local mail account, which skips that test.
        if (due && (lan || online) && scheduleAllows) {
            m_jobs->StartNewsHost(host);
        }
    }
}

void TOnlineCycle::ExpireNews(bool force) {
    storage::TConfig* config = ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (config == nullptr || database == nullptr) {
        return;
    }
    const TDateTime now = storage::Now();
    // Runs once a day at most unless forced. Force skips this test alone; the check of each
    // group's own last expiry below still applies.
    if (!force && now - m_lastNewsExpiry.load() <= kNewsExpiryInterval) {
        return;
    }
    // Stands before the time is stamped, so an expiry put off because of active readers is tried
    // again at the next pass and not a day later.
    if (m_jobs->ActiveNewsreaderCount() > 0) {
        return;
    }
    m_lastNewsExpiry = now;
    const auto [groups, defaults] = config->WithObjects([](const storage::TConfigObjects& objects) {
        return std::make_pair(Copy(objects.m_Newsgroups), objects.m_NewsgroupDefault);
    });
    for (const auto& group : groups) {
        try {
            std::string name;
            int days = 0;
            {
                std::lock_guard guard(config->Lock());
                // Groups keep their own time of expiry, so one that was finished within the last
                // day is not searched again when the run is repeated.
                if (now - group->m_LastNewsExpiry <= kNewsExpiryInterval) {
                    continue;
                }
                name = group->m_Name;
                // The default storage time applies when the group has no settings of its own; if
                // no defaults exist, the group's value is used in any case.
                days = group->HasOwnSettings() || !defaults ? group->m_StorageTime
                                                            : defaults->m_StorageTime;
            }
            PostActivity(kNewsExpiryIcon, "News Expiry: " + name);
            // A group whose store does not exist yet is left for the next day.
            if (database->GetVolumeSize("news\\groups\\" + name) <= 0) {
                continue;
            }
            int removed = 0;
            {
                storage::TAFSStoreGuard store =
                    database->HoldVolumeDirectory("news\\groups\\" + name + "\\");
                // An empty guard means that the directory could not be held. The group is not
                // stamped and comes up again at a later run.
                if (!store) {
                    continue;
                }
                // Days can be subtracted directly from a TDateTime: with 30 days the limit is
                // exactly 30.0 before now. The guard ends with this block, so the store is free
                // again before the logging.
                removed = store->ExpireEntries(now - days);
            }
            if (removed > 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "News: Clearing oldest %d articles (%d days) from ", removed, days);
                LogEvent(lcSystemInformation, 0, text + name);
            }
            {
                std::lock_guard guard(config->Lock());
                // Stamped after the expiry has gone through, also when nothing was old enough to
                // remove.
                group->m_LastNewsExpiry = now;
            }
            config->MarkChanged();
        } catch (...) {
            // Expiry errors are passed over: the group is tried again at the next run.
        }
    }
    // Takes the expiry icon and text off the console again after the last group.
    PostActivity(0, {});
}

void TOnlineCycle::ClearPOP3AutoDeletions() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const TDateTime now = storage::Now();
    if (now - m_lastPOP3AutoDeletion.load() <= kPOP3AutoDeletionInterval) {
        return;
    }
    // Stamped before the work, so a failing run waits an hour for its next try and does not fill
    // the log at each pass.
    m_lastPOP3AutoDeletion = now;
    try {
        const auto accounts = config->WithObjects(
            [](const storage::TConfigObjects& objects) { return Copy(objects.m_POP3Accounts); });
        for (const auto& account : accounts) {
            storage::TConfigPOP3 copy;
            {
                std::lock_guard guard(config->Lock());
                // The whole account is copied under the lock, so the job can take its time without
                // blocking the configuration.
                copy = *account;
            }
            if (copy.m_AutoDelete && copy.m_AutoDeleteDays > 0) {
                m_jobs->MarkPOP3AutoDeletions(copy, now);
            }
        }
    } catch (...) {
        LogCurrentException("Clearing POP3 Auto-deletions");
    }
}

void TOnlineCycle::CycleAutomaticMail() {
    const TDateTime now = storage::Now();
    // Five minutes at least lie between two runs, however often the cycle is woken in between.
    if (now - m_lastAutomaticMail.load() < kAutomaticMailInterval) {
        return;
    }
    // Stamped first, so a job that throws is repeated after five minutes and not at each pass.
    m_lastAutomaticMail = now;
    try {
        m_jobs->CycleAutomaticMail();
    } catch (...) {
        LogCurrentException("CycleAutomaticMail");
    }
}

// ---- the cycle thread -------------------------------------------------------------------------

TCycleControl::TCycleControl(TOnlineCycle& cycle) : m_cycle(cycle) {
    // Started in the constructor's body, when all members are initialised. The cycle is held by
    // reference and has to outlive this object.
    m_thread = std::thread([this] { Execute(); });
}

TCycleControl::~TCycleControl() {
    Stop();
}

void TCycleControl::Execute() {
    while (!m_terminated.load()) {
        // Returns when someone wakes the cycle or when the interval has run out, so passes go on
        // without any request.
        m_cycle.CycleEvent().Wait(kCycleInterval);
        if (m_terminated.load()) {
            break;
        }
        // Reset before the pass: a wake that comes during the pass asks for another one.
        m_cycle.CycleEvent().Reset();
        // Held to the end of the loop's body and so covers both halves of the pass. Whoever gets
        // the lock knows that no pass is running.
        std::unique_lock lock(CycleLock(), std::defer_lock);
        // Polled, so that a stop ends the wait while shut-down holds the lock for good.
        while (!m_terminated.load() && !lock.try_lock()) {
            std::this_thread::sleep_for(20ms);
        }
        // The polling loop ends without the lock just when a stop was requested.
        if (!lock.owns_lock()) {
            break;
        }
        try {
            // Runs the first half on the main thread and waits for it, so the second half below
            // starts with its results in place.
            platform::Synchronize([this] { m_cycle.CycleControlSync(); });
        } catch (...) {
            LogCurrentException("Cycle Control (Sync)");
        }
        m_cycle.CycleControlAsync();
        ++m_passes;
    }
    // The last act of the thread: from here on it needs nothing more from the main thread, and
    // Stop may join it.
    m_ended = true;
}

void TCycleControl::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop.
    if (!m_thread.joinable()) {
        return;
    }
    // Set before the wake. The other way round, the thread could wake, find no stop and sleep
    // through another interval.
    m_terminated = true;
    m_cycle.WakeCycle();
    // The thread may wait for the main thread in its synchronised pass.
    while (!m_ended.load()) {
        // Joining straight away would deadlock when the thread waits for its synchronised half, so
        // the waiting calls are carried out here until it has ended.
        platform::RunWaitingMainThreadCalls();
        std::this_thread::sleep_for(2ms);
    }
    m_thread.join();
}

std::mutex& CycleLock() {
    // Created on first use, which the language makes safe between threads, so no order of start-up
    // between files matters.
    static std::mutex lock;
    return lock;
}

// Waits for the running pass to end and then keeps the lock, so no further pass can begin. The
// cycle thread stays in its polling loop until it is told to stop.
void TakeCycleLockForGood() {
    if (g_lockTakenForGood) {
        return;
    }
    while (!CycleLock().try_lock()) {
        // The pass that holds the lock may itself be waiting for the main thread; without this
        // call both sides would wait for each other.
        platform::RunWaitingMainThreadCalls();
        std::this_thread::sleep_for(2ms);
    }
    g_lockTakenForGood = true;
}

bool CycleLockTakenForGood() {
    return g_lockTakenForGood;
}

void ReleaseCycleLockForTest() {
    if (g_lockTakenForGood) {
        g_lockTakenForGood = false;
        // A std::mutex has to be unlocked by the thread that locked it, so this belongs on the
        // thread that called TakeCycleLockForGood.
        CycleLock().unlock();
    }
}

// May be null before a cycle is set and after it is destroyed, so callers have to check.
TOnlineCycle* OnlineCycle() {
    return g_cycle.load();
}

void SetOnlineCycle(TOnlineCycle* cycle) {
    g_cycle.store(cycle);
}

} // namespace vorlix::runtime
