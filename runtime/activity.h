// activity.h - what the whole server knows about its own activity: the active-session counter
// (every session and client thread counts itself while it lives; the tray icon shows the busy
// picture while the count is above 0, and shut-down and going offline ask before they cut
// active clients), the program-wide network-activity time that the dial-up idle disconnection
// watches, and the time any socket thread last worked (diagnostics).
//
// Any thread may call everything here. The counter and the icon hand-over share the tray lock,
// so the icon always ends on the picture for the current count; the counter never goes below
// 0. The icon itself is applied by whoever installed the handler (the main form hands the name
// to the tray-control thread); with none installed the names go nowhere. Times are the
// system's date-times in local time from the replaceable clock. This unit does not include Qt.
#pragma once

#include "storage/datetime.h"

#include <chrono>
#include <functional>
#include <string>

namespace vorlix::runtime {

// The tray icon's resource names.
inline constexpr const char* kIconServerBusy = "ICON32_SERVERBUSY";
inline constexpr const char* kIconMailServer = "ICON32_MAILSERVER";

// Counts one more active session; the first one switches the icon to the busy picture.
void BeginServerActivity();
// Counts one session less (never below 0); the last one switches the icon back.
void EndServerActivity();
// Sets the icon for the current count (the cycle calls it once per pass).
void UpdateTrayIconState();
// Counts one more active session for the given time, with no thread behind it: for a session
// that still counts as activity for a while after its thread has ended. The count falls at the
// first look at the counter after that time (the cycle's pass looks once a second), or at once
// when the program shuts down.
void HoldServerActivity(std::chrono::milliseconds duration);
// The number of active sessions.
int ActiveSessionCount();

// Hands an icon resource name to the tray (through the installed handler).
void SetTrayIconResource(const std::string& name);
// Installs the handler that applies icon names (nullptr: none). Called under the tray lock, so
// once this returns with nullptr no call of the old handler runs any more: the owner may then
// free what the handler uses.
void SetTrayIconResourceHandler(std::function<void(const std::string&)> handler);

// One active session for the life of the object: sessions and clients hold one as a member.
class TServerActivity {
public:
    TServerActivity() { BeginServerActivity(); }
    ~TServerActivity() { EndServerActivity(); }
    TServerActivity(const TServerActivity&) = delete;
    TServerActivity& operator=(const TServerActivity&) = delete;
};

// The program-wide network-activity time: stamped by the threads that carry dial-up traffic
// (TSocketThread's stamp flag) and by the MX look-up; 0 until the first stamp.
storage::TDateTime NetworkActivityTime();
void SetNetworkActivityTime(storage::TDateTime when);
void TouchNetworkActivity();

// When any socket thread last was made, received or sent; 0 until then.
storage::TDateTime LastSocketActivity();
void SetLastSocketActivity(storage::TDateTime when);

// Counter 0, no handler, both times 0 (tests only).
void ResetActivityForTest();

} // namespace vorlix::runtime
