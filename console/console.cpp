// console.cpp - the console window: creation, layout memory, the object tree, the status bar and
// the entry points of the rest of the server.
#include "console/console.h"

#include "console/imagelists.h"
#include "console/openwindows.h"
#include "platform/ui/placement.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/dialrequests.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/objtypes.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vorlix::console {

// Builds the console's main window, restores its layout from the registry and keeps list, menus
// and status bar in step with the server. Construction runs from controls to menus to FormCreate,
// which ends in InitConsole; FormDestroy saves the layout and lets go of the stores. Selecting a
// tree node loads its list, then the status text and menus follow. Change notices from the server
// repaint the list only if it shows the thing that changed. The connection text reads its facts
// through a replaceable input object.
TFormConsole* FormConsole = nullptr;

namespace {

constexpr const char* kConsoleKey = "\\Software\\Falmere Technologies\\Vorlix!\\Console\\";

QString ProductText(const char* format) {
    return QString::fromUtf8(format).arg(QString::fromUtf8(runtime::kProductName));
}

// Makes the place text for log entries from one number; anything beyond 63 characters is cut off.
std::string Format(const char* format, int a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

TConsoleStatusInputs g_defaultInputs;
// Never null, so the readers use it without a check. It does not own the object: one set from
// outside must stay alive until it is replaced.
TConsoleStatusInputs* g_inputs = &g_defaultInputs;

} // namespace

// ---- the status inputs -------------------------------------------------------------------------

bool TConsoleStatusInputs::IsOnline() {
    return runtime::IsOnline();
}

storage::TDateTime TConsoleStatusInputs::ConnectedAt() {
    return runtime::DialupState().connectedAt;
}

std::string TConsoleStatusInputs::ConnectedEntry() {
    return runtime::DialupState().connection;
}

storage::TDateTime TConsoleStatusInputs::NextScheduledDialup() {
    // The cycle's own value is current the moment it has worked it out; the published copy
    // follows with its next pass.
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle())
        return cycle->NextDialupTime();
    return runtime::DialupState().nextScheduledDialup;
}

std::string TConsoleStatusInputs::NextScheduledEntry() {
    // Without a cycle there is no pending schedule to ask, so the name is empty, while
    // NextScheduledDialup still has the published time to fall back on.
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle())
        return cycle->PendingSchedule().GetRASDialup(runtime::ServerConfig());
    return {};
}

void SetConsoleStatusInputs(TConsoleStatusInputs* inputs) {
    // Passing null brings back the built-in inputs.
    g_inputs = inputs != nullptr ? inputs : &g_defaultInputs;
}

// ---- the status bar ----------------------------------------------------------------------------

TConsoleStatusBar::TConsoleStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    setMinimumHeight(22);
}

// The left edge is the sum of the widths before the panel. With widths 400, 22 and 50, panel 2
// starts at 422 and is 50 wide. An index past the last panel gives an empty width at the right
// end; the index must not be negative.
QRect TConsoleStatusBar::PanelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index && i < static_cast<int>(Panels.size()); ++i)
        left += Panels[static_cast<std::size_t>(i)].Width;
    const int width =
        index < static_cast<int>(Panels.size()) ? Panels[static_cast<std::size_t>(index)].Width : 0;
    return QRect(left, 0, width, height());
}

// Does not call the base class, so the bar shows nothing but the panels.
void TConsoleStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < static_cast<int>(Panels.size()); ++i) {
        const TPanel& panel = Panels[static_cast<std::size_t>(i)];
        const QRect rect = PanelRect(i).adjusted(1, 1, -1, -1);
        if (panel.OwnerDraw) {
            // The painter is saved and clipped around the callback, so its pen or clip changes
            // cannot leak into the next panel.
            painter.save();
            painter.setClipRect(rect);
            if (OnDrawPanel)
                OnDrawPanel(painter, i, rect);
            painter.restore();
            continue;
        }
        // Dark lines at the top and left with light ones at the bottom and right make the panel
        // look sunken.
        if (panel.Bevel) {
            painter.setPen(palette().color(QPalette::Dark));
            painter.drawLine(rect.topLeft(), rect.topRight());
            painter.drawLine(rect.topLeft(), rect.bottomLeft());
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(rect.bottomLeft(), rect.bottomRight());
            painter.drawLine(rect.topRight(), rect.bottomRight());
        }
        painter.setPen(palette().color(QPalette::WindowText));
        // The text is inset by 3 pixels on the left and 2 on the right, hence the 5 taken off the
        // width for shortening.
        painter.drawText(rect.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(panel.Text, Qt::ElideRight, rect.width() - 5));
    }
}

void TConsoleStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    if (OnResize)
        OnResize();
}

// ---- creation and destruction ------------------------------------------------------------------

TFormConsole::TFormConsole(QWidget* parent) : QMainWindow(parent) {
    // Set first, so code that runs during construction already finds the window through the global
    // pointer.
    FormConsole = this;
    setObjectName(QStringLiteral("FormConsole"));
    resize(776, 415);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    m_localGroups = std::make_shared<storage::TConfigNewsHost>(kLocalGroups);
    // The order matters: FormCreate sets texts on menu actions and sizes on the splitter, so
    // controls and menus must exist by then.
    CreateControls();
    CreateMenus();
    FormCreate();
}

TFormConsole::~TFormConsole() {
    // Hidden here, while the object is still a TFormConsole, so that its own hideEvent runs and
    // takes the window off the open list. From the base destructor the override would no longer be
    // reached.
    if (isVisible())
        hide();
    // Reads the toolbar options and the tree width, so it runs before anything is disconnected.
    FormDestroy();
    // The controls go after this object's members: nothing they signal may reach it any more.
    TreeView->disconnect(this);
    SplitterVertical->disconnect(this);
    MShowToolbar->disconnect(this);
    MShowToolbarCaptions->disconnect(this);
    ListView->OnODGetItemInfo = nullptr;
    ListView->OnChange = nullptr;
    ListView->OnEdited = nullptr;
    ListView->OnDragOver = nullptr;
    ListView->OnDragDrop = nullptr;
    if (m_crawlerSweep != nullptr)
        m_crawlerSweep->stop();
    // The application object outlives the window, and focus can still change while the child
    // widgets are being deleted; without this the focus handler would run on a partly destroyed
    // console.
    QObject::disconnect(qApp, nullptr, this, nullptr);
    StatusBar->OnDrawPanel = nullptr;
    StatusBar->OnResize = nullptr;
    // Cleared only if it still names this window, so another console created since keeps its
    // entry.
    if (FormConsole == this)
        FormConsole = nullptr;
}

void TFormConsole::CreateControls() {
    PanelMain = new QWidget(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    setCentralWidget(PanelMain);
    auto* layout = new QVBoxLayout(PanelMain);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    CoolBar = new QWidget(PanelMain);
    CoolBar->setObjectName(QStringLiteral("CoolBar"));
    CoolBar->setMinimumHeight(29);
    auto* band = new QVBoxLayout(CoolBar);
    band->setContentsMargins(2, 2, 2, 2);
    ToolBar = new QToolBar(CoolBar);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setMovable(false);
    band->addWidget(ToolBar);
    layout->addWidget(CoolBar);

    SplitterVertical = new QSplitter(Qt::Horizontal, PanelMain);
    SplitterVertical->setObjectName(QStringLiteral("SplitterVertical"));
    SplitterVertical->setHandleWidth(3);
    // Keeps either pane from being dragged shut, which would leave a tree or list that cannot be
    // seen.
    SplitterVertical->setChildrenCollapsible(false);
    layout->addWidget(SplitterVertical, 1);

    TreeView = new QTreeWidget(SplitterVertical);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setColumnCount(1);
    TreeView->setIndentation(19);
    TreeView->setIconSize(QSize(16, 16));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView->setDragEnabled(true);
    TreeView->setContextMenuPolicy(Qt::CustomContextMenu);

    ListView = new TVirtualListView(SplitterVertical);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->SetExtendedStyles(lvxHeaderDragDrop | lvxFullRowSelect);
    ListView->SetViewStyle(vsReport);
    ListView->SetMultiSelect(true);
    ListView->SetReadOnly(true);
    ListView->SetHideSelection(false);
    ListView->SetDragMode(dmAutomatic);
    // The view asks for the contents of a cell through this callback; SetRowCount hands it only
    // the number of rows.
    ListView->OnODGetItemInfo = [this](TVirtualListView&, int item, int subItem, int mask,
                                       TODItemInfo& info) {
        ListViewODGetItemInfo(item, subItem, mask, info);
    };
    // Only state changes, such as selection, concern the console; other kinds of change are
    // dropped here.
    ListView->OnChange = [this](TVirtualListView&, int, TItemChange change) {
        if (change == ctState)
            ListViewChange();
    };
    ListView->SetSmallImages(&ObjectImages().ObjectList16);
    ListView->SetLargeImages(&ObjectImages().ObjectList32);
    // Reported for each focus change in the application. The handler acts only when focus enters
    // the list or the tree from outside, so moving between a pane's own child widgets does
    // nothing. The menus thus follow the pane in use.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now != nullptr && (now == ListView || ListView->isAncestorOf(now)) &&
            (old == nullptr || (old != ListView && !ListView->isAncestorOf(old))))
            ListViewEnter();
        else if (now != nullptr && (now == TreeView || TreeView->isAncestorOf(now)) &&
                 (old == nullptr || (old != TreeView && !TreeView->isAncestorOf(old))))
            UpdateObjectMenus(GetCurrentObjectType());
    });

    SplitterVertical->addWidget(TreeView);
    SplitterVertical->addWidget(ListView);
    SplitterVertical->setStretchFactor(0, 0);
    SplitterVertical->setStretchFactor(1, 1);
    // 776 is the width the constructor gave the window; InitConsole replaces these sizes if a tree
    // width was stored.
    SplitterVertical->setSizes({m_treeWidth, 776 - m_treeWidth});
    // Remembers the width as the user drags; the old value stays if the splitter reports no sizes.
    connect(SplitterVertical, &QSplitter::splitterMoved, this,
            [this](int, int) { m_treeWidth = SplitterVertical->sizes().value(0, m_treeWidth); });

    StatusBar = new TConsoleStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    // The order is fixed, since the rest of the code addresses panels by index: 0 for hint or
    // object count, 1 and 3 for the drawn icons, 2 for the outgoing count and 4 for the connection
    // text. The width of panel 0 is only a start value, as StatusBarResize recalculates it.
    StatusBar->Panels = {{{}, 400, true, false},
                         {{}, 22, false, true},
                         {{}, 50, true, false},
                         {{}, 22, false, true},
                         {{}, 300, true, false}};
    StatusBar->OnDrawPanel = [this](QPainter& painter, int panel, const QRect& rect) {
        StatusBarDrawPanel(painter, panel, rect);
    };
    StatusBar->OnResize = [this] { StatusBarResize(); };
    setStatusBar(StatusBar);

    // While the tree is being rebuilt the current node can change several times; the flag keeps
    // those changes from each loading a list.
    connect(TreeView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (!m_rebuilding)
                    TreeViewChange(current);
            });
    connect(TreeView, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { NoteNodeExpansion(node); });
    connect(TreeView, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* node) { NoteNodeExpansion(node); });
    connect(TreeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { TreeViewMouseDown(position); });
}

void TFormConsole::CreateMenus() {
    // The menu bar and the pop-up menu come first because the create calls work with them;
    // commands are connected once their actions exist.
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    CreateObjectMenus();
    CreateMainMenus();
    ConnectObjectCommands();
}

// Sets up the file dialogs and captions, then builds the image lists before InitConsole creates
// the tree.
void TFormConsole::FormCreate() {
    // 1. The script open dialog.
    OpenDialogScript.Filter = "Script Files|*.vqs";
    OpenDialogScript.DefaultExt = "vqs";
    OpenDialogScript.FileName = "*.vqs";
    SaveDialog = {"INI File|*.INI|Any Files|*.*", "INI", "*.INI"};
    OpenDialog = {"INI Files|*.INI|Any Files|*.*", "INI", "*.INI"};
    OpenDialogImport = {"Text File|*.TXT|Comma Separated Value (CSV) File|*.CSV|Portable "
                        "Configuration File|*.INI",
                        "TXT", ""};
    // 2. The captions.
    setWindowTitle(ProductText("%1 Console"));
    MAbout->setText(ProductText("&About %1"));
    MHelpOverview->setText(ProductText("&Overview of %1"));
    MHelpUsing->setText(ProductText("&Help Using %1?"));
    // 3. The object image lists.
    BuildObjectImageLists();
    // 4. The console itself.
    InitConsole();
}

void TFormConsole::InitConsole() {
    m_searchText.clear();
    m_directory = nullptr;
    // The outbox is watched for the outgoing count even while another list is shown.
    m_watchedOutbox = runtime::OutboxStore();
    // Without an outbox nothing is watched, and the outgoing count shows as 0.
    if (m_watchedOutbox != nullptr)
        m_watchedOutbox->SetWatched(true);
    m_rows.clear();
    m_expansions.clear();
    // Loaded before the tree is built, so the remembered expansion states are at hand when the
    // nodes are created.
    LoadExpansions();
    BuildTree();
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        // Each value is optional, and a missing one leaves the default. An exception ends the
        // reading, but what was already applied stays.
        if (registry.OpenKeyReadOnly(kConsoleKey)) {
            if (registry.ValueExists("TreeView.Width")) {
                // Both panes get at least 1 pixel. In a window 776 wide, a stored 300 gives 300
                // and 476, while a stored 900 gives 900 and 1, which the splitter then fits to the
                // room it has.
                m_treeWidth = std::max(registry.ReadInteger("TreeView.Width"), 1);
                SplitterVertical->setSizes({m_treeWidth, std::max(width() - m_treeWidth, 1)});
            }
            if (registry.ValueExists("VisibleIcons"))
                MShowToolbar->setChecked(registry.ReadBool("VisibleIcons"));
            if (registry.ValueExists("VisibleCaptions"))
                MShowToolbarCaptions->setChecked(registry.ReadBool("VisibleCaptions"));
        }
    } catch (const std::exception&) {
        // A value of another kind leaves the form's own default.
    }
    BuildCommandBar();
    // The console is the application's hint handler: see event().
    UpdateStatusBar(sbObjects | sbOutgoing | sbConnection | sbRepaint);
    BuildStartServiceMenu();
}

void TFormConsole::FormDestroy() {
    // Makes a second call harmless to the stored layout: by then the rows and expansions are
    // cleared and must not be saved over the good ones.
    if (m_destroyed)
        return;
    m_destroyed = true;
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (registry.OpenKey(kConsoleKey, true)) {
            registry.WriteInteger("TreeView.Width", TreeViewWidth());
            registry.WriteBool("VisibleIcons", MShowToolbar->isChecked());
            registry.WriteBool("VisibleCaptions", MShowToolbarCaptions->isChecked());
        }
    } catch (const std::exception& error) {
        // A registry failure is only logged, so the stores below are still released.
        runtime::LogException(error, "TFormConsole.FormDestroy");
    }
    // The expansions and the header class are saved before the list is closed and the members are
    // cleared.
    SaveExpansions();
    StoreHeaderClass();
    CloseListDirectory();
    // Shut-down may have closed the outbox already; only a store still open is told.
    if (m_watchedOutbox != nullptr && m_watchedOutbox == runtime::OutboxStore())
        m_watchedOutbox->SetWatched(false);
    m_watchedOutbox = nullptr;
    m_rows.clear();
    m_expansions.clear();
    platform::ui::SaveFormPlacement(this);
}

void TFormConsole::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for instance on restoring a minimised
    // window. Only a show made by the program registers the window and restores its placement.
    if (event->spontaneous())
        return;
    RegisterOpenWindow(this);
    runtime::ThreadList().SetConsoleVisible(true);
    UpdateDialupMenu();
    platform::ui::RestoreFormPlacement(this);
}

void TFormConsole::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // As in showEvent, minimising does not count as closing: the window stays registered and the
    // thread list still regards the console as visible.
    if (event->spontaneous())
        return;
    m_treeWidth = TreeView->width();
    StoreHeaderClass();
    platform::ui::SaveFormPlacement(this);
    runtime::ThreadList().SetConsoleVisible(false);
    UnregisterOpenWindow(this);
}

bool TFormConsole::event(QEvent* event) {
    // Menus and actions send their status tips here. The base class would show them as a temporary
    // message of the status bar; instead they go to panel 0. Leaving an entry sends an empty tip,
    // which brings the object count back.
    if (event->type() == QEvent::StatusTip) {
        SetApplicationHint(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        return true;
    }
    return QMainWindow::event(event);
}

void TFormConsole::SetApplicationHint(const std::string& hint) {
    m_hint = hint;
    UpdateStatusBar(sbObjects);
}

// ---- commands by address -----------------------------------------------------------------------

bool TFormConsole::ClickCommand(void* item) {
    if (item == nullptr) {
        return false;
    }
    // The address is only compared with the window's own actions and buttons, never used itself,
    // so one that matches nothing simply gives false.
    for (QAction* action : findChildren<QAction*>()) {
        if (static_cast<void*>(action) == item) {
            // True means the command was found. A disabled action ignores the trigger, and the
            // result is still true.
            action->trigger();
            return true;
        }
    }
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (static_cast<void*>(button) == item) {
            button->click();
            return true;
        }
    }
    return false;
}

namespace {

// The first entry below the actions whose caption has the key, depth first; null when none.
QAction* FindMenuEntry(const QList<QAction*>& actions, const std::string& key,
                       const QMenu* skipped) {
    for (QAction* action : actions) {
        if (action->isSeparator() || (skipped != nullptr && action->menu() == skipped))
            continue;
        // An entry is tested before its submenu, so a menu title wins over a command of the same
        // name inside it.
        if (runtime::MenuCommandKey(action->text().toStdString()) == key)
            return action;
        if (action->menu() != nullptr)
            if (QAction* found = FindMenuEntry(action->menu()->actions(), key, skipped))
                return found;
    }
    return nullptr;
}

} // namespace

QAction* TFormConsole::FindMenuCommand(const std::string& caption) const {
    const std::string key = runtime::MenuCommandKey(caption);
    // An empty key could match an entry without a caption, so it is refused up front.
    if (key.empty() || MainMenu == nullptr)
        return nullptr;
    QAction* entry = FindMenuEntry(MainMenu->actions(), key, MenuCommands);
    // The search stops at the first match. If that entry is hidden or disabled the result is null,
    // even if a later entry has the same caption.
    return entry != nullptr && entry->isVisible() && entry->isEnabled() ? entry : nullptr;
}

// ---- selecting a node --------------------------------------------------------------------------

void TFormConsole::TreeViewChange(QTreeWidgetItem*) {
    // The list comes first because the status text shows its row count. The node is taken from the
    // tree, not from the argument.
    ShowNodeList();
    UpdateStatusBar(sbObjects);
    UpdateObjectMenus(GetCurrentObjectType());
}

void TFormConsole::TreeViewMouseDown(const QPoint& position) {
    // A right click selects the node under the mouse before the pop-up menu opens.
    if (QTreeWidgetItem* node = TreeView->itemAt(position))
        TreeView->setCurrentItem(node);
    // The pop-up menu offers the node's commands; a node without any shows none.
    UpdateObjectMenus(GetCurrentObjectType());
    // Read after UpdateObjectMenus, as that call decides which entries are visible. Separators do
    // not count, so a menu with nothing else visible does not open.
    const QList<QAction*> items = PopupMenu->actions();
    if (std::any_of(items.begin(), items.end(),
                    [](const QAction* item) { return item->isVisible() && !item->isSeparator(); }))
        PopupMenu->popup(TreeView->viewport()->mapToGlobal(position));
}

// ---- rows and repainting -----------------------------------------------------------------------

void TFormConsole::SetRowCount(int count, int flags) {
    ListView->SetItemCount(count, flags);
    // The count must be stored before the status bar is refreshed, which prints it. Clearing
    // m_repainted allows RefreshListOnce one more full repaint.
    m_rowCount = count;
    m_repainted = false;
    UpdateStatusBar(sbObjects);
}

void TFormConsole::RefreshListOnce() {
    // After one full repaint further calls do nothing until SetRowCount clears the flag, so a
    // burst of notices with an unchanged count costs a single repaint.
    if (m_repainted)
        return;
    ListView->RedrawItems(0, m_rowCount - 1);
    if (QAbstractItemView* view = ListView->CurrentView())
        view->viewport()->update();
    m_repainted = true;
}

void TFormConsole::FollowRowCount(int count, int index, bool clampIndex) {
    // The count decides how much work is done: unchanged, one repaint of the whole list is enough;
    // zero just empties it; otherwise the new count is set and the rows from the changed one
    // onwards are repainted.
    if (count == m_rowCount) {
        RefreshListOnce();
        return;
    }
    if (count == 0) {
        SetRowCount(0, 0);
        return;
    }
    SetRowCount(count, 3);
    if (index < 0) {
        // The last two rows (one row: from row 0).
        ListView->RedrawItems(std::max(count - 2, 0), count - 1);
    } else if (clampIndex) {
        // The start is kept within the rows, since the index may come from a notice that is older
        // than the count. With 5 rows, index 2 repaints rows 2 to 4, and index 7 starts at row 4.
        ListView->RedrawItems(std::max(std::min(index, count - 1), 0),
                              std::max(std::max(index, count - 1), 0));
    } else {
        ListView->RedrawItems(index, count - 1);
    }
}

void TFormConsole::UpdateThreads(int index) {
    try {
        // Null is tested separately, because with no current node and no connections node the two
        // null pointers would compare equal.
        if (TreeView->currentItem() == nullptr || TreeView->currentItem() != NodeActiveConnections)
            return;
        // The count is read afresh, not taken from the notice, so several queued notices settle on
        // the same current number.
        const int count = runtime::ThreadList().Count();
        FollowRowCount(count, index, false);
    } catch (const std::exception& error) {
        runtime::LogException(error, Format("TFormConsole.UpdateThreads(%d)", index));
    } catch (...) {
        runtime::LogCurrentException(Format("TFormConsole.UpdateThreads(%d)", index));
    }
}

void TFormConsole::UpdateThread(int index) {
    // One existing row has changed, so the count is left alone and just that row is repainted.
    try {
        if (TreeView->currentItem() != nullptr && TreeView->currentItem() == NodeActiveConnections)
            ListView->RedrawItems(index, index);
    } catch (const std::exception& error) {
        runtime::LogException(error, Format("TFormConsole.UpdateThread(%d)", index));
    } catch (...) {
        runtime::LogCurrentException(Format("TFormConsole.UpdateThread(%d)", index));
    }
}

void TFormConsole::UpdateDirectory(storage::TAFSDirectory* directory, int index) {
    try {
        // A queued notice may name a store that has been closed since: it is compared with the
        // stores known to be open, and used only when it is one of them.
        if (directory == nullptr)
            return;
        // Comes before the test of the shown list, so the outgoing count stays current whatever
        // node is selected.
        if (directory == runtime::OutboxStore())
            UpdateStatusBar(sbOutgoing);
        if (directory != m_directory || m_listSource != lsDirectory)
            return;
        const int count = directory->GetEntryCount();
        FollowRowCount(count, index, true);
    } catch (const std::exception& error) {
        char place[96];
        std::snprintf(place, sizeof place, "TFormConsole.UpdateDirectory(%lld, %d)",
                      static_cast<long long>(reinterpret_cast<std::intptr_t>(directory)), index);
        runtime::LogException(error, place);
    }
}

void TFormConsole::UpdateDirectoryItem(storage::TAFSDirectory* directory, int index) {
    // The pointer is only compared here, never followed, so a notice about a store that is no
    // longer shown has no effect.
    if (directory != nullptr && directory == m_directory && m_listSource == lsDirectory)
        ListView->RedrawItems(index, index);
}

// ---- the status bar ----------------------------------------------------------------------------

std::string TFormConsole::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(StatusBar->Panels.size()))
        return {};
    return StatusBar->Panels[static_cast<std::size_t>(panel)].Text.toStdString();
}

std::string TFormConsole::WorkOutConnectionText() {
    // Online, the text names the entry if there is one and otherwise just the time. Offline, it
    // names the next planned dial-up.
    if (g_inputs->IsOnline()) {
        const storage::TDateTime connectedAt = g_inputs->ConnectedAt();
        const std::string entry = g_inputs->ConnectedEntry();
        if (!entry.empty())
            return "Connected at " + storage::FormatLocalTime(connectedAt) + " to " + entry;
        return "Online since " + storage::FormatLocalTime(connectedAt);
    }
    const storage::TDateTime next = g_inputs->NextScheduledDialup();
    // A time 1000 or more away from now, in either direction, is treated like the marker for no
    // schedule.
    if (next == storage::kNoScheduleTime || std::fabs(next - storage::Now()) >= 1000.0)
        return "No schedule";
    return storage::FormatLocalDate(next) + " " + storage::FormatDateTime("hh:nn", next) + " to " +
           g_inputs->NextScheduledEntry();
}

void TFormConsole::UpdateStatusBar(unsigned bits) {
    // Each bit refreshes its own part, and callers combine them as needed. Before the status bar
    // exists the call does nothing.
    if (StatusBar == nullptr)
        return;
    auto& panels = StatusBar->Panels;
    if ((bits & sbObjects) != 0) {
        // A hint takes the place of the object count and is drawn flat; the count is drawn sunken.
        const bool bevel = m_hint.empty();
        if (!m_hint.empty()) {
            panels[0].Text = QString::fromStdString(m_hint);
        } else {
            std::string prefix;
            if (QTreeWidgetItem* node = TreeView->currentItem()) {
                const std::string text = node->text(0).toStdString();
                storage::TConfig* config = runtime::ServerConfig();
                prefix = (config != nullptr ? storage::ObjectCaption(*config, NodeImage(node), text)
                                            : text) +
                         " : ";
            }
            char counts[64];
            // With a node "Lists", 12 rows and 2 selected, and no configuration to supply a
            // caption, the panel reads "Lists : 12 objects (2 selected)".
            std::snprintf(counts, sizeof counts, "%d objects (%d selected)", m_rowCount,
                          ListView->GetSelectedCount());
            panels[0].Text = QString::fromStdString(prefix + counts);
        }
        if (panels[0].Bevel != bevel) {
            panels[0].Bevel = bevel;
            StatusBar->update();
        }
        StatusBar->update(StatusBar->PanelRect(0));
    }
    if ((bits & sbOutgoing) != 0) {
        storage::TAFSDirectory* outbox = runtime::OutboxStore();
        const int count = outbox != nullptr ? outbox->GetEntryCount() : 0;
        panels[2].Text = QString::number(count);
        const std::string product = runtime::kProductName;
        // Three waiting messages make the tray hint the product name followed by " (3 outgoing)";
        // with none it is the name alone.
        m_trayHint = count <= 0 ? product : product + " (" + std::to_string(count) + " outgoing)";
        StatusBar->update(StatusBar->PanelRect(2));
    }
    if ((bits & sbConnection) != 0) {
        // A running activity takes precedence over the connection text, which is worked out again
        // once both the icon and the text are reset.
        if (m_activityIcon != 0 || !m_activityText.empty()) {
            panels[4].Text = QString::fromStdString(m_activityText);
        } else {
            m_connectionText = WorkOutConnectionText();
            panels[4].Text = QString::fromStdString(m_connectionText);
        }
        StatusBar->update(StatusBar->PanelRect(4));
    }
    if ((bits & sbRepaint) != 0)
        StatusBar->update();
}

void TFormConsole::StatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect) {
    painter.fillRect(rect, StatusBar->palette().color(QPalette::Window));
    const auto& images = ObjectImages().ImageList16;
    int image = -1;
    if (panel == 1) {
        image = 5;
    } else if (panel == 3) {
        // An activity's own icon wins; otherwise the picture tells online (32) from offline (30).
        image = m_activityIcon != 0 ? m_activityIcon : (g_inputs->IsOnline() ? 32 : 30);
    }
    // An index the image list does not have leaves just the background. The 16-pixel picture is
    // centred vertically: in a panel 20 high it starts 2 pixels down.
    if (image >= 0 && image < images.Count())
        painter.drawPixmap(rect.left() + 2, rect.top() + (rect.height() - 16) / 2,
                           images.Pixmap(image));
}

void TFormConsole::StatusBarResize() {
    auto& panels = StatusBar->Panels;
    // Panel 0 takes whatever the others leave. They need 22 + 50 + 22 + 300 = 394, so a bar 776
    // wide leaves 382, and one narrower than 394 leaves 0.
    int others = 0;
    for (std::size_t i = 1; i < panels.size(); ++i)
        others += panels[i].Width;
    panels[0].Width = std::max(StatusBar->width() - others, 0);
}

void TFormConsole::ShowActivity(int icon, const std::string& text) {
    m_activityText = text;
    m_activityIcon = icon;
    // The full repaint is needed for the icon: the connection bit alone refreshes panel 4, while
    // the icon is drawn in panel 3. Icon 0 with an empty text ends the activity.
    UpdateStatusBar(sbConnection | sbRepaint);
}

void TFormConsole::RefreshScheduleText() {
    storage::TConfig* config = runtime::ServerConfig();
    storage::TDateTime next = g_inputs->NextScheduledDialup();
    if (config != nullptr) {
        const storage::TDateTime now = storage::Now();
        storage::TAFSDirectory* outbox = runtime::OutboxStore();
        const bool mailWaiting = outbox != nullptr && outbox->GetEntryCount() > 0;
        if (const auto schedule = config->GetNextSchedule(mailWaiting, 0, now)) {
            // The next event is worked out on a copy, so the schedule held by the configuration is
            // not touched.
            storage::TSchedule copy(*schedule);
            next = std::min(next, copy.NextEventTime(now, 0));
        }
    }
    // The time found here only decides whether the panel is refreshed; the text itself comes from
    // WorkOutConnectionText, which asks the inputs again.
    if (next != storage::kNoScheduleTime)
        UpdateStatusBar(sbConnection);
    else
        m_connectionText.clear();
}

void TFormConsole::UpdateDialupMenu() {
    std::vector<std::string> entries;
    std::string current;
    if (storage::TConfig* config = runtime::ServerConfig()) {
        const auto settings = config->Settings();
        entries = settings->m_RASEntries;
        current = settings->m_RASEntry;
    }
    // A fixed set of actions is reused: each takes the entry of its index, and those left over are
    // hidden. Without a configuration the list is empty and all are hidden.
    for (int i = 0; i < kGoOnlineItems; ++i) {
        QAction* item = MGoOnlineWith[static_cast<std::size_t>(i)];
        if (i < static_cast<int>(entries.size())) {
            const std::string& entry = entries[static_cast<std::size_t>(i)];
            // The name is filled in last, so a "%1" inside it is not mistaken for a placeholder.
            // The first entry gets the access key 0, as in "&0  Office".
            item->setText(QStringLiteral("&%1  %2").arg(i).arg(QString::fromStdString(entry)));
            item->setData(i);
            item->setChecked(entry == current);
            item->setVisible(true);
        } else {
            item->setVisible(false);
        }
    }
}

} // namespace vorlix::console
