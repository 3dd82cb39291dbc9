// configschedule.h - the stored records of dial-up schedules (TSchedule) and of the calendar
// events of automatic scripts (TScheduleEvent): fields, defaults and stream forms with their
// version gates. Planning (next firing times, descriptions, the dialog) is the schedule
// unit's behaviour and lives with the runtime; these records only load, save and default.
#pragma once

#include "storage/configrecord.h"

#include <cstdint>
#include <string>

namespace vorlix::storage {

// A dial-up time window. Name and Id are not stored: the loader gives the name (its role:
// "Automatic", "Timed", "HTTP Proxy", "TCP/IP Proxy", "Default").
class TSchedule {
public:
    // Defaults of a new schedule: Id random, Name = name.
    explicit TSchedule(std::string name = {});

    // The stream record; Id from the process-wide unique counter.
    static TSchedule CreateFromStream(TConfigReader& reader, std::string name);
    void SaveToStream(TConfigWriter& writer) const;

    static const TItemTable<TSchedule>& StreamItems();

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
    std::int32_t m_IdleTime = 120;  // seconds; zero or negative = off
    std::int32_t m_ForceTime = 900; // seconds; zero or negative = off
    std::string m_Name;

    // 23:59 as a time of day.
    static constexpr TDateTime kDefaultBoundEnd = (23 * 60 + 59) / 1440.0;
};

// One firing rule of an automatic script.
class TScheduleEvent {
public:
    // Defaults: active, once, today's date at 0:00.
    TScheduleEvent();

    static TScheduleEvent CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;

    static const TItemTable<TScheduleEvent>& StreamItems();

    bool m_Active = true;
    std::int32_t m_Event = 1; // 1 once, 2 hourly, 3 daily, 4 weekly, 5 monthly, 6 annually
    std::int32_t m_Day = 0;
    std::int32_t m_DaysOfWeek = 0; // bit 0 Sunday .. bit 6 Saturday
    std::int32_t m_Month = 0;
    std::int32_t m_Year = 0;
    std::int32_t m_Hour = 0;
    std::int32_t m_Minute = 0;

    // Year of an event stored before years were kept.
    static constexpr std::int32_t kYearOfOldEvents = 1997;
};

} // namespace vorlix::storage
