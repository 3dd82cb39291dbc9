// autoscript.cpp - automatic scripts: records, INI form, the trigger test, the runs and the
// script threads; and the configuration's walk over its scripts.
#include "storage/autoscript.h"

#include "storage/config.h"
#include "storage/datetime.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace vorlix::storage {

namespace {

// Holds the installed runner with the lock that guards it. Run copies the runner out under the
// lock and calls the copy, so the lock is not held while a script runs.
struct TRunnerSlot {
    std::mutex lock;
    TAutoScriptRunner runner;
};

// The local static is built on first use, so the slot exists however early SetAutoScriptRunner is
// called.
TRunnerSlot& Runner() {
    static TRunnerSlot slot;
    return slot;
}

// The script threads alive now.
struct TThreadCount {
    std::mutex lock;
    // Signalled when count falls to zero, which is what WaitForAutoScriptThreads sleeps on.
    std::condition_variable idle;
    int count = 0;
};

TThreadCount& Threads() {
    static TThreadCount threads;
    return threads;
}

// Notes once per script that it could not run because no runner is installed.
void NoteNotRun(const std::string& description) {
    static std::mutex lock;
    static std::set<std::string> noted;
    {
        std::lock_guard guard(lock);
        // insert reports false for a description already in the set, so scripts that share a
        // description also share one note. The block ends before the log call, which therefore
        // runs without the lock.
        if (!noted.insert(description).second)
            return;
    }
    StorageLogEvent(kStorageLogErrors | kStorageLogMailRouters, 0,
                    "Automatic script \"" + description +
                        "\" was not run: no script runner is installed");
}

// Keeps the message of a failed script run in the lost-and-found folder under a new name;
// returns the file's name below the database directory.
std::string KeepLostMessage(const TMailMessage& message) {
    TQueueFileWriter writer;
    writer.Create(TMailMessage::MakeMessageName(), kAutoScriptLostFolder);
    message.SaveToFileStream(&writer.Stream());
    return std::string(kAutoScriptLostFolder) + writer.Commit(false);
}

// Turns an exception from the script into a log line, since one that leaves a thread's function
// ends the program. The message is kept before the line is written so that the same line can name
// the failure and the file.
void ThreadExecute(TAutoScript& script, std::unique_ptr<TMailMessage>& message) {
    std::string failure;
    try {
        script.Run(message.get());
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // Schedule and connection triggers pass no message, so there is nothing to keep for them.
    if (message) {
        try {
            failure += " (message kept as " + KeepLostMessage(*message) + ")";
        } catch (const std::exception& e) {
            failure += std::string(" (message could not be kept: ") + e.what() + ")";
        }
    }
    StorageLogException(failure, script.LogPrefix());
}

} // namespace

// Starting LastExec at the present means that a new script's schedules count only occurrences
// after its creation.
TAutoScript::TAutoScript() : m_LastExec(Now()) {}

// The same table serves ReadItems and WriteItems, so a field added here is both loaded and saved.
const TItemTable<TAutoScript>& TAutoScript::StreamItems() {
    using A = TAutoScript;
    static const TItemTable<A> table = {
        item::Record<A>(
            "Active", [](A& a, TConfigReader& rd) { a.m_Active = rd.ReadBool(); },
            [](const A& a, TConfigWriter& w) { w.WriteBool(a.m_Active); }),
        item::String("Description", &A::m_Description),
        item::String("Script", &A::m_Script),
        item::Record<A>(
            "LastExec", [](A& a, TConfigReader& rd) { a.m_LastExec = rd.ReadDateTime(); },
            [](const A& a, TConfigWriter& w) { w.WriteDateTime(a.m_LastExec); }),
        item::Strings("Property", &A::m_Property),
        // Before 305 two bytes stood here: "on message" and "on schedule".
        item::Int32("TriggerKind", &A::m_TriggerKind)
            .Legacy(305,
                    [](A& a, TConfigReader& rd) {
                        // The first value is discarded, but it must be read so that the next read
                        // gets the second byte. The pair 1, 0 gives kOnMessage and 0, 1 gives
                        // kOnSchedule; if both are set, the schedule wins.
                        rd.ReadBool(); // "on message": implied by the kind 0
                        a.m_TriggerKind = rd.ReadBool() ? kOnSchedule : kOnMessage;
                    })
            .NoIni(),
        item::Bool("DisableAfterExec", &A::m_DisableAfterExec),
        item::Bool("EnableFilter", &A::m_EnableFilter),
        item::String("Filter", &A::m_Filter),
        item::Int32("ExecWhen", &A::m_ExecWhen),
        item::Bool("Asynchronous", &A::m_Asynchronous),
        item::Bool("Handoff", &A::m_Handoff),
        item::Record<A>(
            "Schedules",
            [](A& a, TConfigReader& rd) {
                const std::int32_t count = rd.ReadCount();
                // Schedules already in the record are replaced, not added to.
                a.m_Schedules.clear();
                for (std::int32_t i = 0; i < count; ++i)
                    a.m_Schedules.push_back(TScheduleEvent::CreateFromStream(rd));
            },
            [](const A& a, TConfigWriter& w) {
                w.WriteInt32(static_cast<std::int32_t>(a.m_Schedules.size()));
                for (const TScheduleEvent& e : a.m_Schedules)
                    e.SaveToStream(w);
            }),
        item::Bool("IgnoreMissedSchedules", &A::m_IgnoreMissedSchedules),
    };
    return table;
}

TAutoScript TAutoScript::CreateFromStream(TConfigReader& reader) {
    TAutoScript a;
    ReadItems(a, StreamItems(), reader);
    return a;
}

void TAutoScript::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::shared_ptr<TAutoScript> TAutoScript::CreateFromINI(std::string_view section, TConfigINI& ini) {
    auto a = std::make_shared<TAutoScript>();
    const auto readInt = [&](const char* key) {
        int value = 0;
        ini.ReadIntegerInto(section, key, value);
        return value;
    };
    const auto readBool = [&](const char* key) { return ReadOptionKey(ini, section, key); };
    a->m_Active = readBool("Active");
    a->m_Description = ini.ReadString(section, "Description", "");
    a->m_Script = ini.ReadString(section, "Script", "");
    // Without the key the script counts as last run at day 0, not at the moment of loading as the
    // constructor would have it.
    TDateTime lastExec = 0.0;
    ini.ReadDateTimeInto(section, "LastExec", lastExec);
    a->m_LastExec = lastExec;
    a->m_Property = ReadINIList(ini, section, "Property");
    a->m_DisableAfterExec = readBool("DisableAfterExec");
    a->m_EnableFilter = readBool("EnableFilter");
    a->m_Filter = ini.ReadString(section, "Filter", "");
    a->m_ExecWhen = readInt("ExecWhen");
    a->m_Asynchronous = readBool("Asynchronous");
    a->m_Handoff = readBool("Handoff");
    // A count of zero or less reads no schedules.
    const int count = readInt("Schedules");
    for (int i = 0; i < count; ++i)
        a->m_Schedules.push_back(TScheduleEvent::CreateFromINI(ScheduleSection(section, i), ini));
    a->m_IgnoreMissedSchedules = readBool("IgnoreMissedSchedules");
    // Files written before the kind had a key hold message triggers.
    a->m_TriggerKind = readInt("TriggerKind");
    return a;
}

void TAutoScript::SaveToINI(std::string_view section, TConfigINI& ini) const {
    ini.WriteBool(section, "Active", m_Active);
    ini.WriteString(section, "Description", m_Description);
    ini.WriteString(section, "Script", m_Script);
    ini.WriteDateTime(section, "LastExec", m_LastExec);
    WriteINIList(ini, section, "Property", m_Property);
    ini.WriteBool(section, "DisableAfterExec", m_DisableAfterExec);
    ini.WriteBool(section, "EnableFilter", m_EnableFilter);
    ini.WriteString(section, "Filter", m_Filter);
    ini.WriteInteger(section, "ExecWhen", m_ExecWhen);
    ini.WriteBool(section, "Asynchronous", m_Asynchronous);
    ini.WriteBool(section, "Handoff", m_Handoff);
    // The reader trusts this number and looks for sections 0 to count - 1, so the numbering must
    // have no gaps. Two schedules of section "S" go to "S/Schedule0" and "S/Schedule1"; sections
    // with higher numbers are not read.
    ini.WriteInteger(section, "Schedules", static_cast<int>(m_Schedules.size()));
    for (std::size_t i = 0; i < m_Schedules.size(); ++i)
        m_Schedules[i].SaveToINI(ScheduleSection(section, static_cast<int>(i)), ini);
    ini.WriteBool(section, "IgnoreMissedSchedules", m_IgnoreMissedSchedules);
    ini.WriteInteger(section, "TriggerKind", m_TriggerKind);
}

std::string TAutoScript::ScheduleSection(std::string_view section, int index) {
    return std::string(section) + "/Schedule" + std::to_string(index);
}

TDateTime TAutoScript::NextScheduleTime(TDateTime after) const {
    TDateTime next = kNoScheduleTime;
    for (const TScheduleEvent& event : m_Schedules)
        next = std::min(next, event.NextOccurrence(after));
    return next;
}

std::string TAutoScript::LogPrefix() const {
    return "Executing Automatic Script \"" + m_Description + "\"";
}

// Returns true only after a copy of the message was handed to a thread, which makes RunAutoScripts
// stop its walk. Exceptions are caught here, so a script that fails does not keep the later ones
// from being offered the event.
bool TAutoScript::Trigger(int event, TMailMessage* message) {
    if (!m_Active)
        return false;
    bool result = false;
    try {
        switch (m_TriggerKind) {
        case kOnMessage:
            // The filter comes last, so it is evaluated only for a message at the right stage.
            if (message && m_ExecWhen == event &&
                (!m_EnableFilter || message->MatchesFilter(m_Filter))) {
                StorageLogEvent(kStorageLogSummary, 0,
                                LogPrefix() + " on message " + message->GetName());
                // Both flags are needed. With just one of them Run works on the caller's own
                // message and the caller waits. The thread gets a copy because it may outlive the
                // caller's message.
                if (m_Asynchronous && m_Handoff) {
                    StartThread(TMailMessage::CreateCopy(*message));
                    // Set after StartThread returns, so a thread that could not be started leaves
                    // the result false and the message goes on to the next script.
                    result = true;
                } else {
                    Run(message);
                }
                // Skipped when Run throws, so LastExec then keeps its earlier value.
                m_LastExec = Now();
            }
            break;
        case kOnSchedule: {
            // Whatever the event: once one or more occurrences have passed since the last run,
            // the script runs once. Two callers at the same moment start it once.
            TDateTime last = m_LastExec;
            const TDateTime now = Now();
            // For a daily occurrence at .25 and a last run at 45000.0, a call at 45003.5 sees
            // 45000.25 as passed, runs the script once and sets LastExec to 45003.5. A second
            // caller that read the same last value fails the exchange. LastExec moves before the
            // thread starts, so a failed start is not repeated until another occurrence has
            // passed.
            if (now > NextScheduleTime(last) && m_LastExec.CompareExchange(last, now)) {
                StorageLogEvent(kStorageLogSummary, 0, LogPrefix() + " on schedule");
                StartThread(nullptr);
            }
            break;
        }
        case kOnConnect:
        case kOnDisconnect:
        case kOnEvent260:
            // The kind and the event must agree, as these cases share one body: a kOnConnect
            // script ignores 259 and 260.
            if ((m_TriggerKind == kOnConnect && event == kAutoScriptConnected) ||
                (m_TriggerKind == kOnDisconnect && event == kAutoScriptDisconnected) ||
                (m_TriggerKind == kOnEvent260 && event == kAutoScriptEvent260)) {
                StorageLogEvent(kStorageLogSummary, 0, LogPrefix() + " on event");
                StartThread(nullptr);
                m_LastExec = Now();
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        StorageLogException(e.what(), LogPrefix());
    } catch (...) {
        StorageLogException("unknown exception", LogPrefix());
    }
    return result;
}

void TAutoScript::Run(TMailMessage* message) {
    TAutoScriptRunner runner;
    {
        std::lock_guard guard(Runner().lock);
        runner = Runner().runner;
    }
    // Returning here leaves Active alone, so a script with DisableAfterExec is not used up by a
    // call that ran nothing.
    if (!runner) {
        NoteNotRun(m_Description);
        return;
    }
    runner(m_Script, message, m_Property);
    // Reached only when the runner returns normally; a script that throws stays active even with
    // DisableAfterExec set.
    if (m_DisableAfterExec)
        m_Active = false;
}

void TAutoScript::StartThread(std::unique_ptr<TMailMessage> message) {
    // lock gives null for an object that no shared_ptr owns, where shared_from_this would throw.
    // Otherwise the thread shares ownership, so the script outlives its removal from the
    // configuration's list.
    auto self = weak_from_this().lock();
    if (!self) {
        // Not held by the configuration (a script made on the stack): run it here.
        ThreadExecute(*this, message);
        return;
    }
    TAutoScriptThread::Create(std::move(self), std::move(message));
}

// A run that has already copied the previous runner finishes with that one.
void SetAutoScriptRunner(TAutoScriptRunner runner) {
    std::lock_guard guard(Runner().lock);
    Runner().runner = std::move(runner);
}

void TAutoScriptThread::Create(std::shared_ptr<TAutoScript> script,
                               std::unique_ptr<TMailMessage> message) {
    {
        // Counted before the thread exists, so a wait that begins right after Create cannot see
        // zero while the thread is still starting.
        std::lock_guard guard(Threads().lock);
        ++Threads().count;
    }
    try {
        std::thread([script = std::move(script), message = std::move(message)]() mutable {
            // The script and the message go before the count does, so that a waiter at
            // shut-down finds nothing of this thread left in use.
            ThreadExecute(*script, message);
            message.reset();
            script.reset();
            std::lock_guard guard(Threads().lock);
            if (--Threads().count == 0)
                Threads().idle.notify_all();
        }).detach();
    } catch (...) {
        // No thread took over the count, so it is given back here; otherwise
        // WaitForAutoScriptThreads would never return.
        std::lock_guard guard(Threads().lock);
        if (--Threads().count == 0)
            Threads().idle.notify_all();
        throw;
    }
}

// The number may be out of date as soon as the lock is released.
int RunningAutoScriptThreads() {
    std::lock_guard guard(Threads().lock);
    return Threads().count;
}

void WaitForAutoScriptThreads() {
    std::unique_lock guard(Threads().lock);
    // The condition is tested before sleeping and after each wake-up, so the call returns at once
    // when no thread is counted. It does not prevent new threads from being started afterwards.
    Threads().idle.wait(guard, [] { return Threads().count == 0; });
}

bool TConfig::RunAutoScripts(int event, TMailMessage* message) {
    // A snapshot held by shared ownership: the console or an import may replace the list
    // while a script runs.
    std::vector<std::shared_ptr<TAutoScript>> scripts;
    {
        // Only the pointers are copied under the lock. Scripts run after it is released, so a long
        // run does not hold up other users of the configuration.
        std::lock_guard lock(m_Lock);
        scripts = m_Objects.m_AutoScripts;
    }
    // Empty entries are skipped, and the first script that takes the message ends the walk, so
    // list order decides which one gets it.
    for (const auto& script : scripts)
        if (script && script->Trigger(event, message))
            return true;
    return false;
}

} // namespace vorlix::storage
