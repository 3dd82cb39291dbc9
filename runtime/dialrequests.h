// dialrequests.h - the dial-up requests that the services make of the dial-up cycle: "dial now
// by this schedule" (a proxy or tunnel client wants the Internet while the server is offline),
// whether an automatic dial-up is in progress, and the main form's "Go Online" and "Go Offline"
// commands, which the web administrator's status page offers too.
//
// The cycle installs its own answers (SetDialRequests). Until it does, a small default serves
// them on the process's dial-up back-end (platform/dialup.h): a request dials the schedule's
// entry (the configuration's RASEntry when the schedule names none) unless the server is online
// or a dial is already under way; the connected flag (runtime/online.h) is set when the line
// comes up; "Go Offline" hangs up what the default dialled and clears the flag. Reasons and
// outcomes are logged with the class Dial-up Service; passwords never are.
//
// ImmediateSchedule, GoOnline and GoOffline run on the main thread (callers on other threads
// go through platform::Synchronize); AutoDialupInProgress may be asked from any thread. An
// installed object must outlive its installation (install null before freeing it). This unit
// does not include Qt.
#pragma once

#include "platform/dialup.h"
#include "storage/configschedule.h"
#include "storage/datetime.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TSchedule;
} // namespace vorlix::storage

namespace vorlix::runtime {

class TDialRequests {
public:
    virtual ~TDialRequests() = default;
    // Unless an automatic dial-up is in progress or the server is online: makes the schedule
    // the next dial-up, due at once. The reason is logged.
    virtual void ImmediateSchedule(const storage::TSchedule& schedule,
                                   const std::string& reason) = 0;
    // An automatic dial-up is being made, or the connection it made is up.
    virtual bool AutoDialupInProgress() = 0;
    // The "Go Online" command: dial the default entry now.
    virtual void GoOnline() = 0;
    // The "Go Offline" command: hang up and count as offline.
    virtual void GoOffline() = 0;
};

// The default answers over a dial-up back-end (see above).
class TLineDialRequests final : public TDialRequests {
public:
    explicit TLineDialRequests(std::shared_ptr<platform::TDialupBackend> backend);
    // Cancels a dial still in progress; a connection that is up stays up.
    ~TLineDialRequests() override;
    TLineDialRequests(const TLineDialRequests&) = delete;
    TLineDialRequests& operator=(const TLineDialRequests&) = delete;

    void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason) override;
    bool AutoDialupInProgress() override;
    void GoOnline() override;
    void GoOffline() override;

private:
    enum class TLine { Idle, Dialling, Connected };
    // Starts a dial of the entry (the configuration's RASEntry when empty) unless one is under
    // way; automatic marks it as the cycle's.
    void Dial(std::string entry, bool automatic);
    void Progress(platform::HRASCONN handle, std::uint32_t state, int error);
    // Publishes what the line knows (SetDialupState): connected since, the entry, a dial under
    // way; no schedule.
    void PublishLine();

    std::shared_ptr<platform::TDialupBackend> m_backend;
    std::mutex m_mutex; // never held across a call into the back-end
    TLine m_line = TLine::Idle;
    bool m_automatic = false;
    platform::HRASCONN m_handle = 0;
    std::string m_entry;
    storage::TDateTime m_connectedAt = 0;
};

// "No reconnect attempt pending", as a date-time.
inline constexpr storage::TDateTime kNoReconnectTime = 100000000000.0;

// The dial-up state that status pages and windows read: one consistent copy, published by the
// online cycle (SetDialupState), or, while no cycle is installed, by the default over the line
// (what it knows: connected since, the entry, a dial under way; no schedule). Until one
// publishes, nothing is connected, being dialled or planned.
struct TDialupState {
    storage::TDateTime connectedAt = 0; // when the current connection was made (local)
    std::string connection;             // the connection's description (its entry)
    bool dialling = false;              // a dial-up is in progress ...
    std::string diallingEntry;          // ... of this entry
    bool bySchedule = false;            // the connection was dialled by a schedule
    std::string schedule;               // the current schedule's caption (ScheduleCaption)
    std::string reason;                 // why the current schedule dialled
    storage::TDateTime nextReconnect = kNoReconnectTime;
    storage::TDateTime nextScheduledDialup = storage::kNoScheduleTime;
    std::string nextSchedule; // the caption of the schedule due next
};

// How pages name a schedule: the description of the timed one ("Timed"), the name of any other
// (the service schedules, "Default").
std::string ScheduleCaption(const storage::TSchedule& schedule);

// A copy of the published state. Any thread.
TDialupState DialupState();
// Publishes a new state whole. Any thread.
void SetDialupState(const TDialupState& state);

// Installs the cycle's answers (null restores the default).
void SetDialRequests(TDialRequests* requests);

// The installed object's calls (the default's while none is installed).
void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason);
bool AutoDialupInProgress();
void GoOnline();
void GoOffline();

} // namespace vorlix::runtime
