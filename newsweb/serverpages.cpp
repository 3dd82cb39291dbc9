// serverpages.cpp - the system settings menu and the dial-up schedule editor.
#include "newsweb/serverpages.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configschedule.h"
#include "storage/configstream.h"
#include "storage/misc.h"

#include <memory>
#include <vector>

namespace vorlix::newsweb {
namespace {

// Builds the administrator's settings menu and a two-frame schedule editor as HTML strings. Each
// generator first tests for the system administration privilege and otherwise returns the refusal
// page. No generator here writes to the configuration: the controls carry property paths as field
// names, and changes travel back as posted fields. The schedule id links the pages: the list puts
// it into its links as "sched", the frameset hands it to the lower frame, and SchedulePage turns
// it back into a schedule. One schedule's form posts to the list frame, while the list posts to
// the whole frameset.
constexpr const char* kCRLF = "\r\n";
// A navigation trail is one flat text of address and caption in turn, separated by commas,
// outermost page first. The captions are already markup, hence the "&nbsp;".
constexpr const char* kMenuNavigation = "/$/menu,Main&nbsp;Menu";
constexpr const char* kServerNavigation = "/$/menu,Main&nbsp;Menu,/$/server,System&nbsp;Settings";
constexpr const char* kLabelColour = "BGCOLOR=\"#FFF8D9\"";

bool IsPrivileged(const TAdminPageRequest& request) {
    return request.User().HasPrivilege(storage::kPrivSystemAdministration);
}

// The generators return this before they touch the configuration, so the answer is the same
// whether or not the asked schedule exists.
std::string Refused(TAdminPageRequest& request) {
    return ApplicationNotVerifiedPage(request.Key(), request.PagePath());
}

// Copies the pointers out inside WithObjects, so that callers can walk the list and build HTML
// after the callback has returned. Shared ownership keeps a schedule alive for the caller even if
// it leaves the configuration in the meantime.
std::vector<std::shared_ptr<storage::TSchedule>> Schedules(const storage::TConfig& config) {
    return config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<std::shared_ptr<storage::TSchedule>> list;
        // Empty entries are dropped here, which lets FindSchedule and ScheduleListPage dereference
        // each element without a test.
        for (const auto& schedule : objects.m_RASSchedules)
            if (schedule)
                list.push_back(schedule);
        return list;
    });
}

// The schedule whose id the text names; null for an unknown id or a text that is no number.
std::shared_ptr<storage::TSchedule> FindSchedule(const storage::TConfig& config,
                                                 const std::string& idText) {
    int id = 0;
    if (!storage::TryStrToInt(storage::Trim(idText), id))
        return nullptr;
    // A plain search in list order; if two schedules had the same id, the first would be taken.
    for (const auto& schedule : Schedules(config))
        if (schedule->Fields().m_Id == id)
            return schedule;
    return nullptr;
}

// A bold label cell on the pale background beside its content, as one box.
std::string LabelledBox(std::string_view label, std::string_view content) {
    // Both arguments go in as markup without escaping, so text from the configuration has to be
    // escaped before it gets here, as NameSelect does.
    return Table("WIDTH=\"100%\" BORDER=0 CELLSPACING=0 CELLPADDING=3",
                 Row("", Cell(std::string(kLabelColour) + " WIDTH=\"20%\"",
                              "<B>" + std::string(label) + "</B>") +
                             Cell("", content)));
}

// A selection list of the names (caption and value alike), the selected one marked.
std::string NameSelect(const std::string& path, const std::vector<std::string>& names,
                       const std::string& selected) {
    std::string out = "<SELECT NAME=\"" + HTMLAttribute(EncodeXName(path)) + "\" SIZE=1>" + kCRLF;
    // The comparison is exact, case included. When no name equals the selected one, no option is
    // marked and the browser falls back to its own default.
    for (const std::string& name : names) {
        out += "<OPTION VALUE=\"" + HTMLAttribute(name) + "\"" +
               (name == selected ? " selected" : "") + ">" + HTMLEscape(name) + kCRLF;
    }
    return out + "</SELECT>";
}

// Puts together four boxes (dial-up, date, time, options) and wraps them in one form. Only the
// current dial-up entry is read from the schedule here; the other controls get just their property
// path, from which the field helpers find the value to show.
std::string ScheduleForm(TAdminPageRequest& request, const storage::TConfig& config,
                         const storage::TSchedule& schedule) {
    // The trailing slash is part of the base, so property names are simply appended: for id 7 the
    // inactivity box is bound to "sys/schedules/7/idletime".
    const std::string base = "sys/schedules/" + std::to_string(schedule.Fields().m_Id) + "/";
    const auto settings = config.Settings();
    // Without settings the entry list stays empty: the selection has no options, but the rest of
    // the form is still built.
    std::vector<std::string> entries;
    if (settings)
        entries.assign(settings->m_RASEntries.begin(), settings->m_RASEntries.end());
    const std::string current = schedule.GetRASDialup(&config);

    const std::string dialup =
        "Current RAS Connection " + NameSelect(base + "rasdialup", entries, current) + "<BR>" +
        kCRLF + CheckBoxField(base + "autocorrect") +
        " Automatically select next alternative on failure to connect<BR>" + kCRLF +
        "Number of retries " + TextField(base + "retries", 2) + "<BR>" + kCRLF +
        "Disconnect after " + TextField(base + "idletime", 4) +
        " seconds of inactivity (0 disables)<BR>" + kCRLF + "Disconnect unconditionally after " +
        TextField(base + "forcetime", 4) + " seconds" + kCRLF;

    // The hidden zero clears the weekday set; the day boxes then set their bits again.
    static constexpr const char* kDays[][2] = {
        {".sun", "Sunday"},   {".mon", "Monday"}, {".tue", "Tuesday"},  {".wed", "Wednesday"},
        {".thu", "Thursday"}, {".fri", "Friday"}, {".sat", "Saturday"},
    };
    // A browser posts fields in document order, so the zero has to stand ahead of the seven boxes;
    // behind them it would wipe out the days just set.
    std::string days = HiddenField(base + "eventdayofweek", "0");
    for (int i = 0; i < 7; ++i) {
        days += CheckBoxField(base + "eventdayofweek" + kDays[i][0]) + " " + kDays[i][1];
        // Breaks the line after the odd indexes 1, 3 and 5, giving two days per line: Sunday and
        // Monday, Tuesday and Wednesday, Thursday and Friday, then Saturday by itself.
        days += (i % 2 == 1) ? "<BR>" + std::string(kCRLF) : std::string("&nbsp;&nbsp;");
    }
    // The three radio buttons share one name, so at most one of the values 1, 2 and 3 is posted.
    // The weekday boxes and the day-of-month text are separate fields and are sent whichever
    // button is chosen.
    const std::string date = DefList(
        DefItem(RadioField(base + "eventday", "1") + " Connect Every Day", "") +
        DefItem(RadioField(base + "eventday", "2") + " Connect only on the following days", days) +
        DefItem(RadioField(base + "eventday", "3") + " Connect on specific day of month " +
                    TextField(base + "eventdayofmonth", 2),
                ""));

    // Three text boxes address the one property "eventtimeinminutes" through the suffixes "once",
    // "past" and "every". The browser sends all three texts together with the chosen "option", so
    // each suffix has to stay distinct for the posted values to be told apart.
    const std::string time =
        DefList(DefItem(RadioField(base + "option", "specifictime") + "Once a day at " +
                            TextField(base + "eventtimeinminutes.once", 8),
                        "") +
                DefItem(RadioField(base + "option", "minutespasthour") + "Every " +
                            TextField(base + "eventtimeinminutes.past", 2) +
                            " minutes past the hour",
                        "") +
                DefItem(RadioField(base + "option", "everyxminutes") + "Every " +
                            TextField(base + "eventtimeinminutes.every", 3) +
                            " minutes (starting at 12am)",
                        "")) +
        "<BR>" + kCRLF + CheckBoxField(base + "bounded") + " Only between these times<BR>" + kCRLF +
        TextField(base + "boundstart", 8) + " and " + TextField(base + "boundend", 8);

    // The indent of the high-priority box is only visual: nothing in the form ties it to the box
    // above, and each is posted by itself.
    const std::string options =
        CheckBoxField(base + "ifmail") + " Enable only if outbound mail waiting<BR>" + kCRLF +
        "&nbsp;&nbsp;&nbsp;&nbsp;" + CheckBoxField(base + "ifhpmail") +
        " High-priority mail only<BR>" + kCRLF + CheckBoxField(base + "ifofflineminimum") +
        " Enable only if offline for more than " + TextField(base + "offlineminimumminutes", 4) +
        " minutes" + kCRLF;

    const std::string rows =
        Row("", "<TD COLSPAN=2 VALIGN=top>" + LabelledBox("Dialup Settings", dialup) + "</TD>" +
                    kCRLF) +
        Row("", "<TD VALIGN=top WIDTH=\"50%\">" + LabelledBox("Schedule Date", date) + "</TD>" +
                    kCRLF + "<TD VALIGN=top WIDTH=\"50%\">" + LabelledBox("Schedule Time", time) +
                    "</TD>" + kCRLF) +
        Row("", "<TD COLSPAN=2 VALIGN=top>" + LabelledBox("Schedule Options", options) + "</TD>" +
                    kCRLF);
    const std::string contents = Table("WIDTH=\"100%\"", rows) + "<P>" +
                                 SubmitButton("submit", "Apply") + " " + ResetButton();
    // The answer to this form is the schedule list, loaded into the frame named "list". The upper
    // frame thus shows the changed description or state while this form stays open below.
    const std::string action =
        SetParam("/$/schedules", "sched", std::to_string(schedule.Fields().m_Id));
    return FormBlock("POST", action, request.Key(), contents, "list");
}

} // namespace

std::string ServerMenuPage(TAdminPageRequest& request) {
    if (!IsPrivileged(request))
        return Refused(request);
    const std::string& key = request.Key();
    // The caption and text are inserted as markup, which is fine for the literals passed below.
    // The session key is captured by reference, as the lambda does not outlive this call.
    const auto item = [&key](std::string_view url, std::string_view caption,
                             std::string_view text) {
        return DefItem("<B>" + Link(url, key, "", "", std::string(caption)) + "</B>",
                       std::string(text));
    };
    const std::string menu =
        "Select one of the options below to configure the corresponding properties." +
        std::string(kCRLF) +
        DefList(item("/$/configschedules", "Schedule",
                     "Configure the dialup schedules and automatic Internet connections.") +
                item("/$/status", "Dial-Up Status",
                     "Monitor the dial-up status.  Initiate and schedule dial-ups.") +
                item("/$/activeconnections", "Active Connections",
                     "Monitor the active network services.") +
                item("/$/managemailslots", "Manage Mail Slots", "Create and delete mail slots."));
    return PageFrame(key, "System Settings", kMenuNavigation,
                     PageHeading("System Configuration", "Configure the system properties") +
                         CenterTable(90, SmallFont(menu)));
}

std::string ScheduleFramesPage(TAdminPageRequest& request) {
    if (!IsPrivileged(request))
        return Refused(request);
    // The frame addresses are not made by Link, which is handed the key, so the key has to be
    // added to each of them as "auth".
    const std::string& key = request.Key();
    // SetParam percent-encodes every value: the addresses hold no quote or angle bracket and
    // keep their "&amp;" separators as they are.
    const std::string listUrl = MakeLink(SetParam("/$/schedules", "auth", key));
    // The id is passed on unchecked. Opened from the menu there is no "sched" at all, and
    // SchedulePage answers an id it cannot find with an empty page, which leaves the lower frame
    // blank.
    const std::string subUrl =
        MakeLink(SetParam(SetParam("/$/schedule", "sched", request.Field("sched")), "auth", key));
    // The frame names are a contract with the other pages: the list's icons target "sub" and the
    // schedule form targets "list". A target that names no frame makes the browser open a new
    // window instead.
    return std::string("<HTML>") + kCRLF + HeadTitle("Schedules") + "<FRAMESET ROWS=\"50%,50%\">" +
           kCRLF + "<FRAME NAME=list SRC=\"" + listUrl + "\">" + kCRLF + "<FRAME NAME=sub SRC=\"" +
           subUrl + "\">" + kCRLF +
           "<NOFRAMES><BODY>Requires Frames Capable Browser</BODY></NOFRAMES>" + kCRLF +
           "</FRAMESET>" + kCRLF + "</HTML>";
}

std::string ScheduleListPage(TAdminPageRequest& request) {
    if (!IsPrivileged(request))
        return Refused(request);
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return {};
    const std::string& key = request.Key();
    // The "Active" heading spans two columns, the icon and the check box, so three headings cover
    // the four cells of each row below.
    std::string rows = Row("", "<TD COLSPAN=2 ALIGN=right>" + SmallFont("<B>Active</B>") + "</TD>" +
                                   kCRLF + Cell("", SmallFont("<B>Description</B>")) +
                                   Cell("ALIGN=right", SmallFont("<B>Delete?</B>")));
    for (const auto& schedule : Schedules(*config)) {
        const std::string id = std::to_string(schedule->Fields().m_Id);
        const std::string icon = Link(SetParam("/$/schedule", "sched", id), key, "TARGET=sub",
                                      "Schedule Properties", Image("/sys/img/sched.gif", 5));
        // Written by hand because the box stands for an action and not for a property with a
        // current value. The id comes from to_string and needs no escaping.
        const std::string remove = "<INPUT TYPE=checkbox NAME=\"" +
                                   HTMLAttribute(EncodeXName("sys/removeschedule")) +
                                   "\" VALUE=\"" + id + "\">";
        rows += Row("", Cell("", icon) +
                            Cell("ALIGN=right", CheckBoxField("sys/schedules/" + id + "/active")) +
                            Cell("", SmallFont(HTMLEscape(schedule->GetDescription(config)))) +
                            Cell("ALIGN=right", remove));
    }
    // "Add Schedule" is a second submit button whose own name is the action: a browser sends only
    // the button that was pressed, so Apply does not add a schedule.
    const std::string contents =
        Table("WIDTH=\"100%\"", rows) + "<P>" + SubmitButton("submit", "Apply") + " " +
        SubmitButton(EncodeXName("sys/addschedule"), "Add Schedule") + " " + ResetButton();
    // Posting to "_top" replaces both frames. The lower one may be showing a schedule that this
    // very post removes, and the new frameset is asked for without an id, so it starts blank.
    return PageFrame(key, "Schedules", kServerNavigation,
                     PageHeading("Dialup Schedules") +
                         FormBlock("POST", "/$/configschedules", key, contents, "_top") +
                         PageFooter());
}

std::string SchedulePage(TAdminPageRequest& request) {
    if (!IsPrivileged(request))
        return Refused(request);
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return {};
    // Finding nothing is an ordinary case here, since the frameset loads this page before any
    // schedule has been picked.
    const auto schedule = FindSchedule(*config, request.Field("sched"));
    if (!schedule)
        return "<HTML></HTML>";
    return PageFrame(request.Key(), "Schedule", "", ScheduleForm(request, *config, *schedule));
}

// The routes are registered without the "/$" that links carry: a link to "/$/schedule" is served
// by the entry "/schedule".
void RegisterServerPages() {
    SetAdminPageGenerator("/server", ServerMenuPage);
    SetAdminPageGenerator("/configschedules", ScheduleFramesPage);
    SetAdminPageGenerator("/schedules", ScheduleListPage);
    SetAdminPageGenerator("/schedule", SchedulePage);
}

} // namespace vorlix::newsweb
