// consolelink.h - how the runtime reaches the administration console. The console's forms
// sit above the runtime, so the runtime calls them through this interface, which the
// program's main fills in at start-up with the console's implementation (SetConsoleLink).
// Until then, and in programs without a console, a link that does nothing stands in: no
// window to update, every timed question answered with its default button, start mode 0.
// Main thread only, except where a method says otherwise. This header does not include Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace vorlix::storage {
class TAFSDirectory;
}

namespace vorlix::runtime {

// One item of the console's "&Windows" menu: its caption ("&0  Console") and the open window
// it brings to the front.
struct TWindowsMenuItem {
    std::string caption;
    QWidget* window = nullptr;
};

// The dial-up items of the tray and the console menus that the online cycle shows and hides.
enum class TDialupMenuItem {
    GoOnline,                     // "Go Online" / "&Go Online"
    GoOffline,                    // "Go Offline" / "&Go Offline"
    HangupAllConnections,         // "Hangup All Connections" / "&Hangup all connections"
    CancelAutomaticDisconnection, // "Cancel Automatic Disconnection"
};

class TConsoleLink {
public:
    virtual ~TConsoleLink() = default;

    // The console's store views: refresh the rows of a store (index -1: all and the
    // outgoing count), or repaint one row.
    virtual void UpdateDirectory(storage::TAFSDirectory* store, int index);
    virtual void UpdateDirectoryItem(storage::TAFSDirectory* store, int index);

    // The console's connection view, while it is shown (TThreadList::SetConsoleVisible):
    // UpdateThreads refreshes the row count and the changed rows (index -1: a row was added;
    // else the index of the row that went); UpdateThread repaints one row. Both read the rows
    // through TThreadList::GetRecord.
    virtual void UpdateThreads(int index);
    virtual void UpdateThread(int index);

    // Master-queue code 1005: clicks the console menu item or speed button at that address,
    // as the user would; any other address is ignored (never dereferenced).
    virtual void ClickCommand(void* item);
    // The address of the console's main-menu entry whose MenuCommandKey is the caption's,
    // searched depth first in menu order and never inside the "&Commands" menu (the
    // administrator's own script entries), when that first match is visible and enabled;
    // null otherwise. The base has no menu.
    virtual void* FindMenuCommand(const std::string& caption);

    // The console window: shown and brought to the front / hidden; whether it is visible.
    virtual void ShowConsole();
    virtual void HideConsole();
    virtual bool ConsoleVisible();
    // The console password dialog; true when the user answered OK.
    virtual bool AskConsolePassword();
    // The first open event-log window, or a new one.
    virtual void ShowEventLog();

    // The timed message window: 0 = OK or time-out, 1 = first alternative, 2 = second. With
    // 0 seconds it is shown without blocking and the result is 0. Buttons with an empty
    // caption are hidden.
    virtual int ShowTimeoutMessage(const std::string& message, const std::string& caption,
                                   int seconds, const std::string& okCaption,
                                   const std::string& firstAlternative,
                                   const std::string& secondAlternative);

    // The console's "&Windows" menu: its ten window items show the items given, in order, and
    // the rest are hidden; the separator and "&More..." are shown when moreVisible.
    virtual void UpdateWindowsMenu(const std::vector<TWindowsMenuItem>& items, bool moreVisible);

    // The stored finger record of an address (the latest answer and the history of changes),
    // in its own window; the base logs that it has been recorded.
    virtual void ShowAutoFingerResult(const std::string& address);

    // The mini-status window: its one line of text (the dial-up or idle text), the cycle's
    // refresh of it while offline, and the tray's "Show Status Window" (on shows the window
    // when hidden; off changes nothing visible).
    virtual void SetMiniStatusText(const std::string& text);
    virtual void RefreshMiniStatus();
    virtual void MiniStatusOn();
    virtual void MiniStatusOff();

    // The online cycle's: the console's activity text with its icon (0 and empty clear it),
    // a dial-up item of the console's menu shown or hidden, and the status bar and dial-up
    // menu refreshed from the cycle's state (runtime/dialrequests.h).
    virtual void ShowActivity(int icon, const std::string& text);
    virtual void SetDialupMenuItem(TDialupMenuItem item, bool visible);
    virtual void RefreshStatusBar();
    virtual void RefreshDialupMenu();
    // The console's status panels of the bits: 1 the objects (or the hint), 2 the outgoing
    // count and the tray hint, 4 the activity or the connection or schedule text, 8 the whole
    // bar repainted.
    virtual void UpdateStatusBar(unsigned bits);
    // "Go Online with" filled from the configuration's dial-up entries.
    virtual void UpdateDialupMenu();
    // The console tree's Mailboxes branch brought in line with the mail groups and mailslots
    // (the configuration asks for it when its mailslot list has changed).
    virtual void RebuildMailTree();

    // The shut-down window ("Vorlix! Shutting Down").
    virtual void ShowShutdownWindow();
    virtual void HideShutdownWindow();

    // How the server is started with the system: 0 not at all, 1 the machine-wide Run value,
    // 2 the user's Run value, 3 RunServices, 4 installed as a service. Any thread.
    virtual int GetStartupMode();
};

// A menu caption as menu commands compare it: its letters upper-cased, everything but the
// letters "A" to "Z" and the digits dropped ("&Go Online" gives "GOONLINE").
std::string MenuCommandKey(std::string_view caption);

// A script's "CONSOLEMENUCOMMAND", from any thread: on the main thread the console is asked for
// the entry (FindMenuCommand) and its click is queued (master-queue code 1005); the call then
// returns, before the click runs. False when nothing was queued (no such entry, or no main
// loop any more).
bool PostConsoleMenuCommand(const std::string& caption);

// Installs the console's link (nullptr: the link that does nothing). The link must outlive
// its installation.
void SetConsoleLink(TConsoleLink* link);
TConsoleLink& ConsoleLink();

} // namespace vorlix::runtime
