// configschedule.cpp - stream records of TSchedule and TScheduleEvent.
#include "storage/configschedule.h"

#include "storage/miscsys.h"

namespace vorlix::storage {

namespace {

// Below version 275 the idle and forced times held minutes.
void MinutesToSeconds(std::int32_t& value, const TConfigReader& rd) {
    if (!rd.AtLeast(275))
        value = WrapMultiply(value, 60);
}

} // namespace

TSchedule::TSchedule(std::string name)
    : m_Id(static_cast<std::int32_t>(ConfigRandom32())), m_Name(std::move(name)) {}

const TItemTable<TSchedule>& TSchedule::StreamItems() {
    using S = TSchedule;
    static const TItemTable<S> table = {
        item::Bool("Active", &S::m_Active),
        item::Int32("EventDay", &S::m_EventDay),
        item::Int32("EventDayOfWeek", &S::m_EventDayOfWeek),
        item::Int32("EventDayOfMonth", &S::m_EventDayOfMonth),
        item::Int32("EventTimeInMinutes", &S::m_EventTimeInMinutes),
        // Before 279 one option byte stands in place of the option and the window.
        item::Int32("Option", &S::m_Option)
            .Legacy(279, [](S& s, TConfigReader& rd) { s.m_Option = rd.ReadBool() ? 1 : 0; }),
        item::Bool("Bounded", &S::m_Bounded).From(279, false),
        item::Date("BoundStart", &S::m_BoundStart).From(279, 0.0),
        item::Date("BoundEnd", &S::m_BoundEnd).From(279, kDefaultBoundEnd),
        item::String("RASDialup", &S::m_RASDialup),
        item::Bool("AutoCorrect", &S::m_AutoCorrect),
        item::Int32("Retries", &S::m_Retries),
        item::Bool("IfMail", &S::m_IfMail),
        item::Bool("IfHPMail", &S::m_IfHPMail),
        item::Bool("IfOfflineMinumum", &S::m_IfOfflineMinumum).From(279, false),
        item::Int32("OfflineMinumumMinutes", &S::m_OfflineMinumumMinutes).From(279, 0),
        item::Bool("EnablePOP3", &S::m_EnablePOP3),
        item::Bool("EnableNews", &S::m_EnableNews),
        item::Int32("IdleTime", &S::m_IdleTime).After([](S& s, const TConfigReader& rd) {
            MinutesToSeconds(s.m_IdleTime, rd);
        }),
        item::Int32("ForceTime", &S::m_ForceTime).After([](S& s, const TConfigReader& rd) {
            MinutesToSeconds(s.m_ForceTime, rd);
        }),
    };
    return table;
}

TSchedule TSchedule::CreateFromStream(TConfigReader& reader, std::string name) {
    TSchedule s(std::move(name));
    s.m_Id = NewUniqueId();
    ReadItems(s, StreamItems(), reader);
    return s;
}

void TSchedule::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

TScheduleEvent::TScheduleEvent() {
    DecodeDate(Now(), m_Year, m_Month, m_Day);
}

const TItemTable<TScheduleEvent>& TScheduleEvent::StreamItems() {
    using E = TScheduleEvent;
    static const TItemTable<E> table = {
        item::Bool("Active", &E::m_Active),
        item::Int32("Event", &E::m_Event),
        item::Int32("Day", &E::m_Day),
        item::Int32("DaysOfWeek", &E::m_DaysOfWeek),
        item::Int32("Month", &E::m_Month),
        item::Int32("Hour", &E::m_Hour),
        item::Int32("Minute", &E::m_Minute),
        item::Int32("Year", &E::m_Year).From(269, kYearOfOldEvents),
    };
    return table;
}

TScheduleEvent TScheduleEvent::CreateFromStream(TConfigReader& reader) {
    // The reader starts from a zeroed event: missing data leaves fields zero.
    TScheduleEvent e;
    e.m_Active = false;
    e.m_Event = e.m_Day = e.m_DaysOfWeek = e.m_Month = e.m_Year = e.m_Hour = e.m_Minute = 0;
    ReadItems(e, StreamItems(), reader);
    return e;
}

void TScheduleEvent::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

} // namespace vorlix::storage
