// configschedule.h - dial-up schedules (TSchedule) and the calendar events of automatic scripts
// (TScheduleEvent): their fields, defaults, stream and INI forms, when they fire next, the
// one-line descriptions of lists and status pages, and a schedule's fields by lower-case name
// for scripts and the system-variable paths.
//
// Planning never fails. A schedule with no next time answers kNoScheduleTime, an event with
// none kNoOccurrence. A day that a month lacks (the 29th to the 31st, 29 February) is skipped
// to the next month (or year) that has it, so an automatic script's last run always advances.
// Day rules count from the date of "after", so a time asked about a day ahead, or a week back,
// still lands on a selected day.
//
// Threads. Schedules of the configuration are read by web and script threads while the main
// thread edits them, so every operation here takes the schedule's own lock: the methods work
// on a consistent copy of the fields (Fields) and write back whole (SetFields). A copy of a
// schedule is taken under the source's lock. The public fields themselves are for the owner of
// a schedule that no other thread can see yet (loaders, a fresh copy, tests). Events have no
// lock: their owner, the automatic script, guards them.
//
// The schedule dialog sits in the console, above this library: TSchedule::Edit reaches it
// through the editor that the program body installs (SetScheduleEditor).
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlix::storage {

class TConfig;
class TConfigINI;
class TSchedule;

// "No next time" of a schedule and of a calendar event.
inline constexpr TDateTime kNoScheduleTime = 999999.999999;
inline constexpr TDateTime kNoOccurrence = 100000000000.0;

// The fields of a dial-up time window, as a plain value. Name and Id are not stored: the loader
// gives the name (its role: "Automatic", "Timed", "HTTP Proxy", "TCP/IP Proxy", "Default").
struct TScheduleFields {
    std::int32_t m_Id = 0;
    bool m_Active = true;
    std::int32_t m_Option = 0; // 0 once a day, 1 hourly at minutes past, 2 every N minutes
    bool m_Bounded = false;
    TDateTime m_BoundStart = 0.0; // 0:00
    TDateTime m_BoundEnd = kDefaultBoundEnd;
    std::int32_t m_EventDay = 1; // 1 every day, 2 weekdays, 3 day of month
    std::int32_t m_EventDayOfWeek = 0;
    std::int32_t m_EventDayOfMonth = 1;
    std::int32_t m_EventTimeInMinutes = 0;
    std::string m_RASDialup;
    bool m_AutoCorrect = false;
    std::int32_t m_Retries = 3;
    bool m_IfMail = false;
    bool m_IfHPMail = false;
    bool m_IfOfflineMinumum = false;
    std::int32_t m_OfflineMinumumMinutes = 0;
    bool m_EnablePOP3 = true;
    bool m_EnableNews = true;
    std::int32_t m_IdleTime = 120; // seconds; zero or negative = off (the size kept for the dialog)
    std::int32_t m_ForceTime = 900; // seconds; zero or negative = off
    std::string m_Name;

    // 23:59 as a time of day.
    static constexpr TDateTime kDefaultBoundEnd = (23 * 60 + 59) / 1440.0;
    // Option values.
    static constexpr std::int32_t kOnceADay = 0;
    static constexpr std::int32_t kHourly = 1;
    static constexpr std::int32_t kEveryMinutes = 2;
    // EventDay values.
    static constexpr std::int32_t kEveryDay = 1;
    static constexpr std::int32_t kOnWeekdays = 2;
    static constexpr std::int32_t kOnDayOfMonth = 3;
    // The shortest interval of Option 2, in minutes.
    static constexpr std::int32_t kMinimumInterval = 5;
};

// A row of a list view, as the console's lists fill it.
class TScheduleListRow {
public:
    virtual ~TScheduleListRow() = default;
    virtual void SetImageIndex(int image) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetData(TSchedule* schedule) = 0;
};

// The schedule dialog: edits the schedule (full: every page; else only the connection and
// options of the automatic, proxy and tunnel dial-ups) and answers true on OK. Main thread.
using TScheduleEditor = bool (*)(TSchedule& schedule, bool full);
// Installs the dialog (nullptr: none; Edit then answers false). Any thread.
void SetScheduleEditor(TScheduleEditor editor);

class TSchedule : public TScheduleFields {
public:
    // Defaults of a new schedule: Id random, Name = name.
    explicit TSchedule(std::string name = {});
    TSchedule(const TSchedule& other);
    TSchedule& operator=(const TSchedule& other);

    // Every field of source, Id and Name included, with RASDialup as GetRASDialup resolves it;
    // with no source every field is zero, false or empty.
    static TSchedule CreateCopy(const TSchedule* source, const TConfig* config);

    // The stream record; Id from the process-wide unique counter.
    static TSchedule CreateFromStream(TConfigReader& reader, std::string name);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TSchedule>& StreamItems();

    // The INI form: every stored field under its stream name ("IfOfflineMinumum" and
    // "OfflineMinumumMinutes" spelt so), booleans "1"/"0", the window as "dd/mm/yyyy hh:nn:ss"
    // with the date 30/12/1899 (not limited to the display range), RASDialup written resolved.
    // Reading starts from a zeroed schedule (Name empty, Id from the unique counter). An INI
    // file of release 0.93 below "f4.9" held the idle and forced times in minutes under
    // "IdleMinutes" and "ForceMinutes": they are read and made seconds.
    static TSchedule CreateFromINI(std::string_view section, TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini, const TConfig* config) const;

    // A consistent copy of the fields; and all fields replaced at once.
    TScheduleFields Fields() const;
    void SetFields(const TScheduleFields& fields);

    // The next moment after `after` at which the schedule fires, kNoScheduleTime when there is
    // none. lastOnline is the start of the current offline period (0 for the start-up check of
    // a missed dial-up). An interval below 5 minutes is stored back as 5.
    TDateTime NextEventTime(TDateTime after, TDateTime lastOnline);

    // "Daily at 09:00:00 (News) (POP3) to Provider": the day rule, the time rule, the options
    // and the resolved entry; "Never" for a weekday rule without a weekday.
    std::string GetDescription(const TConfig* config) const;
    // Image 0 when active, 1 otherwise; the description; the schedule as the row's data.
    void FillListItem(TScheduleListRow& row, const TConfig* config);
    // Opens the installed schedule dialog; true when the user pressed OK.
    bool Edit(bool full);

    // The dial-up entry to use: RASDialup when no configuration is loaded or when the
    // configuration's RASEntries holds it; else RASEntry when the list holds that; else the
    // list's first entry; else RASEntry.
    std::string GetRASDialup(const TConfig* config) const;
    void SetRASDialup(const std::string& name);

    // The fields by lower-case name for scripts (any letter case accepted). GetVariable
    // answers false, and leaves value as it was, for a name it does not know (and for "option"
    // of a value without a word). SetVariable changes nothing for an unknown name; booleans
    // are true only for "1", integers 0 for text that is no number. An
    // "eventtimeinminutes.once" with an hour above 23 or a minute or second above 59 throws
    // EConvertError and changes nothing.
    bool GetVariable(std::string_view name, std::string& value) const;
    void SetVariable(std::string_view name, std::string_view value);

private:
    static std::string ResolveRASDialup(const TScheduleFields& fields, const TConfig* config);

    mutable std::mutex m_Lock;
};

// One firing rule of an automatic script.
class TScheduleEvent {
public:
    // Defaults: active, once, today's date at 0:00.
    TScheduleEvent();

    static TScheduleEvent CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TScheduleEvent>& StreamItems();

    // The INI form: "Active", "Event", "Day", "DaysOfWeek", "Year", "Month", "Hour",
    // "Minute", written in that order; reading starts from a zeroed event.
    static TScheduleEvent CreateFromINI(std::string_view section, TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;
    static const TItemTable<TScheduleEvent>& INIItems();

    // The first moment at which the event fires after `after` (a monthly or annual one: at or
    // after), kNoOccurrence when there is none: a once event that has passed or whose date does
    // not exist, a weekly one without a weekday, a time or a day no month has.
    TDateTime NextOccurrence(TDateTime after) const;
    // "Hourly at 15 minute(s) past the hour", "Every 21st of the month at 08:00", ...; empty
    // for an unknown kind and for a date or time that cannot be formed.
    std::string GetDescription() const;

    bool m_Active = true;
    std::int32_t m_Event = 1; // 1 once, 2 hourly, 3 daily, 4 weekly, 5 monthly, 6 annually
    std::int32_t m_Day = 0;
    std::int32_t m_DaysOfWeek = 0; // bit 0 Sunday .. bit 6 Saturday
    std::int32_t m_Month = 0;
    std::int32_t m_Year = 0;
    std::int32_t m_Hour = 0;
    std::int32_t m_Minute = 0;

    static constexpr std::int32_t kOnce = 1;
    static constexpr std::int32_t kHourly = 2;
    static constexpr std::int32_t kDaily = 3;
    static constexpr std::int32_t kWeekly = 4;
    static constexpr std::int32_t kMonthly = 5;
    static constexpr std::int32_t kAnnually = 6;
    // Year of an event stored before years were kept.
    static constexpr std::int32_t kYearOfOldEvents = 1997;
};

} // namespace vorlix::storage
