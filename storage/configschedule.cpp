// configschedule.cpp - the records of TSchedule and TScheduleEvent: construction and copies
// under the schedule's lock, stream and INI forms, the dial-up entry, list rows, the dialog's
// hook and the fields by name. Planning and descriptions are in scheduleplan.cpp.
#include "storage/configschedule.h"

#include "storage/config.h"
#include "storage/configini.h"
#include "storage/configproperty.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "storage/miscsys.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace vorlix::storage {

namespace {

// Moves schedule records between memory, the configuration stream, INI sections and named text
// values. Item tables drive the stream and INI forms, while a table of getters and setters serves
// access by name. A schedule's fields are shared state: readers take a snapshot under m_Lock
// through Fields(), then resolve, format or write from it with the lock released. The loaders
// clear or default a record first, read into it and then correct values from old formats. The
// dialog is reached through this atomic pointer, null until SetScheduleEditor stores one.
std::atomic<TScheduleEditor> g_editor{nullptr};

// Below version 275 the idle and forced times held minutes.
void MinutesToSeconds(std::int32_t& value, const TConfigReader& rd) {
    // A stored 10 from version 274 becomes 600 seconds; from version 275 on, 10 stays 10.
    if (!rd.AtLeast(275))
        value = WrapMultiply(value, 60);
}

// The window's INI form: the full date and time, whatever the display range, so that a time of
// day alone is written with the date 30/12/1899 and reads back unchanged.
constexpr const char* kWindowFormat = "dd/mm/yyyy hh:nn:ss";

// Release 0.93 below "f4.9" kept the idle and forced times in minutes under other keys.
bool IsOldReleaseINI(TConfigINI& ini) {
    // The release is compared as text, character by character: "f4.8" counts as old, "f5.0" does
    // not.
    return ini.ReadString("Version", "Version", "") == "0.93" &&
           ini.ReadString("Version", "Release", "") < std::string_view("f4.9");
}

// The script's decimal conversion: 0 for text that is not a number.
std::int32_t TextToInt(std::string_view text) {
    return StrToIntDef(text, 0);
}

// A minute past the hour, 0..59 whatever the sign of the stored value.
std::int32_t MinutesPastHour(std::int32_t minutes) {
    // The C++ remainder keeps the sign of the dividend, so -5 % 60 is -5; adding 60 and reducing
    // again gives 55. For 125 the steps are 5, 65, 5.
    return ((minutes % 60) + 60) % 60;
}

// The words of Option 0, 1 and 2.
constexpr const char* kOptionWords[] = {"specifictime", "minutespasthour", "everyxminutes"};
// The index is the bit number in m_EventDayOfWeek, with Sunday as bit 0. NamedFields() derives the
// masks from this order, so reordering would change what stored values mean.
constexpr const char* kWeekdaySuffixes[] = {".sun", ".mon", ".tue", ".wed", ".thu", ".fri", ".sat"};

std::string TimeOfDayText(TDateTime value) {
    try {
        return FormatTimeHMS(value);
    } catch (const EConvertError&) {
        return {};
    }
}

// A time of day "hh:nn:ss" by position; the field keeps its value when a part is not a number
// or the time does not exist.
void SetTimeOfDay(TDateTime& field, std::string_view text) {
    // The current value goes in as the fallback, and the assignment happens only once the parser
    // returns, so a throw leaves the field untouched.
    try {
        field = ParseTimeHMS(text, field);
    } catch (const EConvertError&) {
    }
}

// One schedule field by name: its reading (false: nothing to say) and its writing.
struct TNamedField {
    // Must be lower case, because FindNamedField lowers the requested name and compares exactly.
    std::string m_Name;
    std::function<bool(const TScheduleFields&, std::string&)> m_Get;
    // Receives a plain field set without a lock; SetVariable holds the lock and passes a working
    // copy.
    std::function<void(TScheduleFields&, std::string_view)> m_Set;
};

// The lambdas capture a pointer to member, not an object, so one static table can serve different
// schedules.
TNamedField BoolField(const char* name, bool TScheduleFields::*member) {
    return {name,
            [member](const TScheduleFields& f, std::string& value) {
                value = BoolToDigit(f.*member);
                return true;
            },
            [member](TScheduleFields& f, std::string_view text) { f.*member = DigitToBool(text); }};
}

// Unlike a time field, text that is not a number stores 0 here instead of keeping the old value.
TNamedField IntField(const char* name, std::int32_t TScheduleFields::*member) {
    return {name,
            [member](const TScheduleFields& f, std::string& value) {
                value = std::to_string(f.*member);
                return true;
            },
            [member](TScheduleFields& f, std::string_view text) { f.*member = TextToInt(text); }};
}

TNamedField TimeField(const char* name, TDateTime TScheduleFields::*member) {
    return {name,
            [member](const TScheduleFields& f, std::string& value) {
                value = TimeOfDayText(f.*member);
                return true;
            },
            [member](TScheduleFields& f, std::string_view text) { SetTimeOfDay(f.*member, text); }};
}

const std::vector<TNamedField>& NamedFields() {
    using F = TScheduleFields;
    // Built once, on first use. FindNamedField hands out pointers into this vector, so it must not
    // be changed after construction.
    static const std::vector<TNamedField> fields = [] {
        std::vector<TNamedField> v = {
            BoolField("active", &F::m_Active),
            {"option",
             [](const F& f, std::string& value) {
                 // An option outside 0..2 has no word, and the test also keeps the index inside
                 // kOptionWords.
                 if (f.m_Option < 0 || f.m_Option > 2)
                     return false;
                 value = kOptionWords[f.m_Option];
                 return true;
             },
             [](F& f, std::string_view text) {
                 // A word that matches none of the three leaves the option as it was.
                 for (std::int32_t i = 0; i < 3; ++i)
                     if (platform::SameText(text, kOptionWords[i]))
                         f.m_Option = i;
             }},
            BoolField("bounded", &F::m_Bounded),
            TimeField("boundstart", &F::m_BoundStart),
            TimeField("boundend", &F::m_BoundEnd),
            IntField("eventday", &F::m_EventDay),
            IntField("eventdayofweek", &F::m_EventDayOfWeek),
            IntField("eventdayofmonth", &F::m_EventDayOfMonth),
            IntField("eventtimeinminutes", &F::m_EventTimeInMinutes),
            {"eventtimeinminutes.once",
             [](const F& f, std::string& value) {
                 try {
                     // A day has 1440 minutes and a TDateTime counts in days: 390 minutes give
                     // about 0.2708, which is 06:30.
                     value = FormatDateTime(kLongTimeFormat, f.m_EventTimeInMinutes / 1440.0);
                 } catch (const EConvertError&) {
                     value.clear();
                 }
                 return true;
             },
             [](F& f, std::string_view text) {
                 // m_EventTimeInMinutes means something different under each option, so this
                 // setter and the two after it act only under their own option. A script must
                 // therefore set "option" before the time.
                 if (f.m_Option != F::kOnceADay)
                     return;
                 // An hour above 23 or a minute above 59 throws here, as the script should see.
                 const TDateTime time = ParseTimeHMS(text, -1.0);
                 // The fallback -1.0 marks text that did not parse; it lies outside the range of a
                 // time of day, so it cannot be mistaken for one. Rounding matters because 06:30
                 // may come out just under 390 and would be cut to 389.
                 if (time != -1.0)
                     f.m_EventTimeInMinutes = static_cast<std::int32_t>(std::lround(time * 1440.0));
             }},
            {"eventtimeinminutes.past",
             [](const F& f, std::string& value) {
                 value = std::to_string(MinutesPastHour(f.m_EventTimeInMinutes));
                 return true;
             },
             [](F& f, std::string_view text) {
                 // Folded into the hour before storing: "75" is kept as 15 and "-5" as 55.
                 if (f.m_Option == F::kHourly)
                     f.m_EventTimeInMinutes = MinutesPastHour(TextToInt(text));
             }},
            {"eventtimeinminutes.every",
             [](const F& f, std::string& value) {
                 value = std::to_string(f.m_EventTimeInMinutes);
                 return true;
             },
             [](F& f, std::string_view text) {
                 if (f.m_Option == F::kEveryMinutes)
                     f.m_EventTimeInMinutes = TextToInt(text);
             }},
            {"rasdialup",
             [](const F& f, std::string& value) {
                 value = f.m_RASDialup;
                 return true;
             },
             [](F& f, std::string_view text) { f.m_RASDialup = std::string(text); }},
            BoolField("autocorrect", &F::m_AutoCorrect),
            IntField("retries", &F::m_Retries),
            BoolField("ifmail", &F::m_IfMail),
            BoolField("ifhpmail", &F::m_IfHPMail),
            BoolField("ifofflineminimum", &F::m_IfOfflineMinumum),
            IntField("offlineminimumminutes", &F::m_OfflineMinumumMinutes),
            BoolField("enablepop3", &F::m_EnablePOP3),
            BoolField("enablenews", &F::m_EnableNews),
            IntField("idletime", &F::m_IdleTime),
            IntField("forcetime", &F::m_ForceTime),
        };
        // Adds one name per weekday over the shared mask. Wednesday is day 3, so its bit is 8, and
        // Monday with Wednesday makes 2 + 8 = 10.
        for (std::int32_t day = 0; day < 7; ++day) {
            const std::int32_t bit = 1 << day;
            v.push_back({std::string("eventdayofweek") + kWeekdaySuffixes[day],
                         [bit](const F& f, std::string& value) {
                             value = BoolToDigit((f.m_EventDayOfWeek & bit) != 0);
                             return true;
                         },
                         [bit](F& f, std::string_view text) {
                             // Touches this day's bit alone: from mask 10, clearing Wednesday
                             // leaves 2, and setting Sunday gives 11.
                             if (DigitToBool(text))
                                 f.m_EventDayOfWeek |= bit;
                             else
                                 f.m_EventDayOfWeek &= ~bit;
                         }});
        }
        return v;
    }();
    return fields;
}

const TNamedField* FindNamedField(std::string_view name) {
    const std::string lower = LowerCase(name);
    for (const TNamedField& field : NamedFields())
        if (field.m_Name == lower)
            return &field;
    return nullptr;
}

} // namespace

// Storing nullptr disconnects the dialog, after which Edit() returns false.
void SetScheduleEditor(TScheduleEditor editor) {
    g_editor.store(editor);
}

// ---- TSchedule: construction, copies, the lock --------------------------------------------------

TSchedule::TSchedule(std::string name) {
    m_Id = static_cast<std::int32_t>(ConfigRandom32());
    m_Name = std::move(name);
}

// Reads the source under its lock through Fields(). The lock itself is not part of
// TScheduleFields, so the new schedule starts with its own.
TSchedule::TSchedule(const TSchedule& other) : TScheduleFields(other.Fields()) {}

// Fields() returns a copy and releases the source's lock before SetFields takes this one. The two
// locks are never held together, so two schedules assigned to each other at once cannot deadlock.
TSchedule& TSchedule::operator=(const TSchedule& other) {
    if (this != &other)
        SetFields(other.Fields());
    return *this;
}

// The returned value is copied before the guard is released, so a caller gets one consistent set
// of fields.
TScheduleFields TSchedule::Fields() const {
    std::lock_guard lock(m_Lock);
    return static_cast<const TScheduleFields&>(*this);
}

// Replaces the whole set in one locked step: a concurrent Fields() sees the old set or the new
// one, not a mixture.
void TSchedule::SetFields(const TScheduleFields& fields) {
    std::lock_guard lock(m_Lock);
    static_cast<TScheduleFields&>(*this) = fields;
}

TSchedule TSchedule::CreateCopy(const TSchedule* source, const TConfig* config) {
    TSchedule copy;
    // Without a source the result is a cleared schedule with id 0, not one with the constructor's
    // defaults.
    if (source == nullptr) {
        ClearItems(copy, StreamItems());
        copy.m_Id = 0;
        return copy;
    }
    // The dial-up entry is resolved on the snapshot, so the copy gets a name chosen from config
    // while the source keeps its stored one.
    TScheduleFields fields = source->Fields();
    fields.m_RASDialup = ResolveRASDialup(fields, config);
    copy.SetFields(fields);
    return copy;
}

// ---- Stream and INI forms -----------------------------------------------------------------------

const TItemTable<TSchedule>& TSchedule::StreamItems() {
    // The fields live in the base; the items are made for it and taken over by the schedule.
    using F = TScheduleFields;
    static const TItemTable<TSchedule> table = [] {
        // Items marked From(279, ...) give the value to use for older streams: a version 278
        // record gets Bounded false and the default window end. Its option byte maps true to
        // option 1 and false to option 0.
        const TItemTable<F> base = {
            item::Bool("Active", &F::m_Active),
            item::Int32("EventDay", &F::m_EventDay),
            item::Int32("EventDayOfWeek", &F::m_EventDayOfWeek),
            item::Int32("EventDayOfMonth", &F::m_EventDayOfMonth),
            item::Int32("EventTimeInMinutes", &F::m_EventTimeInMinutes),
            // Before 279 one option byte stands in place of the option and the window.
            item::Int32("Option", &F::m_Option)
                .Legacy(279, [](F& s, TConfigReader& rd) { s.m_Option = rd.ReadBool() ? 1 : 0; }),
            item::Bool("Bounded", &F::m_Bounded).From(279, false),
            item::Date("BoundStart", &F::m_BoundStart).From(279, 0.0),
            item::Date("BoundEnd", &F::m_BoundEnd).From(279, F::kDefaultBoundEnd),
            item::String("RASDialup", &F::m_RASDialup),
            item::Bool("AutoCorrect", &F::m_AutoCorrect),
            item::Int32("Retries", &F::m_Retries),
            item::Bool("IfMail", &F::m_IfMail),
            item::Bool("IfHPMail", &F::m_IfHPMail),
            item::Bool("IfOfflineMinumum", &F::m_IfOfflineMinumum).From(279, false),
            item::Int32("OfflineMinumumMinutes", &F::m_OfflineMinumumMinutes).From(279, 0),
            item::Bool("EnablePOP3", &F::m_EnablePOP3),
            item::Bool("EnableNews", &F::m_EnableNews),
            item::Int32("IdleTime", &F::m_IdleTime).After([](F& s, const TConfigReader& rd) {
                // The hook needs the reader's version, so it serves the stream only; CreateFromINI
                // does its own conversion from minutes.
                MinutesToSeconds(s.m_IdleTime, rd);
            }),
            item::Int32("ForceTime", &F::m_ForceTime).After([](F& s, const TConfigReader& rd) {
                MinutesToSeconds(s.m_ForceTime, rd);
            }),
        };
        // Building from the base items works because a pointer to a base class member converts to
        // one of the derived class.
        return TItemTable<TSchedule>(base.begin(), base.end());
    }();
    return table;
}

TSchedule TSchedule::CreateFromStream(TConfigReader& reader, std::string name) {
    TSchedule s(std::move(name));
    // Replaces the random id that the constructor assigned.
    s.m_Id = NewUniqueId();
    ReadItems(s, StreamItems(), reader);
    return s;
}

void TSchedule::SaveToStream(TConfigWriter& writer) const {
    // The copy takes the fields under the lock; writing then goes on without it, so slow output
    // does not block other threads.
    const TSchedule copy(*this);
    WriteItems(copy, StreamItems(), writer);
}

TSchedule TSchedule::CreateFromINI(std::string_view section, TConfigINI& ini) {
    TSchedule s;
    // Drops the defaults of a fresh schedule, so they do not stand in for keys missing from the
    // section.
    ClearItems(s, StreamItems());
    ReadItemsINI(s, StreamItems(), ini, section, "");
    s.m_Id = NewUniqueId();
    if (IsOldReleaseINI(ini)) {
        // The minute keys go into locals that start from the values already read, and the products
        // replace the fields: IdleMinutes=5 gives an idle time of 300 seconds.
        int idle = s.m_IdleTime;
        int force = s.m_ForceTime;
        ini.ReadIntegerInto(section, "IdleMinutes", idle);
        ini.ReadIntegerInto(section, "ForceMinutes", force);
        s.m_IdleTime = WrapMultiply(idle, 60);
        s.m_ForceTime = WrapMultiply(force, 60);
    }
    return s;
}

void TSchedule::SaveToINI(std::string_view section, TConfigINI& ini, const TConfig* config) const {
    // Works on a copy, so the resolved dial-up name reaches the INI section without changing the
    // schedule itself.
    TSchedule copy(*this);
    copy.m_RASDialup = ResolveRASDialup(copy, config);
    for (const TItem<TSchedule>& it : StreamItems()) {
        if (it.m_Form != TItemForm::DateTime) {
            WriteItemINI(copy, it, ini, section, "");
            continue;
        }
        std::string text;
        try {
            // An item of DateTime form must point to a double member, or std::get throws. A window
            // start of 0.25 is written as 30/12/1899 06:00:00.
            text = FormatDateTime(kWindowFormat, copy.*std::get<double TSchedule::*>(it.m_Member));
        } catch (const EConvertError&) {
            // Not a date-time at all: the key is left out and reads back as it was.
        }
        ini.WriteString(section, it.IniKey(), text);
    }
}

// ---- The dial-up entry, list rows, the dialog -------------------------------------------------

std::string TSchedule::ResolveRASDialup(const TScheduleFields& fields, const TConfig* config) {
    if (config == nullptr)
        return fields.m_RASDialup;
    // The reference to the entries points into the settings object, so this variable has to stay
    // in scope while they are searched.
    const auto settings = config->Settings();
    const TConfigLines& entries = settings->m_RASEntries;
    const auto holds = [&entries](const std::string& name) {
        return std::find(entries.begin(), entries.end(), name) != entries.end();
    };
    if (holds(fields.m_RASDialup))
        return fields.m_RASDialup;
    // The order decides the result. With entries A and B, a schedule naming C gets the configured
    // default if that is A or B, otherwise A, the first. An empty list returns the default
    // unchecked, which also keeps front() off an empty list.
    if (holds(settings->m_RASEntry) || entries.empty())
        return settings->m_RASEntry;
    return entries.front();
}

// Can differ from the stored field: reading "rasdialup" by name returns the stored text
// unresolved.
std::string TSchedule::GetRASDialup(const TConfig* config) const {
    return ResolveRASDialup(Fields(), config);
}

void TSchedule::SetRASDialup(const std::string& name) {
    std::lock_guard lock(m_Lock);
    m_RASDialup = name;
}

void TSchedule::FillListItem(TScheduleListRow& row, const TConfig* config) {
    row.SetImageIndex(Fields().m_Active ? 0 : 1);
    row.SetCaption(GetDescription(config));
    // The row receives a bare pointer to this schedule, so the schedule must stay alive and in
    // place for as long as the row's data is used.
    row.SetData(this);
}

bool TSchedule::Edit(bool full) {
    // Loaded once into a local, so a concurrent SetScheduleEditor(nullptr) cannot slip in between
    // the test and the call.
    const TScheduleEditor editor = g_editor.load();
    return editor != nullptr && editor(*this, full);
}

// ---- Fields by name ---------------------------------------------------------------------------

bool TSchedule::GetVariable(std::string_view name, std::string& value) const {
    const TNamedField* field = FindNamedField(name);
    if (field == nullptr)
        return false;
    // A separate buffer keeps the caller's value unchanged when the getter has nothing to say, as
    // with an option outside 0..2.
    std::string read;
    if (!field->m_Get(Fields(), read))
        return false;
    value = std::move(read);
    return true;
}

void TSchedule::SetVariable(std::string_view name, std::string_view value) {
    const TNamedField* field = FindNamedField(name);
    if (field == nullptr)
        return;
    // Reading, changing and storing share one lock, so two threads setting different weekday bits
    // do not lose each other's change. The setter works on a copy: if it throws, as for an hour of
    // 24 in "eventtimeinminutes.once", the schedule stays as it was.
    std::lock_guard lock(m_Lock);
    TScheduleFields changed = *this;
    field->m_Set(changed, value);
    static_cast<TScheduleFields&>(*this) = std::move(changed);
}

// ---- TScheduleEvent ---------------------------------------------------------------------------

TScheduleEvent::TScheduleEvent() {
    // A new event is dated today; both loaders clear that date before reading.
    DecodeDate(Now(), m_Year, m_Month, m_Day);
}

const TItemTable<TScheduleEvent>& TScheduleEvent::StreamItems() {
    using E = TScheduleEvent;
    // Streams older than version 269 hold no year, so those events get kYearOfOldEvents.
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

const TItemTable<TScheduleEvent>& TScheduleEvent::INIItems() {
    using E = TScheduleEvent;
    // Holds the same fields as the stream table, but with Year ahead of Month and without a
    // version rule.
    static const TItemTable<E> table = {
        item::Bool("Active", &E::m_Active), item::Int32("Event", &E::m_Event),
        item::Int32("Day", &E::m_Day),      item::Int32("DaysOfWeek", &E::m_DaysOfWeek),
        item::Int32("Year", &E::m_Year),    item::Int32("Month", &E::m_Month),
        item::Int32("Hour", &E::m_Hour),    item::Int32("Minute", &E::m_Minute),
    };
    return table;
}

TScheduleEvent TScheduleEvent::CreateFromStream(TConfigReader& reader) {
    // The reader starts from a zeroed event: missing data leaves fields zero.
    TScheduleEvent e;
    ClearItems(e, StreamItems());
    ReadItems(e, StreamItems(), reader);
    return e;
}

// No snapshot or lock is taken here, unlike in TSchedule, so the caller must keep the event
// unchanged during the write.
void TScheduleEvent::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

TScheduleEvent TScheduleEvent::CreateFromINI(std::string_view section, TConfigINI& ini) {
    TScheduleEvent e;
    // Without this, today's date from the constructor could stand in for missing keys.
    ClearItems(e, INIItems());
    ReadItemsINI(e, INIItems(), ini, section, "");
    return e;
}

void TScheduleEvent::SaveToINI(std::string_view section, TConfigINI& ini) const {
    WriteItemsINI(*this, INIItems(), ini, section, "");
}

} // namespace vorlix::storage
