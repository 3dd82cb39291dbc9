// serverpages.h - the web administrator's system branch: the system settings menu and the
// editor of dial-up schedules (a frameset of the schedule list and one schedule's settings).
//
// What the pages promise:
//   - Only a user with "System Administration Privileges" gets them; anyone else is answered
//     "Application not verified". The router applies the forms' "sys/schedules/...",
//     "sys/addschedule" and "sys/removeschedule" fields for that user alone (no rights row
//     grants them to anyone else), before the page the form posts to is built.
//   - Every control of a schedule is bound to "sys/schedules/<id>/<property>" and shows the
//     schedule's current value; the schedule's own setters judge what is posted.
//   - Each ticked "Delete?" box posts its own pair, so every ticked schedule is removed.
//   - Texts from the configuration (descriptions, dial-up entry names) are escaped.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include <string>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the router's routes "/server", "/configschedules", "/schedules" and "/schedule".
// Start-up, before the services start.
void RegisterServerPages();

// The generators, as the router calls them.
std::string ServerMenuPage(TAdminPageRequest& request);
std::string ScheduleFramesPage(TAdminPageRequest& request);
std::string ScheduleListPage(TAdminPageRequest& request);
std::string SchedulePage(TAdminPageRequest& request);

} // namespace vorlix::newsweb
