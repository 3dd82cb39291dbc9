// autoscript.h - automatic scripts (TAutoScript): a named script or plug-in that runs when a
// message passes a stage of mail or news handling, on a calendar schedule, or when the
// dial-up connection comes up or goes down; their stream record and INI form, the trigger test
// (TConfig::RunAutoScripts offers every event to every script in order) and the threads that
// run scripts on their own (TAutoScriptThread).
//
// Storage does not know the scripting language: the program installs the runner
// (SetAutoScriptRunner) that runs a script file as a trusted run; while none is installed a
// script that should run is noted in the log once and skipped.
//
// Threads. Any thread may offer events. Active and LastExec are atomic; the other fields are
// changed only by replacing the configuration's list as a whole, which the walk of
// TConfig::RunAutoScripts holds by shared ownership. Script threads are counted, and
// WaitForAutoScriptThreads waits for them at shut-down. A script thread that fails is logged
// with LogException; a message handed to it is not lost but kept in
// "mail\pending\lost+found\" under a new name, which the log line names.
#pragma once

#include "storage/configini.h"
#include "storage/configrecord.h"
#include "storage/configschedule.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

class TMailMessage;

// The events offered to the automatic scripts besides the message stages 0 to 6 (ExecWhen):
// the online cycle's periodic call, the dial-up connection up and down, and 260, which nothing
// raises.
inline constexpr int kAutoScriptCycle = -1;
inline constexpr int kAutoScriptConnected = 258;
inline constexpr int kAutoScriptDisconnected = 259;
inline constexpr int kAutoScriptEvent260 = 260;

// Where a script thread's message goes when the script fails.
inline constexpr const char* kAutoScriptLostFolder = "mail\\pending\\lost+found\\";

// A stored field that several threads read and write: an atomic that copies with its record.
template <class T> class TSharedValue {
public:
    TSharedValue(T value = T{}) : m_value(value) {} // NOLINT(google-explicit-constructor)
    TSharedValue(const TSharedValue& other) : m_value(other.Get()) {}
    TSharedValue& operator=(const TSharedValue& other) {
        m_value.store(other.Get());
        return *this;
    }
    TSharedValue& operator=(T value) {
        m_value.store(value);
        return *this;
    }
    operator T() const { return Get(); } // NOLINT(google-explicit-constructor)
    T Get() const { return m_value.load(); }
    // Sets the value when it still is `expected`; else `expected` becomes the current value.
    bool CompareExchange(T& expected, T value) {
        return m_value.compare_exchange_strong(expected, value);
    }

private:
    std::atomic<T> m_value;
};

class TAutoScript : public std::enable_shared_from_this<TAutoScript> {
public:
    // Trigger kinds.
    static constexpr std::int32_t kOnMessage = 0;
    static constexpr std::int32_t kOnSchedule = 1;
    static constexpr std::int32_t kOnConnect = 2;
    static constexpr std::int32_t kOnDisconnect = 3;
    static constexpr std::int32_t kOnEvent260 = 4;

    // NextScheduleTime without schedules: far in the future.
    static constexpr TDateTime kNoScheduleTime = 1e11;

    // Creation values: active, "New Event", LastExec now.
    TAutoScript();

    static TAutoScript CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TAutoScript>& StreamItems();

    // The INI form: "Active", "Description", "Script", "LastExec", "Property" (list),
    // "DisableAfterExec", "EnableFilter", "Filter", "ExecWhen", "Asynchronous", "Handoff",
    // "Schedules" (their number; each schedule in the section ScheduleSection(section, i)),
    // "IgnoreMissedSchedules" and "TriggerKind", so that a scheduled or dial-up script comes
    // back as one (not as a message trigger that would run on every inbound message). A
    // missing key gives 0, false or empty (a missing boolean is false, unlike TConfigINI's
    // reads): a section written without "TriggerKind" reads as a message trigger.
    static std::shared_ptr<TAutoScript> CreateFromINI(std::string_view section, TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;
    // "%s/Schedule%d".
    static std::string ScheduleSection(std::string_view section, int index);

    // The earliest next occurrence after the time over all schedules; kNoScheduleTime when
    // there are none.
    TDateTime NextScheduleTime(TDateTime after) const;

    // Offers an event (a message stage with its message, or kAutoScriptCycle,
    // kAutoScriptConnected, kAutoScriptDisconnected, kAutoScriptEvent260 without one). An
    // inactive script does nothing. A message trigger of the stage whose filter (when enabled)
    // the message passes runs: handed off on a thread of its own with a copy of the message
    // when it is both asynchronous and hand-off (the result is then true: the script took the
    // message), else on the calling thread with the message itself. A scheduled script runs on
    // a thread at any event once an occurrence has passed since its last run (however many
    // passed); a dial-up or 260 script runs on a thread at its event. Any failure is logged
    // with LogException and the result reached so far is returned.
    bool Trigger(int event, TMailMessage* message);
    // Runs the script (through the installed runner) with the message, or none, and the
    // Property lines as its variables; then clears Active when DisableAfterExec is set.
    // Failures of the script reach the caller.
    void Run(TMailMessage* message);

    TSharedValue<bool> m_Active{true};
    std::string m_Description = "New Event";
    std::string m_Script;
    TSharedValue<TDateTime> m_LastExec{0.0};
    TConfigLines m_Property; // name=value lines given to the script
    std::int32_t m_TriggerKind = kOnMessage;
    bool m_DisableAfterExec = false;
    bool m_EnableFilter = false;
    std::string m_Filter;
    std::int32_t m_ExecWhen = 0; // message stage 0..6
    bool m_Asynchronous = false;
    bool m_Handoff = false;
    std::vector<TScheduleEvent> m_Schedules;
    bool m_IgnoreMissedSchedules = false; // carried, not consulted

    // "Executing Automatic Script " and the quoted description: the place of its log lines.
    std::string LogPrefix() const;

private:
    // Runs the script on a thread of its own (with the message, which the thread owns).
    void StartThread(std::unique_ptr<TMailMessage> message);
};

// Runs a script file (a name or a path) with the message or none and the variable lines; a
// failure of the script is thrown.
using TAutoScriptRunner = std::function<void(const std::string& script, TMailMessage* message,
                                             const TConfigLines& properties)>;
// Installs the runner (empty: none).
void SetAutoScriptRunner(TAutoScriptRunner runner);

// A script run on a thread of its own, which owns the message it is given (none for scripts
// without one) and counts itself while it runs.
class TAutoScriptThread {
public:
    // Starts the thread at once; it ends by itself.
    static void Create(std::shared_ptr<TAutoScript> script, std::unique_ptr<TMailMessage> message);
};

// The script threads running now.
int RunningAutoScriptThreads();
// Waits until no script thread runs (shut-down).
void WaitForAutoScriptThreads();

} // namespace vorlix::storage
