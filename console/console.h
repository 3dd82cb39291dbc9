// console.h - TFormConsole, the administrator's main window inside the server ("Vorlix!
// Console"): a tree of server objects on the left, the owner-data list of the selected node's
// contents on the right, the command bar above them and a five-panel status bar below. It is
// made once at start-up, lives for the whole run and is shown and hidden, never re-created.
//
// This unit holds the window itself: its creation and destruction, the object tree and how
// each branch is filled from the configuration, the remembered layout (tree width, command bar
// checks, the expanded nodes, the window placement) and the status bar, and the entry points
// through which the rest of the server keeps the views current (the connection list, watched
// store directories, the mail tree, the activity and connection texts, "Go Online with").
//
// Layout values live under HKEY_CURRENT_USER "\Software\Falmere Technologies\Vorlix!\Console\":
// "TreeView.Width", "VisibleIcons", "VisibleCaptions", and below "TreeViewExpansions\" one
// empty string value per expanded node, named Format("%s/%d", node text, image index).
//
// The commands on the current object (the File menu's object items and the pop-up menu) live in
// objcommands.cpp, objdelete.cpp and objdrag.cpp; they open dialogs only through the table of
// entry routines (console/consoledialogs.h).
//
// Tree nodes are QTreeWidgetItems that keep their image index (also their object type) in the
// item data role TMailGroupTree::kImageRole; they refer to configuration objects by name only,
// so a node never outlives what it shows. Main thread only.
#pragma once

#include "console/virtuallist.h"
#include "storage/datetime.h"

#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorlix::storage {
class TAFSDirectory;
class TConfig;
class TConfigCrawler;
class TConfigNewsHost;
} // namespace vorlix::storage

namespace vorlix::console {

// What the status bar shows of the dial-up state: whether the server counts as online, when the
// current connection was made and its entry (empty when the dial-up code made none), and the
// next scheduled dial-up with the entry of its schedule (storage::kNoScheduleTime when none).
// The default reads runtime::IsOnline, the online cycle when one is installed and
// runtime::DialupState.
class TConsoleStatusInputs {
public:
    virtual ~TConsoleStatusInputs() = default;
    virtual bool IsOnline();
    virtual storage::TDateTime ConnectedAt();
    virtual std::string ConnectedEntry();
    virtual storage::TDateTime NextScheduledDialup();
    virtual std::string NextScheduledEntry();
};
// Installs the inputs (nullptr: the default). They must outlive their installation.
void SetConsoleStatusInputs(TConsoleStatusInputs* inputs);

// The console's status bar: panels of a fixed width side by side, each a text (with or without a
// lowered bevel) or drawn by its owner (OnDrawPanel).
class TConsoleStatusBar : public QStatusBar {
public:
    struct TPanel {
        QString Text;
        int Width = 50;
        bool Bevel = true;
        bool OwnerDraw = false;
    };

    explicit TConsoleStatusBar(QWidget* parent = nullptr);

    std::vector<TPanel> Panels;
    QRect PanelRect(int index) const;

    std::function<void(QPainter& painter, int panel, const QRect& rect)> OnDrawPanel;
    std::function<void()> OnResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class TFormConsole : public QMainWindow {
public:
    // Status bar bits of UpdateStatusBar.
    enum : unsigned {
        sbObjects = 1,    // panel 0: the hint, or the objects of the list
        sbOutgoing = 2,   // panel 2: the outgoing count (and the tray hint)
        sbConnection = 4, // panel 4: the activity, or the connection or schedule text
        sbRepaint = 8,    // the whole bar
    };
    // List sources.
    enum : int { lsObjects = 0, lsDirectory = 1, lsThreads = 2 };
    static constexpr int kGoOnlineItems = 10;

    explicit TFormConsole(QWidget* parent = nullptr);
    ~TFormConsole() override;

    // Clicks the menu item (QAction) or speed button (QAbstractButton) of this window whose
    // address is item, as the user would; any other address is ignored, never dereferenced.
    // True when one was clicked.
    bool ClickCommand(void* item);
    // The main-menu entry a script's "CONSOLEMENUCOMMAND" clicks: the first entry, depth first
    // in menu order and never inside MenuCommands, whose caption has the caption's
    // runtime::MenuCommandKey; null when there is none or it is hidden or disabled.
    QAction* FindMenuCommand(const std::string& caption) const;

    // ---- entry points of the rest of the server (main thread) ----
    // The connection list changed: a row added (-1) or the row at index went / one row's text.
    void UpdateThreads(int index);
    void UpdateThread(int index);
    // A watched store changed: an entry added (-1) or the entry at index deleted / one entry's
    // attribute. A store that is neither the listed one nor the outbox is never touched.
    void UpdateDirectory(storage::TAFSDirectory* directory, int index);
    void UpdateDirectoryItem(storage::TAFSDirectory* directory, int index);
    // Refreshes the status panels of the bits (sbObjects ... sbRepaint).
    void UpdateStatusBar(unsigned bits);
    // An activity in panels 3 and 4 (icon 0 with an empty text ends it).
    void ShowActivity(int icon, const std::string& text);
    // After the dial-up options changed: the next dial-up worked out again.
    void RefreshScheduleText();
    // "Go Online with": one item per dial-up entry (the first ten), the current one checked.
    void UpdateDialupMenu();
    // The command bar and the "&Start Service" submenu, from the configuration.
    void BuildCommandBar();
    void BuildStartServiceMenu();

    // ---- the menus' commands (consolemenus.cpp) ----
    // Runs the script of the button entry numbered tag as one trusted script; a tag outside
    // the list does nothing.
    void CommandButtonClick(int tag);
    // "Show &Toolbar" / "Show Toolbar Ca&ptions": the item's check inverted, the captions item
    // enabled only with the toolbar shown, the command bar rebuilt.
    void ToolbarMenuItemClick(QAction* item);
    // Starts the listener of the service numbered tag in the configuration's service list.
    void StartServiceClick(int tag);
    // "Go Online with" item i: the current dial-up entry, then "&Go Online".
    void GoOnlineWithClick(int index);
    // Compacts every mailslot's and every newsgroup's store behind the progress window.
    void MCompressDatabaseClick();
    // "Search for &object..." (ask) and "Search A&gain".
    void SearchObject(bool ask);
    const std::string& SearchText() const { return m_searchText; }
    // "Select &All" and "&Invert Selection".
    void SelectAllRows(bool invert);
    // The "&Windows" menu: its ten items show the windows given, "&More..." when more is true.
    void UpdateWindowsMenu(const std::vector<std::pair<std::string, QWidget*>>& items, bool more);
    void WindowClick(int index);
    void MMoreClick();
    // "Run Script...", "&Export Configuration...", "Import &Configuration...", the debug items.
    void RunScriptClick();
    void ExportConfigurationClick();
    void ImportConfigurationClick();
    // "Import &Mailboxes...": a file picked, then the INI or CSV import into the selected
    // node's mail group.
    void ImportMailboxesClick();
    void MXCacheClick();
    void DebugMatchClick();
    // The main form's commands the console forwards: "&Shutdown Server" and "&About %s", and
    // "(DEBUG) Memory Manager", which shows the diagnostics window of the program's forms. The
    // program body and the forms install them; empty ones log that they are not available.
    std::function<void()> OnShutdownServer;
    std::function<void()> OnAbout;
    std::function<void()> OnMemoryManager;

    // ---- the tree ----
    void BuildTree();
    void RebuildPOP3Tree();
    void RebuildMailTree();
    void RebuildNewsTree();
    void RebuildCrawlerTree();
    void RebuildUserTree();
    // Fills the list for the selected node.
    void ShowNodeList();
    // The expansion key of a node: Format("%s/%d", text, image).
    static std::string ExpansionKey(const QTreeWidgetItem& node);
    static int NodeImage(const QTreeWidgetItem* node);
    bool InExpansionSet(const std::string& key) const;
    // The width the tree has, or will have when the window is shown.
    int TreeViewWidth() const;

    // ---- the list ----
    // Gives the list view its row count; flags 3 keep the scroll position and leave the other
    // rows as they are, 0 resets the view.
    void SetRowCount(int count, int flags);
    // Repaints the whole list once per count given.
    void RefreshListOnce();
    int RowCount() const { return m_rowCount; }
    int ListSource() const { return m_listSource; }
    int HeaderClass() const { return m_headerClass; }
    storage::TAFSDirectory* ListedDirectory() const { return m_directory; }
    // Makes the store at the path (below the database root; empty for none) the listed one.
    void OpenListDirectory(const std::string& path, bool volume);
    // Releases the listed store (a delete command does before it removes the store).
    void CloseListDirectory();

    // ---- header classes (consolelists.cpp) ----
    // A class's registry name: "default" for 0 and every number without a name of its own.
    static std::string GetHeaderClassName(int headerClass);
    // The registry key of a class's stored layout, below HKEY_CURRENT_USER.
    static std::string HeaderClassKey(int headerClass);
    // Switches the list to the class (nothing when it is current): the old layout is stored,
    // the new one read from the registry or, when none is stored or it cannot be read, the
    // class's defaults.
    void LoadHeaderClass(int headerClass);
    // Writes the current class's layout: style, columns, order, captions, widths, alignments.
    void StoreHeaderClass();
    // Checks the view menu's item of the style and gives the list that style (0 large icons,
    // 1 small icons, 2 list, 3 details).
    void SetViewStyle(int style);

    // ---- rows (consolelists.cpp) ----
    // The list view's question for a cell: SubItem is a column index, or minus a column id.
    void ListViewODGetItemInfo(int item, int subItem, int mask, TODItemInfo& info);
    // The text of the column id for the row, whatever columns are shown.
    std::string GetRowColumnText(int row, int columnId);
    // The row's picture: the row type, the message picture or the connection state.
    int GetRowImage(int row);
    // The store entry name of a store row.
    std::string GetRowEntryName(int row);
    // The row type of an object row (also its picture); 0 beyond the rows.
    int GetRowType(int row);
    // The object commands act on: the selected node with the tree focused, the focused (else
    // the first selected) row with the list focused; empty / 0 otherwise.
    std::string GetCurrentObjectName();
    int GetCurrentObjectType();
    // The selection or the focus in the list changed: the menus follow the object type.
    void ListViewChange();
    void ListViewEnter();
    // Called with the current object type whenever the menus should follow it.
    std::function<void(int objectType)> OnObjectMenus;
    int ObjectRowCount() const { return static_cast<int>(m_rows.size()); }

    // ---- object commands (objcommands.cpp, objdelete.cpp, objdrag.cpp) ----
    // The command bits of an object type (the File menu's and the pop-up menu's object items).
    enum : unsigned {
        ocAction = 1,
        ocProperties = 2,
        ocRename = 4,
        ocDelete = 8,
        ocClearHostAssignments = 16,
        ocCloseConnection = 32,
        ocFetch = 128,
        ocClearPOP3Tags = 256,
        ocSuspend = 512,
        ocResume = 1024,
    };
    struct TObjectCommands {
        unsigned Bits = 0;
        const char* ActionCaption = nullptr; // none: nullptr
    };
    static TObjectCommands ObjectCommands(int objectType);
    // Whether the properties dialog of the object type is there (its table entry is filled).
    bool PropertiesAvailable(int objectType) const;
    // Shows, captions and enables the object items of both menus for the object type.
    void UpdateObjectMenus(int objectType);
    void ShowProperties();
    void RunAction();
    void DeleteSelection();
    // Type 4, 6 or 40.
    void NewMailslot(int type);
    void NewMailGroup();
    void NewFingerRecord();
    void NewWebCrawler();
    void ClearHostAssignments();
    // "&Mark for Download" and "Clear POP3 &Tags" on the selected rows of the listed store.
    void MarkForDownload();
    void ClearPOP3Tags();
    void AddFileToArchive();
    // The focused connection row: closed, paused (true) or resumed (false).
    void CloseConnection();
    void PauseConnection(bool pause);
    void ListViewDblClick();
    // The end of editing an archive row's label: text is the new name, given back as the
    // name the row keeps.
    void ListViewEdited(int item, std::string& text);
    // Whether a drag from the list (else from the tree) may drop on the node, and the drop.
    bool TreeViewDragOver(bool fromList, QTreeWidgetItem* target);
    void TreeViewDragDrop(bool fromList, QTreeWidgetItem* target);
    // Copies of the selected messages of the listed store, put into the pending queue for
    // delivery from the sender to the one recipient.
    void DragMessages(const std::string& sender, const std::string& recipient);
    // The first child of the parent (the top level for none) whose text equals the text
    // ignoring case and whose image is the image (-1: any); the same test depth first below
    // the node.
    QTreeWidgetItem* FindChildByName(QTreeWidgetItem* parent, const std::string& text, int image);
    QTreeWidgetItem* FindNodeDeep(QTreeWidgetItem* node, const std::string& text, int image);
    // The mail group id of the selected node: a mail group's own, a mailslot's in a group,
    // else 0 (the root group).
    int SelectedMailGroupId() const;
    // Crawlers deleted while a crawler thread or a reader still held them: their ".idx" and
    // ".map" files go once nothing holds the job. True when none is waiting any more.
    bool SweepDeletedCrawlers();

    // ---- state others read ----
    // The text of a status panel.
    std::string StatusPanelText(int panel) const;
    // The notification area's hint: "Vorlix!" or "Vorlix! (n outgoing)".
    const std::string& TrayHint() const { return m_trayHint; }
    int ActivityIcon() const { return m_activityIcon; }
    const std::string& ConnectionText() const { return m_connectionText; }
    // The application's hint (the status tip of what the mouse is over); panel 0 shows it.
    void SetApplicationHint(const std::string& hint);

    // ---- controls, named as the form names them ----
    QMenuBar* MainMenu = nullptr;
    QMenu* MenuCommands = nullptr;
    QMenu* MenuView = nullptr;
    QMenu* MenuEdit = nullptr;
    QMenu* MenuOptions = nullptr;
    QMenu* MenuActions = nullptr;
    QMenu* MenuGoOnlineWith = nullptr;
    QMenu* MenuTools = nullptr;
    QMenu* MenuStartService = nullptr;
    QMenu* MenuWindows = nullptr;
    QMenu* MenuHelp = nullptr;
    // File's own items after MNFileSeparator.
    QAction* MRunScript = nullptr;
    QAction* MCloseConsole = nullptr;
    QAction* MShutdownServer = nullptr;
    // View.
    QAction* MCustomise = nullptr;
    QAction* MConfigureColumns = nullptr;
    // Options.
    QAction* MServerProperties = nullptr;
    QAction* MIncomingMail = nullptr;
    QAction* MOutgoingMail = nullptr;
    QAction* MNewsProperties = nullptr;
    QAction* MNewsgroups = nullptr;
    QAction* MDialupOptions = nullptr;
    QAction* MFirewall = nullptr;
    QAction* MRemotePOP3 = nullptr;
    QAction* MServices = nullptr;
    QAction* MWebCrawlers = nullptr;
    QAction* MUsers = nullptr;
    QAction* MScriptsAndTemplates = nullptr;
    // Actions.
    QAction* MGoOnline = nullptr;
    QAction* MGoOffline = nullptr;
    QAction* MHangupAllConnections = nullptr;
    QAction* MCancelAutomaticDisconnection = nullptr;
    QAction* MScheduleaDialupNow = nullptr;
    QAction* MViewEventLog = nullptr;
    QAction* MAutoFinger = nullptr;
    QAction* MFingerAccount = nullptr;
    QAction* MDespatch = nullptr;
    QAction* MCollectPOP3Mail = nullptr;
    QAction* MCollectNews = nullptr;
    QAction* MExpireNews = nullptr;
    QAction* MSynchroniseClock = nullptr;
    // Tools.
    QAction* MExportConfiguration = nullptr;
    QAction* MImportConfiguration = nullptr;
    QAction* MExportMailboxes = nullptr;
    QAction* MImportMailboxes = nullptr;
    QAction* MCompressDatabase = nullptr;
    QAction* MSearchObject = nullptr;
    QAction* MSearchAgain = nullptr;
    QAction* MSelectAll = nullptr;
    QAction* MInvertSelection = nullptr;
    // Windows.
    std::array<QAction*, 10> MWindows{};
    QAction* MWindowsSeparator = nullptr;
    QAction* MMore = nullptr;
    // Help.
    QAction* MHelpTopics = nullptr;
    QAction* MGettingHelp = nullptr;
    QAction* MMemoryManager = nullptr;
    QAction* MMXCache = nullptr;
    QAction* MOldConsole = nullptr;
    QAction* MDebug = nullptr;
    QAction* MShowToolbar = nullptr;
    QAction* MShowToolbarCaptions = nullptr;
    QAction* MHelpOverview = nullptr;
    QAction* MHelpUsing = nullptr;
    QAction* MAbout = nullptr;
    QAction* MLargeIcons = nullptr;
    QAction* MSmallIcons = nullptr;
    QAction* MList = nullptr;
    QAction* MDetails = nullptr;
    std::array<QAction*, kGoOnlineItems> MGoOnlineWith{};
    QMenu* MenuFile = nullptr;
    QMenu* MenuNew = nullptr;
    QAction* MUserMailbox = nullptr;
    QAction* MMailingList = nullptr;
    QAction* MArchive = nullptr;
    QAction* MMailGroup = nullptr;
    QAction* MFingerRecord = nullptr;
    QAction* MWebCrawler = nullptr;
    QAction* MAction = nullptr;
    QAction* MDelete = nullptr;
    QAction* MRename = nullptr;
    QAction* MProperties = nullptr;
    QAction* MClearHostAssignments = nullptr;
    QAction* MCloseConnection = nullptr;
    QAction* MAddFiletoArchive = nullptr;
    QAction* MFetch = nullptr;
    QAction* MClearPOP3Tags = nullptr;
    QAction* MNFileSeparator = nullptr;
    QAction* PAction = nullptr;
    QAction* PDelete = nullptr;
    QAction* PRename = nullptr;
    QAction* PClearHostAssignments = nullptr;
    QAction* PCloseConnection = nullptr;
    QAction* PFetch = nullptr;
    QAction* PClearPOP3Tags = nullptr;
    QAction* PProperties = nullptr;
    QAction* PSuspend = nullptr;
    QAction* PResume = nullptr;
    QMenu* PopupMenu = nullptr;
    QWidget* PanelMain = nullptr;
    QWidget* CoolBar = nullptr;
    QToolBar* ToolBar = nullptr;
    QTreeWidget* TreeView = nullptr;
    QSplitter* SplitterVertical = nullptr;
    TVirtualListView* ListView = nullptr;
    TConsoleStatusBar* StatusBar = nullptr;
    // What the tools' script open dialog is given when it opens.
    struct TOpenDialogSettings {
        std::string Filter;
        std::string DefaultExt;
        std::string FileName;
    } OpenDialogScript;
    // The export dialog's and the import dialogs' settings.
    TOpenDialogSettings SaveDialog;
    TOpenDialogSettings OpenDialog;
    TOpenDialogSettings OpenDialogImport;

    // The fixed nodes, in the order they are made.
    QTreeWidgetItem* NodeActiveConnections = nullptr;
    QTreeWidgetItem* NodeMail = nullptr;
    QTreeWidgetItem* NodeRemotePOP3 = nullptr;
    QTreeWidgetItem* NodeMailboxes = nullptr;
    QTreeWidgetItem* NodeOutgoingMail = nullptr;
    QTreeWidgetItem* NodeNews = nullptr;
    QTreeWidgetItem* NodeSubscriptions = nullptr;
    QTreeWidgetItem* NodeOutgoingNews = nullptr;
    QTreeWidgetItem* NodeWebCrawlers = nullptr;
    QTreeWidgetItem* NodeUsers = nullptr;
    QTreeWidgetItem* NodeFingerRecords = nullptr;

    // The "Local Groups" pseudo host (the console's own: never in the configuration).
    static constexpr const char* kLocalGroups = "Local Groups";
    const std::shared_ptr<storage::TConfigNewsHost>& LocalGroupsHost() const {
        return m_localGroups;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Creation's steps.
    void CreateControls();
    void CreateMenus();
    void FormCreate();
    void FormDestroy();
    void InitConsole();
    // The form's handlers.
    void TreeViewChange(QTreeWidgetItem* node);
    void NoteNodeExpansion(QTreeWidgetItem* node);
    void TreeViewMouseDown(const QPoint& position);
    void StatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect);
    void StatusBarResize();

    // The expansion set: load, re-apply, save.
    void LoadExpansions();
    void ApplyExpansions();
    void SaveExpansions();
    // A branch rebuilt inside one bracket, keeping the selection by text.
    void RebuildBranch(QTreeWidgetItem* root, bool deleteChildren,
                       const std::function<void()>& addChildren);
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int image);
    // The list follows a source now holding count rows: the same count refreshes it once, none
    // empties it, another count sets it and repaints rows n-2 .. n-1 (index < 0) or index .. n-1
    // (clampIndex keeps that range inside the rows).
    void FollowRowCount(int count, int index, bool clampIndex);
    std::string WorkOutConnectionText();
    // The class's default layout, applied to the emptied columns.
    void ApplyDefaultLayout(int headerClass);
    void ReadHeaderClass(int headerClass);
    void StoreRowInfo(int item, int columnId, int mask, TODItemInfo& info);
    void ConnectionRowInfo(int item, int columnId, int mask, TODItemInfo& info);
    void ObjectRowInfo(int item, int columnId, int mask, TODItemInfo& info);
    void FillObjectRows(QTreeWidgetItem* node, int image);
    void ReadCrawlerMap(const std::string& crawler);
    bool ListHasFocus() const;
    bool TreeHasFocus() const;
    // The object commands' menus and handlers, made at creation.
    void CreateObjectMenus();
    // The menus after "&File" (consolemenus.cpp), in the menu bar's order.
    void CreateMainMenus();
    void ConnectObjectCommands();
    // The entry name the object commands act on: the focused (else first selected) row's
    // entry of the listed store with the list focused, else the current object's name.
    std::string CurrentEntryName();
    // An object row's text (the object's name; a web file's URL and its cached details).
    std::string RowText(int row) const;
    // The deletions, each after its question (objdelete.cpp).
    bool DeleteMailGroup(const std::string& name);
    bool DeletePOP3Account(const std::string& name);
    void DeleteCrawler(const std::string& name);
    // True when the user was deleted.
    bool DeleteUser(const std::string& name, const std::function<bool(const std::string&)>& ask);
    // Moves a tree node below another (groups before the mailslots there).
    void MoveNode(QTreeWidgetItem* node, QTreeWidgetItem* target);

    storage::TAFSDirectory* m_directory = nullptr;
    bool m_directoryOpened = false; // this console holds a reference to m_directory
    storage::TAFSDirectory* m_watchedOutbox = nullptr;
    int m_headerClass = 0;
    int m_listSource = lsObjects;
    // One object row: its text and what it refers to (a configuration object, weakly, so that
    // a deleted one reads as gone; or the row type of a tree node or site-map line).
    struct TObjectRow {
        std::string Text;
        int Kind = 0; // the object's class as a row type; for rows without an object, the type
        std::weak_ptr<void> Object;
        bool HasObject = false;
        bool LookedUp = false;
    };
    std::vector<TObjectRow> m_rows;
    std::string m_listedPath;
    int m_rowCount = 0;
    bool m_repainted = false;
    struct TCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::set<std::string, TCaseLess> m_expansions;
    std::string m_searchText;
    std::string m_connectionText;
    std::string m_activityText;
    int m_activityIcon = 0;
    std::string m_hint;
    std::string m_trayHint;
    int m_treeWidth = 193;
    bool m_rebuilding = false;
    bool m_destroyed = false;
    std::shared_ptr<storage::TConfigNewsHost> m_localGroups;
    struct TDeletedCrawler {
        std::string Name;
        std::shared_ptr<storage::TConfigCrawler> Job;
    };
    std::vector<TDeletedCrawler> m_deletedCrawlers;
    QTimer* m_crawlerSweep = nullptr;
};

extern TFormConsole* FormConsole;

} // namespace vorlix::console
