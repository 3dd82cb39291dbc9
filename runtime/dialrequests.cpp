// dialrequests.cpp - the dial-up requests and their default over the dial-up back-end.
#include "runtime/dialrequests.h"

#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configschedule.h"

#include <atomic>
#include <utility>

namespace vorlix::runtime {
namespace {

// Routes the free functions to an installed object or, failing that, to a default that drives one
// line through Idle, Dialling and Connected. A dial claims the line under the object's mutex,
// calls the back-end unlocked, and its reports arrive in Progress, which moves the line to
// Connected or back to Idle. Each change of the line is then published as a TDialupState, kept
// here under a mutex of its own, so readers need not know which object is installed.
std::atomic<TDialRequests*> g_installed{nullptr};

std::mutex g_stateMutex;
TDialupState g_state;

// The default lives to the process end: a back-end thread may still report to it late.
TDialRequests& DefaultRequests() {
    static TLineDialRequests* requests = new TLineDialRequests(platform::Dialup());
    return *requests;
}

TDialRequests& Requests() {
    // Read once, so the null test and the use see the same pointer even if another thread installs
    // or removes an object in between.
    TDialRequests* installed = g_installed.load();
    return installed != nullptr ? *installed : DefaultRequests();
}

void LogDialup(const std::string& text) {
    LogEvent(lcDialupService, 0, text);
}

} // namespace

TLineDialRequests::TLineDialRequests(std::shared_ptr<platform::TDialupBackend> backend)
    : m_backend(std::move(backend)) {}

TLineDialRequests::~TLineDialRequests() {
    platform::HRASCONN dialling = 0;
    {
        std::lock_guard guard(m_mutex);
        // A connected line leaves the handle at 0 and so stays up. The hang-up waits until the
        // mutex is released, since Progress takes it too.
        if (m_line == TLine::Dialling) {
            dialling = m_handle;
        }
    }
    // No report follows the hang-up's return, so nothing reaches this object afterwards.
    if (dialling != 0) {
        m_backend->RasHangUp(dialling);
    }
}

void TLineDialRequests::ImmediateSchedule(const storage::TSchedule& schedule,
                                          const std::string& reason) {
    // A manual dial under way passes this test: its reason is logged, then Dial drops the request
    // because the line is not Idle.
    if (AutoDialupInProgress() || IsOnline()) {
        return;
    }
    LogDialup(reason);
    Dial(schedule.Fields().m_RASDialup, true);
}

bool TLineDialRequests::AutoDialupInProgress() {
    std::lock_guard guard(m_mutex);
    return m_automatic && m_line != TLine::Idle;
}

void TLineDialRequests::GoOnline() {
    if (IsOnline()) {
        return;
    }
    Dial({}, false);
}

void TLineDialRequests::GoOffline() {
    platform::HRASCONN handle = 0;
    std::string entry;
    {
        std::lock_guard guard(m_mutex);
        // Zeroing the handle and going Idle before the hang-up makes Progress ignore late reports,
        // and a second call finds nothing to hang up.
        handle = std::exchange(m_handle, 0);
        entry = m_entry;
        m_line = TLine::Idle;
        m_automatic = false;
    }
    if (handle != 0) {
        m_backend->RasHangUp(handle);
        LogDialup("Disconnected from " + entry);
    }
    // Runs even without a handle, so the server counts as offline whoever made the connection.
    SetConnected(false);
    PublishLine();
}

void TLineDialRequests::PublishLine() {
    TDialupState state;
    {
        std::lock_guard guard(m_mutex);
        if (m_line == TLine::Connected) {
            state.connectedAt = m_connectedAt;
            state.connection = m_entry;
        }
        state.dialling = m_line == TLine::Dialling;
        state.diallingEntry = state.dialling ? m_entry : "";
        // An automatic dial counts as scheduled only once connected; until then it shows just as
        // dialling.
        state.bySchedule = m_automatic && m_line == TLine::Connected;
    }
    SetDialupState(state);
}

void TLineDialRequests::Dial(std::string entry, bool automatic) {
    storage::TConfig* config = ServerConfig();
    if (entry.empty() && config != nullptr) {
        entry = config->Settings()->m_RASEntry;
    }
    if (entry.empty()) {
        LogDialup("No dial-up entry to dial");
        return;
    }
    {
        std::lock_guard guard(m_mutex);
        if (m_line != TLine::Idle) {
            return;
        }
        // Claimed in the same lock as the Idle test, so of two simultaneous callers only one
        // dials. Handle 0 means "not known yet".
        m_line = TLine::Dialling;
        m_automatic = automatic;
        m_handle = 0;
        m_entry = entry;
    }
    platform::TRasDialParams params;
    params.entryName = entry;
    if (config != nullptr) {
        params.userName = config->GetRASAccount(entry);
        params.password = config->GetRASPassword(entry);
    }
    LogDialup("Dialling " + entry);
    PublishLine();
    platform::HRASCONN handle = 0;
    const int result = m_backend->RasDial(
        {}, params,
        [this](platform::HRASCONN h, std::uint32_t state, int error) { Progress(h, state, error); },
        handle);
    {
        std::lock_guard guard(m_mutex);
        if (result != 0) {
            m_line = TLine::Idle;
            m_automatic = false;
            LogDialup("Dial-up of " + entry + " failed: " + std::to_string(result) + " " +
                      platform::RasErrorText(result));
        } else if (m_line == TLine::Dialling && m_handle == 0) {
            // Stored only if no report has supplied the handle and the line is still dialling;
            // otherwise a finished or cancelled dial would get a stale handle.
            m_handle = handle;
        }
    }
    if (result != 0) {
        PublishLine();
    }
}

void TLineDialRequests::Progress(platform::HRASCONN handle, std::uint32_t state, int error) {
    std::string entry;
    {
        std::lock_guard guard(m_mutex);
        // With 0 stored, the first report's handle is adopted; with 5 stored, a report for 7 is
        // dropped.
        if (m_line != TLine::Dialling || (m_handle != 0 && m_handle != handle)) {
            return; // hung up meanwhile
        }
        m_handle = handle;
        entry = m_entry;
        // Intermediate states only record the handle; an error ends the dial whatever the state.
        if (error == 0 && state != platform::RASCS_Connected) {
            return;
        }
        if (error == 0) {
            m_line = TLine::Connected;
            m_connectedAt = storage::Now();
        } else {
            m_line = TLine::Idle;
            m_automatic = false;
            m_handle = 0;
        }
    }
    if (error == 0) {
        SetConnected(true);
        PublishLine();
        LogDialup("Connected to " + entry);
        return;
    }
    PublishLine();
    // The failed dial's handle still needs releasing; the parameter is used because the member is
    // already 0.
    m_backend->RasHangUp(handle);
    LogDialup("Dial-up of " + entry + " failed: " + std::to_string(error) + " " +
              platform::RasErrorText(error));
}

void SetDialRequests(TDialRequests* requests) {
    g_installed.store(requests);
}

void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason) {
    Requests().ImmediateSchedule(schedule, reason);
}

bool AutoDialupInProgress() {
    return Requests().AutoDialupInProgress();
}

void GoOnline() {
    Requests().GoOnline();
}

void GoOffline() {
    Requests().GoOffline();
}

std::string ScheduleCaption(const storage::TSchedule& schedule) {
    const std::string name = schedule.Fields().m_Name;
    // A schedule named "Default" yields "Default"; only "Timed" is described from its settings.
    return name == "Timed" ? schedule.GetDescription(ServerConfig()) : name;
}

TDialupState DialupState() {
    std::lock_guard guard(g_stateMutex);
    // The copy is made before the guard unlocks, so no half-written state is returned.
    return g_state;
}

void SetDialupState(const TDialupState& state) {
    std::lock_guard guard(g_stateMutex);
    g_state = state;
}

} // namespace vorlix::runtime
