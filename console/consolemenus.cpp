// consolemenus.cpp - the console's menus after "&File" and their commands: the view toggles and
// the command bar built from the configured buttons, the Options menu (the server-wide dialogs,
// opened through the table of entry routines), the Actions menu (dial-up, collection and
// despatch, forwarded to the online cycle and the runtime), the tools (compressing the
// database, starting a service, searching the tree, selecting rows), the Windows and Help
// menus, and the items the form keeps hidden.
#include "console/cfghdr.h"
#include "console/console.h"
#include "console/consoledialogs.h"
#include "console/custbb.h"
#include "console/finger.h"
#include "console/helppages.h"
#include "console/imagelists.h"
#include "console/impmailbox.h"
#include "console/msgview.h"
#include "console/progress.h"
#include "console/winlist.h"
#include "mail/mxcache.h"
#include "mail/outbox.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/dialrequests.h"
#include "runtime/finger.h"
#include "runtime/listener.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/timep.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configbutton.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/configstream.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/services.h"
#include "storage/vfs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenuBar>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cstdio>

namespace vorlix::console {

namespace {

// The menu owns the new action, so the pointer kept in the form stays good only until the menu is
// cleared or destroyed. The object name is set from code, so it does not change with the caption.
QAction* AddMenuItem(QMenu* menu, const char* caption, const char* name) {
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(QString::fromUtf8(name));
    return item;
}

// The bar owns the menu in the same way. The title shown on the bar is the menu's own
// menuAction(), which is what has to be hidden to take a whole menu off the bar.
QMenu* AddMenu(QMenuBar* bar, const char* caption, const char* name) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString::fromUtf8(name));
    return menu;
}

// Runs a command of a menu item; what escapes it is logged, the console goes on.
template <class F> void Guarded(const char* where, F&& command) {
    // Commands are called from Qt signal handlers, and Qt does not support an exception passing
    // out of a handler into its event loop. Everything is therefore stopped here, whatever its
    // type.
    try {
        command();
    } catch (...) {
        // Has to be called inside the catch block, since only there is a current exception to be
        // read. The name in where tells which command failed.
        runtime::LogCurrentException(where);
    }
}

// The form is the context of the connection, so the handler goes away with the form and a command
// that captured this is not called after it. Only the pointer where is kept, not the text, so it
// must be a string literal or something that lives as long.
void Connect(TFormConsole* form, QAction* item, const char* where, std::function<void()> command) {
    QObject::connect(item, &QAction::triggered, form,
                     [where, command = std::move(command)](bool) { Guarded(where, command); });
}

// An entry of the table of dialog routines opened from the Options menu, then the rebuild.
void ConnectDialog(TFormConsole* form, QAction* item, const char* entryName,
                   std::function<bool()> TConsoleDialogs::*entry, std::function<void()> after) {
    // The member pointer is stored, not the routine itself. The table is read at each click, so an
    // entry filled in after the menus were built is still found. The result of RunDialog is not
    // looked at: the follow-up runs whether the dialog was accepted or cancelled, and is skipped
    // only when the dialog throws.
    QObject::connect(item, &QAction::triggered, form, [entryName, entry, after](bool) {
        Guarded(entryName, [&] {
            RunDialog(ConsoleDialogs().*entry, entryName);
            if (after)
                after();
        });
    });
}

// Used where a command has nothing to act on, such as an unset hook or no online cycle, so that a
// click without effect leaves a trace in the log.
void LogNotAvailable(const std::string& what) {
    runtime::LogEvent(runtime::lcSystemInformation, 0, what + " is not available");
}

// Each value goes into the first %s still left in the text, a before b. "TCP/IP Tunnel Proxy (%s -
// %s)" with "80" and "host" becomes "TCP/IP Tunnel Proxy (80 - host)". With a single %s the second
// call finds no place and leaves the text as it is, so b may be left out.
std::string Format(const char* format, const std::string& a, const std::string& b = {}) {
    std::string text(format);
    const auto put = [&text](const std::string& value) {
        const auto at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, value);
    };
    put(a);
    put(b);
    return text;
}

} // namespace

// ---- creation ---------------------------------------------------------------------------------

void TFormConsole::CreateMainMenus() {
    // File's own items after the object commands.
    MRunScript = AddMenuItem(MenuFile, "Run Script...", "MRunScript");
    MenuFile->addSeparator();
    MCloseConsole = AddMenuItem(MenuFile, "&Close Console", "MCloseConsole");
    MCloseConsole->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    MShutdownServer = AddMenuItem(MenuFile, "&Shutdown Server", "MShutdownServer");
    Connect(this, MRunScript, "MRunScriptClick", [this] { RunScriptClick(); });
    // close() goes through the form's close event, so the form can still refuse, just as when its
    // frame button is used.
    Connect(this, MCloseConsole, "MCloseConsoleClick", [this] { close(); });
    Connect(this, MShutdownServer, "MShutdownServerClick", [this] {
        // The hook is tested at the click and not here at creation, so it may be set after the
        // menus exist.
        if (OnShutdownServer)
            OnShutdownServer();
        else
            LogNotAvailable("Shutdown Server");
    });

    // Edit: kept hidden, its items have no commands.
    MenuEdit = AddMenu(MainMenu, "&Edit", "MenuEdit");
    AddMenuItem(MenuEdit, "Cu&t", "MCut");
    AddMenuItem(MenuEdit, "&Copy", "MCopy");
    AddMenuItem(MenuEdit, "&Paste", "MPaste");
    // Hides the title on the bar and with it the way to the three items.
    MenuEdit->menuAction()->setVisible(false);

    // View.
    MenuView = AddMenu(MainMenu, "&View", "MenuView");
    MShowToolbar = AddMenuItem(MenuView, "Show &Toolbar", "MShowToolbar");
    // The starting checks of both items are set before toggled is connected below. Otherwise they
    // would run BuildCommandBar at once, and that needs MenuCommands, which is created much
    // further down.
    MShowToolbar->setCheckable(true);
    MShowToolbar->setChecked(true);
    MShowToolbarCaptions = AddMenuItem(MenuView, "Show Toolbar Ca&ptions", "MShowToolbarCaptions");
    MShowToolbarCaptions->setCheckable(true);
    MShowToolbarCaptions->setChecked(true);
    // Qt inverts the check of a click (ToolbarMenuItemClick does the same for a caller);
    // the change enables the captions item and rebuilds the bar.
    for (QAction* item : {MShowToolbar, MShowToolbarCaptions}) {
        connect(item, &QAction::toggled, this, [this](bool) {
            // With the bar hidden, the captions item is greyed but keeps its check, so the
            // captions return unchanged when the bar is shown again.
            MShowToolbarCaptions->setEnabled(MShowToolbar->isChecked());
            BuildCommandBar();
        });
    }
    MenuView->addSeparator();
    // A QActionGroup is exclusive by default: checking one style unchecks the one before it. The
    // form owns the group.
    auto* styles = new QActionGroup(this);
    // The position in this array is the number handed to SetViewStyle: large icons 0, small icons
    // 1, list 2, details 3. Reordering the entries changes what each item does. The first half of
    // each pair is the address of the form's member, filled in by the loop.
    const std::array<std::pair<QAction**, const char*>, 4> styleItems = {{
        {&MLargeIcons, "Lar&ge Icons"},
        {&MSmallIcons, "S&mall Icons"},
        {&MList, "&List"},
        {&MDetails, "&Details"},
    }};
    // Runs parallel to styleItems, so both must keep the same order.
    const std::array<const char*, 4> styleNames = {"MLargeIcons", "MSmallIcons", "MList",
                                                   "MDetails"};
    for (std::size_t i = 0; i < styleItems.size(); ++i) {
        QAction* item = AddMenuItem(MenuView, styleItems[i].second, styleNames[i]);
        item->setCheckable(true);
        styles->addAction(item);
        *styleItems[i].first = item;
        // Connected to triggered and not toggled. toggled would also fire for the item losing its
        // check in the group, and for the setChecked call below, while triggered comes only from
        // the user's choice.
        connect(item, &QAction::triggered, this,
                [this, i](bool) { SetViewStyle(static_cast<int>(i)); });
    }
    MDetails->setChecked(true);
    // Hidden but not removed, so that the numbers of the other three styles stay as they are.
    MLargeIcons->setVisible(false);
    MenuView->addSeparator();
    MCustomise = AddMenuItem(MenuView, "&Customise...", "MCustomise");
    MConfigureColumns = AddMenuItem(MenuView, "Co&nfigure Columns...", "MConfigureColumns");
    Connect(this, MCustomise, "MCustomiseClick", [this] {
        // The editor needs a configuration to work on. The callback gives it the means to have the
        // bar and the Commands menu built anew from the changed entries.
        if (storage::TConfig* config = runtime::ServerConfig())
            ShowToolbarEditor(*config, [this] { BuildCommandBar(); });
        else
            LogNotAvailable("The toolbar editor");
    });
    Connect(this, MConfigureColumns, "MConfigureColumnsClick",
            [this] { ShowColumnChooser(HeaderClass(), *ListView); });

    // Options.
    MenuOptions = AddMenu(MainMenu, "&Options", "MenuOptions");
    MServerProperties = AddMenuItem(MenuOptions, "&Server...", "MServerProperties");
    MIncomingMail = AddMenuItem(MenuOptions, "&Incoming Mail...", "MIncomingMail");
    MOutgoingMail = AddMenuItem(MenuOptions, "&Outgoing Mail...", "MOutgoingMail");
    MNewsProperties = AddMenuItem(MenuOptions, "&News...", "MNewsProperties");
    MNewsgroups = AddMenuItem(MenuOptions, "News&groups...", "MNewsgroups");
    MDialupOptions = AddMenuItem(MenuOptions, "&Dial-up...", "MDialupOptions");
    MFirewall = AddMenuItem(MenuOptions, "Network &Firewall ...", "MFirewall");
    MFirewall->setVisible(false);
    MRemotePOP3 = AddMenuItem(MenuOptions, "Remote &POP3...", "MRemotePOP3");
    MServices = AddMenuItem(MenuOptions, "Ser&vices...", "MServices");
    MWebCrawlers = AddMenuItem(MenuOptions, "&Web Crawlers...", "MWebCrawlers");
    MUsers = AddMenuItem(MenuOptions, "&Users...", "MUsers");
    MenuOptions->addSeparator();
    MScriptsAndTemplates =
        AddMenuItem(MenuOptions, "Scripts and &Templates...", "MScriptsAndTemplates");
    // Wired by hand because this entry is called with an argument, while ConnectDialog takes only
    // entries without one.
    connect(MServerProperties, &QAction::triggered, this, [](bool) {
        Guarded("EditServerProperties", [] {
            RunDialog(ConsoleDialogs().EditServerProperties, "EditServerProperties", 0);
        });
    });
    ConnectDialog(this, MIncomingMail, "ShowInboxProperties", &TConsoleDialogs::ShowInboxProperties,
                  {});
    ConnectDialog(this, MOutgoingMail, "ShowOutboxProperties",
                  &TConsoleDialogs::ShowOutboxProperties, {});
    // Both news dialogs are followed by a rebuild of the news tree, so that the tree does not go
    // on showing groups and settings from before the dialog.
    ConnectDialog(this, MNewsProperties, "EditNewsProperties", &TConsoleDialogs::EditNewsProperties,
                  [this] { RebuildNewsTree(); });
    ConnectDialog(this, MNewsgroups, "ShowSubscriptions", &TConsoleDialogs::ShowSubscriptions,
                  [this] { RebuildNewsTree(); });
    // The next dial-up is scheduled from the edited options first and the schedule text refreshed
    // afterwards; the other way round the text would be refreshed too early. Without an online
    // cycle only the text is refreshed.
    ConnectDialog(this, MDialupOptions, "EditDialupProperties",
                  &TConsoleDialogs::EditDialupProperties, [this] {
                      if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle())
                          cycle->ScheduleNextDialup();
                      RefreshScheduleText();
                  });
    ConnectDialog(this, MFirewall, "EditFirewall", &TConsoleDialogs::EditFirewall, {});
    ConnectDialog(this, MRemotePOP3, "ShowPOP3Properties", &TConsoleDialogs::ShowPOP3Properties,
                  [this] { RebuildPOP3Tree(); });
    // The items of the Start Service menu carry positions in the service list. After services were
    // added or removed the old positions could point at another service, so the menu is built
    // again.
    ConnectDialog(this, MServices, "ShowServiceManager", &TConsoleDialogs::ShowServiceManager,
                  [this] { BuildStartServiceMenu(); });
    ConnectDialog(this, MWebCrawlers, "ShowWebCrawlers", &TConsoleDialogs::ShowWebCrawlers,
                  [this] { RebuildCrawlerTree(); });
    ConnectDialog(this, MUsers, "ShowUserManager", &TConsoleDialogs::ShowUserManager,
                  [this] { RebuildUserTree(); });
    ConnectDialog(this, MScriptsAndTemplates, "ShowScriptsAndTemplates",
                  &TConsoleDialogs::ShowScriptsAndTemplates, {});
    // An empty entry greys its item, looked at whenever the menu opens.
    connect(MenuOptions, &QMenu::aboutToShow, this, [this] {
        // The lines test the same entries that the connections above run, one for each item. A new
        // dialog needs a line here as well, or its item stays enabled while its entry is empty.
        const TConsoleDialogs& d = ConsoleDialogs();
        MServerProperties->setEnabled(static_cast<bool>(d.EditServerProperties));
        MIncomingMail->setEnabled(static_cast<bool>(d.ShowInboxProperties));
        MOutgoingMail->setEnabled(static_cast<bool>(d.ShowOutboxProperties));
        MNewsProperties->setEnabled(static_cast<bool>(d.EditNewsProperties));
        MNewsgroups->setEnabled(static_cast<bool>(d.ShowSubscriptions));
        MDialupOptions->setEnabled(static_cast<bool>(d.EditDialupProperties));
        MFirewall->setEnabled(static_cast<bool>(d.EditFirewall));
        MRemotePOP3->setEnabled(static_cast<bool>(d.ShowPOP3Properties));
        MServices->setEnabled(static_cast<bool>(d.ShowServiceManager));
        MWebCrawlers->setEnabled(static_cast<bool>(d.ShowWebCrawlers));
        MUsers->setEnabled(static_cast<bool>(d.ShowUserManager));
        MScriptsAndTemplates->setEnabled(static_cast<bool>(d.ShowScriptsAndTemplates));
    });

    // Actions.
    MenuActions = AddMenu(MainMenu, "&Actions", "MenuActions");
    MGoOnline = AddMenuItem(MenuActions, "&Go Online", "MGoOnline");
    MGoOffline = AddMenuItem(MenuActions, "&Go Offline", "MGoOffline");
    // Starts hidden: the menu opens with Go Online shown.
    MGoOffline->setVisible(false);
    MenuGoOnlineWith = MenuActions->addMenu(QStringLiteral("Go Online with"));
    MenuGoOnlineWith->setObjectName(QStringLiteral("MenuGoOnlineWith"));
    // A fixed set of blank, hidden items is made once, so their connections need to be made only
    // once. Item i stands for position i in m_RASEntries, which is how GoOnlineWithClick reads its
    // index.
    for (int i = 0; i < kGoOnlineItems; ++i) {
        QAction* item = MenuGoOnlineWith->addAction(QString());
        item->setObjectName(QStringLiteral("MGoOnlineWith%1").arg(i));
        item->setCheckable(true);
        item->setVisible(false);
        MGoOnlineWith[static_cast<std::size_t>(i)] = item;
        // Connected directly because the handler needs the check that Qt passes, which Connect
        // drops. Qt has already flipped the check when triggered arrives, so it is put back first.
        // For an unchecked item a click brings checked = true, the item returns to false, and
        // GoOnlineWithClick then sees the state from before the click.
        connect(item, &QAction::triggered, this, [this, i, item](bool checked) {
            item->setChecked(!checked); // the click itself decides the check
            Guarded("GoOnlineWithClick", [&] { GoOnlineWithClick(i); });
        });
    }
    MHangupAllConnections =
        AddMenuItem(MenuActions, "&Hangup all connections", "MHangupAllConnections");
    MCancelAutomaticDisconnection =
        AddMenuItem(MenuActions, "Cancel Automatic Disconnection", "MCancelAutomaticDisconnection");
    MCancelAutomaticDisconnection->setVisible(false);
    MScheduleaDialupNow =
        AddMenuItem(MenuActions, "Schedule a Connection Now", "MScheduleaDialupNow");
    MenuActions->addSeparator();
    MViewEventLog = AddMenuItem(MenuActions, "&View Event Log", "MViewEventLog");
    MAutoFinger = AddMenuItem(MenuActions, "&Finger all Automatic accounts", "MAutoFinger");
    MFingerAccount = AddMenuItem(MenuActions, "Finger an account", "MFingerAccount");
    MDespatch = AddMenuItem(MenuActions, "&Dispatch pending messages", "MDespatch");
    MCollectPOP3Mail = AddMenuItem(MenuActions, "Collect &POP3 mail", "MCollectPOP3Mail");
    MCollectNews = AddMenuItem(MenuActions, "Collect &News", "MCollectNews");
    MExpireNews = AddMenuItem(MenuActions, "&Expire Old News", "MExpireNews");
    MSynchroniseClock = AddMenuItem(MenuActions, "Synchronise Clock", "MSynchroniseClock");
    // Collection items show only when that collection is configured.
    connect(MenuActions, &QMenu::aboutToShow, this, [this] {
        // Without a configuration both items keep the visibility they had last. The settings are
        // read at each opening, so a change made in the Options dialogs shows the next time the
        // menu is opened.
        if (storage::TConfig* config = runtime::ServerConfig()) {
            const auto settings = config->Settings();
            MCollectPOP3Mail->setVisible(settings->m_POP3Enable);
            MCollectNews->setVisible(settings->m_NNTPActive);
        }
    });
    using runtime::TOnlineCycle;
    // Turns a member function of the online cycle into a menu command. The cycle is asked for at
    // each click and not kept, since it may not exist yet when the menus are created. The pointer
    // what is kept as it is, so it must be a literal.
    const auto cycleCommand = [](const char* what, void (TOnlineCycle::*command)()) {
        return [what, command] {
            if (TOnlineCycle* cycle = runtime::OnlineCycle())
                (cycle->*command)();
            else
                LogNotAvailable(what);
        };
    };
    Connect(this, MGoOnline, "MGoOnlineClick", [] { runtime::GoOnline(); });
    Connect(this, MGoOffline, "MGoOfflineClick", [] { runtime::GoOffline(); });
    Connect(this, MHangupAllConnections, "MHangupAllConnectionsClick",
            cycleCommand("Hangup all connections", &TOnlineCycle::MHangupAllConnectionsClick));
    Connect(this, MCancelAutomaticDisconnection, "MCancelAutomaticDisconnectionClick",
            cycleCommand("Cancel Automatic Disconnection",
                         &TOnlineCycle::MCancelAutomaticDisconnectionClick));
    Connect(this, MScheduleaDialupNow, "MScheduleaDialupNowClick", [] {
        // With a running cycle the request is left to it. The path below is taken only when there
        // is none.
        if (TOnlineCycle* cycle = runtime::OnlineCycle()) {
            cycle->ScheduleConnectionNow();
            return;
        }
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr)
            return;
        // The lambda returns the schedule pointer by value, so it is used after WithObjects has
        // returned and the dialling does not start inside that call.
        const auto schedule =
            config->WithObjects([](storage::TConfigObjects& o) { return o.m_AutoSchedule; });
        // No automatic schedule configured means there is nothing to start; the click then ends
        // without a log entry.
        if (schedule != nullptr)
            runtime::ImmediateSchedule(*schedule, "Initiated by Console");
    });
    Connect(this, MViewEventLog, "MViewEventLogClick",
            [] { runtime::ConsoleLink().ShowEventLog(); });
    Connect(this, MAutoFinger, "AutoFinger1Click", [] { runtime::FingerAutomaticAccounts(); });
    Connect(this, MFingerAccount, "FingerAccounts1Click", [] { ShowFingerWindow(); });
    Connect(this, MDespatch, "MDespatchClick", [] {
        // The outbound router runs its pass at once; the cycle looks at the outbox too (a
        // connection may be due for what waits there).
        mail::SignalOutboxMail();
        if (TOnlineCycle* cycle = runtime::OnlineCycle())
            cycle->WakeCycle();
    });
    Connect(this, MCollectPOP3Mail, "MCollectPOP3MailClick",
            cycleCommand("Collect POP3 mail", &TOnlineCycle::CollectPOP3MailClick));
    Connect(this, MCollectNews, "MCollectNewsClick",
            cycleCommand("Collect News", &TOnlineCycle::CollectNewsClick));
    // ExpireNews takes an argument, so cycleCommand, which accepts only functions without one,
    // cannot be used here.
    Connect(this, MExpireNews, "MExpireNewsClick", [] {
        if (TOnlineCycle* cycle = runtime::OnlineCycle())
            cycle->ExpireNews(true);
        else
            LogNotAvailable("Expire Old News");
    });
    // StartTimeClient itself starts nothing unless SyncTime is on (and none runs).
    Connect(this, MSynchroniseClock, "MSynchroniseClockClick", [] { runtime::StartTimeClient(); });

    // Tools.
    MenuTools = AddMenu(MainMenu, "&Tools", "MenuTools");
    MExportConfiguration =
        AddMenuItem(MenuTools, "&Export Configuration...", "MExportConfiguration");
    MImportConfiguration =
        AddMenuItem(MenuTools, "Import &Configuration...", "MImportConfiguration");
    QAction* hiddenSeparator = MenuTools->addSeparator();
    MExportMailboxes = AddMenuItem(MenuTools, "E&xport Mailboxes", "MExportMailboxes");
    MImportMailboxes = AddMenuItem(MenuTools, "Import &Mailboxes...", "MImportMailboxes");
    QAction* hiddenSeparator2 = MenuTools->addSeparator();
    // The two separators are hidden along with the items, or they would be left as stray lines at
    // the top of the menu.
    for (QAction* item : {MExportConfiguration, MImportConfiguration, hiddenSeparator,
                          MExportMailboxes, MImportMailboxes, hiddenSeparator2})
        item->setVisible(false);
    MCompressDatabase = AddMenuItem(MenuTools, "Compress &Database", "MCompressDatabase");
    MenuTools->addSeparator();
    MenuStartService = MenuTools->addMenu(QStringLiteral("&Start Service"));
    MenuStartService->setObjectName(QStringLiteral("MenuStartService"));
    MenuTools->addSeparator();
    MSearchObject = AddMenuItem(MenuTools, "Search for &object...", "MSearchObject");
    MSearchObject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    MSearchAgain = AddMenuItem(MenuTools, "Search A&gain", "MSearchAgain");
    MSearchAgain->setShortcut(QKeySequence(Qt::Key_F3));
    // There is nothing to repeat yet. SearchObject enables the item when it ends, and until then
    // F3 does nothing either, since a disabled action ignores its shortcut.
    MSearchAgain->setEnabled(false);
    MenuTools->addSeparator();
    MSelectAll = AddMenuItem(MenuTools, "Select &All", "MSelectAll");
    MSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    MInvertSelection = AddMenuItem(MenuTools, "&Invert Selection", "MInvertSelection");
    Connect(this, MExportConfiguration, "MExportConfigurationClick",
            [this] { ExportConfigurationClick(); });
    Connect(this, MImportConfiguration, "MImportConfigurationClick",
            [this] { ImportConfigurationClick(); });
    Connect(this, MImportMailboxes, "MImportMailboxesClick", [this] { ImportMailboxesClick(); });
    Connect(this, MCompressDatabase, "MCompressDatabaseClick",
            [this] { MCompressDatabaseClick(); });
    // One method serves both items: true asks for the text first, false goes on with the text of
    // the last search.
    Connect(this, MSearchObject, "MSearchObjectClick", [this] { SearchObject(true); });
    Connect(this, MSearchAgain, "MSearchAgainClick", [this] { SearchObject(false); });
    // The flag is the invert parameter: false selects each row, true flips it.
    Connect(this, MSelectAll, "MSelectAllClick", [this] { SelectAllRows(false); });
    Connect(this, MInvertSelection, "MInvertSelectionClick", [this] { SelectAllRows(true); });

    // Commands: the configured entries (BuildCommandBar).
    MenuCommands = AddMenu(MainMenu, "&Commands", "MenuCommands");

    // Windows: the main form hands the items (UpdateWindowsMenu).
    MenuWindows = AddMenu(MainMenu, "&Windows", "MenuWindows");
    // The items are made once, blank and hidden, and are reused. UpdateWindowsMenu changes only
    // their text, data and visibility, so the connection made here is never doubled when the list
    // of windows changes.
    for (int i = 0; i < 10; ++i) {
        QAction* item = MenuWindows->addAction(QString());
        item->setObjectName(QStringLiteral("MWindow%1").arg(i));
        item->setVisible(false);
        MWindows[static_cast<std::size_t>(i)] = item;
        // The handler knows just the position. Which window that is gets read from the item's data
        // at the click.
        Connect(this, item, "WindowClick", [this, i] { WindowClick(i); });
    }
    MWindowsSeparator = MenuWindows->addSeparator();
    MWindowsSeparator->setVisible(false);
    MMore = AddMenuItem(MenuWindows, "&More...", "MMore");
    MMore->setVisible(false);
    Connect(this, MMore, "MMoreClick", [this] { MMoreClick(); });

    // Help.
    MenuHelp = AddMenu(MainMenu, "&Help", "MenuHelp");
    MHelpTopics = AddMenuItem(MenuHelp, "Help &Topics...", "MHelpTopics");
    MHelpUsing = AddMenuItem(MenuHelp, "", "MHelpUsing");
    MHelpOverview = AddMenuItem(MenuHelp, "", "MHelpOverview");
    MGettingHelp = AddMenuItem(MenuHelp, "Getting &Help", "MGettingHelp");
    MenuHelp->addSeparator();
    MAbout = AddMenuItem(MenuHelp, "", "MAbout");
    QAction* debugSeparator = MenuHelp->addSeparator();
    MMemoryManager = AddMenuItem(MenuHelp, "(DEBUG) Memory Manager", "MMemoryManager");
    MMXCache = AddMenuItem(MenuHelp, "(DEBUG) MX Cache", "MMXCache");
    MOldConsole = AddMenuItem(MenuHelp, "(DEBUG) Old Console", "MOldConsole");
    MDebug = AddMenuItem(MenuHelp, "(DEBUG)", "MDebug");
    // The separator is hidden with the debug items so that no line is left hanging below About.
    for (QAction* item : {debugSeparator, MMemoryManager, MMXCache, MOldConsole, MDebug})
        item->setVisible(false);
    Connect(this, MHelpTopics, "MHelpTopicsClick", [this] { ShowWindowHelpContents(this); });
    Connect(this, MGettingHelp, "MGettingHelpClick", [this] { ShowWindowHelp(this, 10003); });
    Connect(this, MHelpUsing, "MHelpUsingClick", [this] { ShowWindowHelp(this, 10005); });
    Connect(this, MHelpOverview, "MHelpOverviewClick", [this] { ShowWindowHelp(this, 10530); });
    Connect(this, MAbout, "MAboutClick", [this] {
        // The same arrangement as for the shutdown hook: an unset hook is logged instead of
        // called.
        if (OnAbout)
            OnAbout();
        else
            LogNotAvailable("About");
    });
    Connect(this, MMemoryManager, "MMemoryManagerClick", [this] {
        if (OnMemoryManager)
            OnMemoryManager();
        else
            LogNotAvailable("The memory manager window");
    });
    Connect(this, MMXCache, "MMXCacheClick", [this] { MXCacheClick(); });
    Connect(this, MDebug, "MDebugClick", [this] { DebugMatchClick(); });
}

// ---- the command bar --------------------------------------------------------------------------

void TFormConsole::BuildCommandBar() {
    // 1. Everything of the last build goes.
    MenuCommands->clear();
    // Takes the buttons out of the bar but does not delete them; they remain children of the bar.
    ToolBar->clear();
    // Buttons built by earlier runs are recognised by their Tag property and deleted, or they
    // would pile up with each rebuild. A tool button without a Tag, such as the one Qt itself
    // keeps in a bar for the overflow, is left alone.
    for (QToolButton* button :
         ToolBar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->property("Tag").isValid())
            delete button;
    // 2. The bar and its captions follow the two checks.
    const bool captions = MShowToolbarCaptions->isChecked();
    // Only the visibility changes. The entries are still gone through when the bar is hidden,
    // because the same loop fills the Commands menu.
    CoolBar->setVisible(MShowToolbar->isChecked());
    // Has to be set before the loop, since each new button copies its style from the bar.
    ToolBar->setToolButtonStyle(captions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    // 3. One control per entry.
    std::vector<std::shared_ptr<storage::TConfigButton>> buttons;
    // The list is copied, and its shared pointers keep the entries alive during the loop even if
    // the configuration gets another list meanwhile. Without a configuration the list stays empty,
    // which leaves an empty bar and hides the Commands menu.
    if (storage::TConfig* config = runtime::ServerConfig())
        buttons = config->WithObjects([](storage::TConfigObjects& o) { return o.m_ButtonBar; });
    const platform::ui::TImageList& images = ObjectImages().ImageList16;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const storage::TConfigButton& entry = *buttons[i];
        // The tag is the position in the whole list, counting separators and menu entries too,
        // because CommandButtonClick uses it as an index into that same list. For a button, a
        // separator and a menu entry the tags are 0, 1 and 2, so the first item of the menu has
        // tag 2.
        const int tag = static_cast<int>(i);
        // The hint holds a short and a long text divided by the first bar. "Mail|Collects the
        // mail" gives the tip "Mail" and the status text "Collects the mail". Without a bar find
        // returns npos, substr takes the whole hint, and both texts are the same.
        const std::string tip = entry.m_Hint.substr(0, entry.m_Hint.find('|'));
        const auto bar = entry.m_Hint.find('|');
        const std::string statusTip = bar == std::string::npos ? tip : entry.m_Hint.substr(bar + 1);
        switch (entry.m_ButtonType) {
        case storage::TConfigButton::kToolbarButton:
        case storage::TConfigButton::kToolbarSeparator: {
            auto* button = new QToolButton(ToolBar);
            button->setProperty("Tag", tag);
            button->setAutoRaise(true);
            // A separator is drawn by a narrow button that is disabled, so it can't be clicked. It
            // has a Tag like the others and therefore goes with them at the next rebuild.
            if (entry.m_ButtonType == storage::TConfigButton::kToolbarSeparator) {
                button->setObjectName(QStringLiteral("ToolDivider%1").arg(tag));
                button->setProperty("Divider", true);
                button->setEnabled(false);
                button->setFixedWidth(8);
                // The same heights as the buttons below, 40 with captions and 24 without, so that
                // the divider spans the row.
                button->setFixedHeight(captions ? 40 : 24);
            } else {
                button->setObjectName(QStringLiteral("ToolButton%1").arg(tag));
                button->setText(QString::fromStdString(entry.m_Caption));
                // The image number comes from the configuration and may be negative or past the
                // end of the list. The button is then left without an icon, and the caption and
                // the command still work.
                if (entry.m_Image >= 0 && entry.m_Image < images.Count())
                    button->setIcon(images.Icon(entry.m_Image));
                button->setIconSize(QSize(16, 16));
                button->setToolButtonStyle(ToolBar->toolButtonStyle());
                button->setStatusTip(QString::fromStdString(statusTip));
                // With captions the button already carries its text, so the tip is given only to
                // the bare icon.
                if (!captions)
                    button->setToolTip(QString::fromStdString(tip));
                // With captions just the height is fixed and the width may grow with the text; an
                // icon alone gets a square of 24 by 24.
                if (captions) {
                    button->setFixedHeight(40);
                    button->setMinimumWidth(40);
                } else {
                    button->setFixedSize(24, 24);
                }
                // The handler keeps the tag and not the entry, so a click runs what the
                // configuration holds at that moment.
                connect(button, &QToolButton::clicked, this, [this, tag](bool) {
                    Guarded("CommandButtonClick", [&] { CommandButtonClick(tag); });
                });
            }
            // The bar takes the button over here. Buttons appear in the order of these calls,
            // which is the order of the list.
            ToolBar->addWidget(button);
            break;
        }
        // Menu entries go through the same CommandButtonClick with the same numbering, so a script
        // runs alike from the bar and from the menu.
        case storage::TConfigButton::kMenuEntry: {
            QAction* item = MenuCommands->addAction(QString::fromStdString(entry.m_Caption));
            item->setData(tag);
            item->setStatusTip(QString::fromStdString(statusTip));
            item->setToolTip(QString::fromStdString(tip));
            connect(item, &QAction::triggered, this, [this, tag](bool) {
                Guarded("CommandButtonClick", [&] { CommandButtonClick(tag); });
            });
            break;
        }
        case storage::TConfigButton::kMenuSeparator:
            MenuCommands->addSeparator();
            break;
        // An unknown type gets no control but still uses up its number, so the tags after it stay
        // right.
        default:
            break;
        }
    }
    // 5. "&Commands" only with items.
    MenuCommands->menuAction()->setVisible(!MenuCommands->actions().isEmpty());
}

void TFormConsole::CommandButtonClick(int tag) {
    storage::TConfig* config = runtime::ServerConfig();
    // A negative tag would turn into a huge index in the cast below, so it is refused here; the
    // upper end is tested against the list itself.
    if (config == nullptr || tag < 0)
        return;
    // The list may have become shorter since the bar was built, so the tag is checked again. The
    // shared pointer keeps the entry alive while its script runs, after WithObjects has returned,
    // even if the script or someone else replaces the button list.
    const auto entry = config->WithObjects(
        [tag](storage::TConfigObjects& o) -> std::shared_ptr<storage::TConfigButton> {
            if (tag >= static_cast<int>(o.m_ButtonBar.size()))
                return nullptr;
            return o.m_ButtonBar[static_cast<std::size_t>(tag)];
        });
    if (entry == nullptr)
        return;
    script::TRunSettings settings;
    // The caption serves as the script's name, as these lines come from the configuration and have
    // no file name.
    settings.Name = entry->m_Caption;
    settings.Trust = script::TScriptTrust::Trusted;
    // A failing script reports through the script engine; the caller logs what escapes.
    script::RunScriptLines(entry->m_Script, settings);
}

// For callers that want the effect of a click from code. setChecked emits toggled but not
// triggered, and toggled is the signal CreateMainMenus listens to for these two items, so nothing
// else needs to be called.
void TFormConsole::ToolbarMenuItemClick(QAction* item) {
    if (item == nullptr)
        return;
    item->setChecked(!item->isChecked()); // toggled: enables the captions item, rebuilds
}

// ---- services ----------------------------------------------------------------------------------

void TFormConsole::BuildStartServiceMenu() {
    // Cleared before the checks, so that without a configuration or a service list the menu ends
    // up empty instead of offering services that are gone. Clearing also deletes the old actions
    // together with their connections.
    MenuStartService->clear();
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    const auto list =
        config->WithObjects([](storage::TConfigObjects& o) { return o.m_ServiceList; });
    if (list == nullptr)
        return;
    // One item is added for each position in the list, whatever stands there, so that the number
    // of an item and the position in the list stay equal.
    for (std::size_t i = 0; i < list->m_Items.size(); ++i) {
        const storage::TServiceConfig* service = list->m_Items[i].get();
        std::string caption;
        const std::string port = service != nullptr ? service->m_Port : std::string();
        switch (storage::GetServiceKind(service)) {
        case storage::kServiceSMTP:
            // The port is kept as text and put in as it stands: "25" gives "SMTP - Mail Server
            // (25)".
            caption = Format("SMTP - Mail Server (%s)", port);
            break;
        case storage::kServicePOP3:
            caption = Format("POP3 - Mailbox Server (%s)", port);
            break;
        case storage::kServiceNNTP:
            caption = Format("NNTP - News Server (%s)", port);
            break;
        case storage::kServiceHTTP:
            caption = Format("HTTP - Web Server/Proxy (%s)", port);
            break;
        case storage::kServiceGateway:
            caption = Format("KA9Q/Pegasus Gateway (%s)", port);
            break;
        case storage::kServiceProxy:
            // The tunnel also shows where it leads. The cast relies on GetServiceKind having said
            // kServiceProxy, so m_RemoteServer may be read only in this case.
            caption =
                Format("TCP/IP Tunnel Proxy (%s - %s)", port,
                       static_cast<const storage::TProxyServiceConfig*>(service)->m_RemoteServer);
            break;
        case storage::kServiceLog:
            caption = Format("LOG - Remote Logging Server (%s)", port);
            break;
        case storage::kServiceFinger:
            caption = Format("FINGER - User Information Server (%s)", port);
            break;
        default:
            break;
        }
        QAction* item = MenuStartService->addAction(QString::fromStdString(caption));
        item->setObjectName(QStringLiteral("MStartService%1").arg(i));
        item->setData(static_cast<int>(i));
        // The position is captured, not the service pointer, which could be dead by the time of
        // the click. StartServiceClick looks the service up again.
        const int tag = static_cast<int>(i);
        Connect(this, item, "StartServiceClick", [this, tag] { StartServiceClick(tag); });
    }
}

void TFormConsole::StartServiceClick(int tag) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || tag < 0)
        return;
    // A copy: the listener takes its own, and the list may change while it starts.
    std::unique_ptr<storage::TServiceConfig> service = config->WithObjects(
        [tag](storage::TConfigObjects& o) -> std::unique_ptr<storage::TServiceConfig> {
            // The menu can be older than the list, so the position is tested again. An empty slot
            // or a position past the end gives null, and the click then does nothing.
            if (o.m_ServiceList == nullptr ||
                tag >= static_cast<int>(o.m_ServiceList->m_Items.size()))
                return nullptr;
            const auto& item = o.m_ServiceList->m_Items[static_cast<std::size_t>(tag)];
            return item != nullptr ? item->Clone() : nullptr;
        });
    if (service != nullptr)
        runtime::StartServiceListener(*service);
}

// ---- dial-up -----------------------------------------------------------------------------------

void TFormConsole::GoOnlineWithClick(int index) {
    storage::TConfig* config = runtime::ServerConfig();
    // Two limits apply: the index must lie within the fixed set of menu items, as MGoOnlineWith is
    // read with it, and below it must also lie within the configured entries, which may be fewer.
    if (config == nullptr || index < 0 || index >= kGoOnlineItems)
        return;
    const auto settings = config->Settings();
    if (index >= static_cast<int>(settings->m_RASEntries.size()))
        return;
    const std::string entry = settings->m_RASEntries[static_cast<std::size_t>(index)];
    // The state from before the click, since the handler in CreateMainMenus has already undone
    // Qt's flip. Checked means that this entry is the one in use.
    const bool wasChecked = MGoOnlineWith[static_cast<std::size_t>(index)]->isChecked();
    // Written only when another entry was chosen. Picking the current one again would otherwise
    // mark the configuration as changed for nothing.
    if (!wasChecked) {
        // ChangeSettings marks the configuration changed.
        config->ChangeSettings([&entry](storage::TServerSettings& s) { s.m_RASEntry = entry; });
    }
    // The click left the checks untouched, so the menu is updated after the new entry is stored.
    // Going online comes last, with the choice already in the settings, and happens for an already
    // checked entry too.
    UpdateDialupMenu();
    runtime::GoOnline();
}

// ---- Compress Database -------------------------------------------------------------------------

void TFormConsole::MCompressDatabaseClick() {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (config == nullptr || database == nullptr)
        return;
    // Greyed for the whole run, so that a second compression can't be started from the menu while
    // this one is going on.
    MCompressDatabase->setEnabled(false);
    // The destructor puts the item back and closes the progress window on every way out: the
    // normal end, a cancel, or an exception from one of the calls below.
    struct TRestore {
        QAction* item;
        ~TRestore() {
            item->setEnabled(true);
            HideProgress();
        }
    } restore{MCompressDatabase};

    // Only names are collected, not objects. The run can take long, and each mailslot is looked up
    // again when its turn comes.
    const std::vector<std::string> mailslots = config->MailslotNames();
    std::vector<std::string> groups;
    config->WithObjects([&groups](storage::TConfigObjects& o) {
        for (const auto& group : o.m_Newsgroups)
            if (group != nullptr)
                groups.push_back(group->m_Name);
    });
    // Mailboxes and newsgroups share one scale. With 3 mailboxes and 2 groups the total is 5 and
    // the positions run from 0 to 4, hence total - 1 as the upper end.
    const int total = static_cast<int>(mailslots.size() + groups.size());
    ShowProgress(0, total - 1, "Starting Compression", true, "Compressing Database");
    const auto setText = [](const std::string& text) {
        // The window is tested at each text, since it need not be there for the whole run.
        if (FormProgress != nullptr)
            FormProgress->LabelDescription->setText(QString::fromStdString(text));
    };
    int counter = 0;
    const auto compact = [database](const std::string& path) {
        // The guard holds the volume for this one path and lets go at the end of the lambda, so no
        // volume is kept back while the next one is worked on. A path without a store is passed
        // over.
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(path);
        if (store.get() == nullptr)
            return;
        // A volume that can't be compacted is no error for the run: it is logged and the next one
        // follows.
        if (!store->CompactVolume())
            runtime::LogEvent(runtime::lcSystemInformation, 0,
                              "Compress Database: " + path + " was not compacted (in use)");
    };
    bool cancelled = false;
    for (const std::string& name : mailslots) {
        const auto mailslot = config->FindMailslot(name);
        if (mailslot == nullptr)
            continue; // gone since the list was read
        setText(Format("Compressing Mailbox %s (%s)", name, mailslot->m_Description));
        // Counted only for mailslots that still exist, so the bar stops short of its end when some
        // have gone.
        SetProgressPosition(counter++);
        // Caught inside the loop, so that one failing mailbox does not end the run and
        // ReleaseMailslot below is still reached.
        try {
            compact("mail\\inbox\\" + name + "\\");
        } catch (...) {
            runtime::LogCurrentException("MCompressDatabaseClick");
        }
        // Pairs with FindMailslot above and comes before the cancel test, so that a cancelled run
        // does not leave the mailslot unreleased.
        config->ReleaseMailslot(mailslot);
        // Asked between volumes only. The one being compacted is finished first, and a cancel here
        // also skips all newsgroups.
        if (ProgressCancelled()) {
            cancelled = true;
            break;
        }
    }
    if (!cancelled) {
        for (const std::string& name : groups) {
            setText(Format("Compressing Newsgroup %s", name));
            SetProgressPosition(counter++);
            try {
                compact("news\\groups\\" + name + "\\");
            } catch (...) {
                runtime::LogCurrentException("MCompressDatabaseClick");
            }
            // No flag is needed here, since nothing but the cleanup of restore follows.
            if (ProgressCancelled())
                break;
        }
    }
}

// ---- search and selection ----------------------------------------------------------------------

void TFormConsole::SearchObject(bool ask) {
    // Enables Search Again on every way out, even when the prompt was cancelled or nothing was
    // found.
    struct TEnableAgain {
        QAction* item;
        ~TEnableAgain() { item->setEnabled(true); }
    } enableAgain{MSearchAgain};
    if (ask) {
        // The prompt starts with the last text. It works on a copy, so a cancel leaves the text
        // for Search Again as it was.
        std::string text = m_searchText;
        if (!platform::ui::InputQuery("Enter search string", "Search for object", text))
            return;
        m_searchText = text;
    }
    // The tree is flattened into one list, each parent followed by its children and closed
    // branches included. Stepping to the next node and wrapping round then becomes plain index
    // arithmetic.
    std::vector<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItemIterator it(TreeView); *it != nullptr; ++it)
        nodes.push_back(*it);
    if (nodes.empty())
        return;
    // Both sides are put in lower case and any part of the text may match: "sal" finds "Sales".
    const std::string wanted = storage::LowerCase(m_searchText);
    storage::TConfig* config = runtime::ServerConfig();
    const auto matches = [&](QTreeWidgetItem* node) {
        const std::string text = node->text(0).toStdString();
        if (storage::LowerCase(text).find(wanted) != std::string::npos)
            return true;
        const int image = NodeImage(node);
        // Nodes with one of these images are also searched by the mailslot description belonging
        // to their text, so such a node can be found although its visible name does not contain
        // the words. Without a configuration only the names are compared.
        if (config != nullptr && (image == 4 || image == 5 || image == 6 || image == 40))
            return storage::LowerCase(config->GetMailslotDescription(text)).find(wanted) !=
                   std::string::npos;
        return false;
    };
    QTreeWidgetItem* selected = TreeView->currentItem();
    const auto at = std::find(nodes.begin(), nodes.end(), selected);
    const std::size_t count = nodes.size();
    std::size_t start = 0;
    std::size_t visits = count;
    // The search begins behind the current node and leaves that node out, so a repeat moves on
    // instead of finding the same one. With 5 nodes and the current one at index 3, start is 4 and
    // visits is 4, which tests 4, 0, 1 and 2. Without a current node all 5 are tested from 0.
    if (selected != nullptr && at != nodes.end()) {
        start = static_cast<std::size_t>(at - nodes.begin()) + 1;
        visits = count - 1;
    }
    for (std::size_t i = 0; i < visits; ++i) {
        QTreeWidgetItem* node = nodes[(start + i) % count];
        if (matches(node)) {
            // Making the hit the current item is also what lets the next Search Again continue
            // from there; no other position is kept.
            TreeView->setCurrentItem(node);
            TreeView->scrollToItem(node);
            return;
        }
    }
    // Reached when no other node matches, which includes a tree whose single node is already the
    // current one.
    platform::ui::ShowInformation("Could not find the specified object");
}

void TFormConsole::SelectAllRows(bool invert) {
    const int rows = ListView->ItemCount();
    // When inverting, each row is decided by its own present state, and changing one row does not
    // affect the test of the next.
    for (int row = 0; row < rows; ++row)
        ListView->SetSelected(row, invert ? !ListView->IsSelected(row) : true);
}

// ---- windows -----------------------------------------------------------------------------------

void TFormConsole::UpdateWindowsMenu(const std::vector<std::pair<std::string, QWidget*>>& items,
                                     bool more) {
    // The loop runs over the fixed items and not over the windows: names beyond the last item are
    // left out here, and more tells whether the item for the full list is shown.
    for (std::size_t i = 0; i < MWindows.size(); ++i) {
        QAction* item = MWindows[i];
        if (i < items.size()) {
            item->setText(QString::fromStdString(items[i].first));
            // Stored as a QObject pointer because WindowClick reads it back as that type.
            item->setData(QVariant::fromValue(static_cast<QObject*>(items[i].second)));
            item->setVisible(true);
        } else {
            // The old pointer is dropped too, so that an unused item does not keep the address of
            // a window.
            item->setData(QVariant());
            item->setVisible(false);
        }
    }
    MWindowsSeparator->setVisible(more);
    MMore->setVisible(more);
}

namespace {

// Accepts null, so both callers can hand over what they found without a test.
void BringToFront(QWidget* window) {
    if (window == nullptr)
        return;
    window->show();
    // show() alone leaves a minimised window minimised, so it is restored first. raise() then puts
    // it above the others and activateWindow() gives it the keyboard.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

void TFormConsole::WindowClick(int index) {
    if (index < 0 || index >= static_cast<int>(MWindows.size()))
        return;
    // The window may have gone since the menu was filled: only a listed one is shown.
    QObject* target = MWindows[static_cast<std::size_t>(index)]->data().value<QObject*>();
    // The stored pointer is only compared, never followed, until it has been met among the living
    // top-level windows. An item without data gives null, which matches none of them.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window == target)
            BringToFront(window);
}

void TFormConsole::MMoreClick() {
    // If no window is chosen the result is null and nothing happens.
    BringToFront(ChooseOpenWindow());
}

// ---- files -------------------------------------------------------------------------------------

void TFormConsole::RunScriptClick() {
    platform::ui::TFileDialog dialog;
    // The filter, the default extension and the first file name come from the form's dialog
    // settings; only the title is set here.
    dialog.title = "Run Script";
    dialog.filter = OpenDialogScript.Filter;
    dialog.defaultExt = OpenDialogScript.DefaultExt;
    dialog.fileName = OpenDialogScript.FileName;
    if (!platform::ui::PromptOpenFile(dialog))
        return;
    script::TRunSettings settings;
    settings.Name = dialog.fileName;
    settings.Trust = script::TScriptTrust::Trusted;
    // Nothing is caught here. What the script lets escape goes to Guarded at the menu connection
    // and ends up in the log.
    script::RunScript(dialog.fileName, nullptr, nullptr, settings);
}

void TFormConsole::ExportConfigurationClick() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    platform::ui::TFileDialog dialog;
    dialog.title = "Export Configuration";
    dialog.filter = SaveDialog.Filter;
    dialog.defaultExt = SaveDialog.DefaultExt;
    dialog.fileName = SaveDialog.FileName;
    if (!platform::ui::PromptSaveFile(dialog))
        return;
    // Asked only when the file exists. Any answer other than Yes leaves it untouched.
    if (platform::FileExists(dialog.fileName) &&
        platform::ui::Confirm(dialog.fileName + " already exists.\nDo you want to replace it?",
                              platform::ui::mrNo, "Export Configuration") != platform::ui::mrYes)
        return;
    // A failed export is shown to the user at once; left to Guarded it would appear in the log
    // only.
    try {
        config->ExportToINIFile(dialog.fileName);
    } catch (const std::exception& error) {
        platform::ui::ShowError(error.what());
    }
}

void TFormConsole::ImportConfigurationClick() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    // No is passed as the default answer, and the import goes on only after an explicit Yes,
    // before any file is asked for.
    if (platform::ui::Confirm(
            "Warning:  This is a debugging tool and is not recommended by the developers.  You "
            "can copy your setup using the 'configuration' directory in the database.  Continue?",
            platform::ui::mrNo) != platform::ui::mrYes)
        return;
    platform::ui::TFileDialog dialog;
    dialog.title = "Select Configuration to Import";
    dialog.filter = OpenDialog.Filter;
    dialog.defaultExt = OpenDialog.DefaultExt;
    dialog.fileName = OpenDialog.FileName;
    if (!platform::ui::PromptOpenFile(dialog))
        return;
    try {
        config->ImportFromINIFile(dialog.fileName);
    } catch (const std::exception& error) {
        // Nothing was changed: nothing to rebuild or save.
        platform::ui::ShowError(error.what());
        return;
    }
    // The tree is rebuilt before saving, so it already shows the imported configuration if Save
    // should throw.
    BuildTree();
    config->Save();
}

void TFormConsole::ImportMailboxesClick() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    // Read before the file dialog opens, so the mailboxes go to the group that was selected when
    // the command was given.
    const int group = SelectedMailGroupId();
    platform::ui::TFileDialog dialog;
    dialog.title = "Select the file to import from";
    dialog.filter = OpenDialogImport.Filter;
    dialog.defaultExt = OpenDialogImport.DefaultExt;
    dialog.fileName = OpenDialogImport.FileName;
    if (!platform::ui::PromptOpenFile(dialog))
        return;
    // The format follows the filter chosen in the dialog and not the extension of the file: the
    // third filter reads INI, each other one CSV.
    if (dialog.filterIndex == 3)
        ImportMailboxesFromINI(*config, dialog.fileName, group);
    else
        ImportMailboxesFromCSV(*config, dialog.fileName, group);
    // Both views are refreshed after the import, whichever format was read, so that the new
    // mailboxes appear.
    ShowNodeList();
    RebuildMailTree();
}

// ---- debugging ---------------------------------------------------------------------------------

void TFormConsole::MXCacheClick() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    const std::string path = config->HostPath(mail::kMXCacheFile);
    // No cache file means there is nothing to show, and the command ends without a message.
    if (!platform::FileExists(path))
        return;
    // The file is read anew at each click, so the viewer shows what is on disk and not what the
    // running server may hold in memory.
    storage::TStreamStringList lines;
    lines.LoadFromTextFile(path);
    ShowTextViewer("MX Cache", lines);
}

// Tries the wildcard matching by hand: the first prompt takes the text, the second the pattern.
// Cancelling the first skips the second, since || stops at the first true.
void TFormConsole::DebugMatchClick() {
    std::string text;
    std::string pattern;
    if (!platform::ui::InputQuery("", "", text) || !platform::ui::InputQuery("", "", pattern))
        return;
    platform::ui::ShowInformation(storage::MatchWildcardEx(text, pattern) ? "match" : "failed");
}

} // namespace vorlix::console
