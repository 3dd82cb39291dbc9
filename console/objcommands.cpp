// objcommands.cpp - the console's object commands: which items the File menu and the pop-up menu
// offer for the current object, opening its properties dialog through the table of entry
// routines (console/consoledialogs.h), the default action, creating objects, renaming an archive
// entry, the outbox and POP3-store commands and the connection commands. Deleting is in
// objdelete.cpp, drag and drop in objdrag.cpp.
#include "console/addfar.h"
#include "console/console.h"
#include "console/consoledialogs.h"
#include "console/mailgrouptree.h"
#include "console/msgview.h"
#include "console/pmessage.h"
#include "mail/outbroker.h"
#include "mail/pop3rec.h"
#include "newsweb/crawler.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/msgs.h"

#include <QAction>
#include <QMenuBar>

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace vorlix::console {
namespace {

constexpr const char* kEveryUserHasMailbox =
    "Every user already has a mailbox.  Consider using an Archive instead.";
// The three refusals of ListViewEdited, in the order it tests for them: bad characters first, then
// a name already in the directory, then a rename the directory itself turned down.
constexpr const char* kInvalidFilename = "Invalid characters in the filename";
constexpr const char* kFilenameExists = "This filename already exists";
constexpr const char* kUnableToRename = "Unable to rename the file, it may already exist";

// Equal length is tested first, so a name that is only the beginning of another does not match:
// "news" and "News" are the same text, "news" and "news2" are not.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The types whose row or node is a message in a store: 9 and the closed range 55 to 66. The
// neighbours 54 and 67 are outside it and have cases of their own in ObjectCommands.
bool IsMessagePicture(int type) {
    return type == 9 || (type >= 55 && type <= 66);
}

// The four types that are looked up as mailslots under the mail node. SelectedMailGroupId and
// ShowProperties depend on this set, so a new mailslot type has to be added here for both to
// follow.
bool IsMailslotType(int type) {
    return type == 4 || type == 5 || type == 6 || type == 40;
}

// The object name given here is separate from the caption, which UpdateObjectMenus replaces for
// some items. The menu owns the action it returns.
QAction* AddItem(QMenu* menu, const char* caption, const char* name) {
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(QString::fromUtf8(name));
    return item;
}

} // namespace

// objdrag.cpp: the tree takes drops from the list and from itself.
void InstallTreeDropFilter(TFormConsole& form);

// ---- the command set ---------------------------------------------------------------------------

TFormConsole::TObjectCommands TFormConsole::ObjectCommands(int objectType) {
    // Message types are a range and are settled before the switch, none of whose cases lies inside
    // it. The result is a set of oc bits and, for the types with a default action, its caption. A
    // type without a case gets the empty set, which leaves the items that go by the current object
    // hidden. UpdateObjectMenus may still take bits away, so this is the most a type can offer.
    if (IsMessagePicture(objectType))
        return {79, "&View Message"};
    switch (objectType) {
    case 3:
    case 5:
    case 10:
    case 11:
    case 12:
    case 50:
    case 54:
    case 71:
    case 74:
        return {ocProperties, nullptr};
    case 4:
    case 6:
    case 40:
    case 49:
    case 53:
    case 75:
        return {ocProperties | ocDelete, nullptr};
    case 8:
        return {ocProperties | ocClearHostAssignments, nullptr};
    case 14:
        return {11, "&View Article"};
    case 18:
        return {11, "&View Record"};
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 41:
    case 43:
    case 44:
    case 45:
        return {ocCloseConnection, nullptr};
    case 52:
        return {395, "&View Message Preview"};
    case 67:
    case 69:
        return {ocSuspend, nullptr};
    case 68:
    case 70:
        return {ocResume, nullptr};
    case 72:
        return {11, "&Crawl Now"};
    case 73:
        return {ocDelete, nullptr};
    default:
        return {};
    }
}

// Tells whether ShowProperties has a dialog to open for the type. Its cases have to match the
// switch there: a type handled in only one of the two would show a greyed item for a working
// dialog, or an enabled item that does nothing. Message types need no table entry, because
// ShowProperties calls ShowMessageProperties directly.
bool TFormConsole::PropertiesAvailable(int objectType) const {
    const TConsoleDialogs& dialogs = ConsoleDialogs();
    if (IsMessagePicture(objectType))
        return true;
    switch (objectType) {
    case 1:
        return static_cast<bool>(dialogs.EditServerProperties);
    case 3:
        return static_cast<bool>(dialogs.ShowInboxProperties);
    case 4:
        return static_cast<bool>(dialogs.ShowMailboxProperties);
    case 5:
        return static_cast<bool>(dialogs.ShowPostmasterProperties);
    case 6:
        return static_cast<bool>(dialogs.ShowMailingListProperties);
    case 8:
        return static_cast<bool>(dialogs.ShowOutboxProperties);
    case 10:
        return static_cast<bool>(dialogs.EditNewsProperties);
    case 11:
        return static_cast<bool>(dialogs.ShowSubscriptions);
    case 12:
        return static_cast<bool>(dialogs.EditNewsgroup);
    case 14:
        return static_cast<bool>(dialogs.ShowArticleProperties);
    case 18:
        return static_cast<bool>(dialogs.EditFingerRecord);
    case 40:
        return static_cast<bool>(dialogs.ShowArchiveProperties);
    case 49:
        return static_cast<bool>(dialogs.EditMailGroupProperties);
    case 50:
        // Both routines are needed, since ShowProperties opens the host's dialog when the name is
        // a configured host and the general news dialog when it is not.
        return dialogs.EditNewsHost && dialogs.EditNewsProperties;
    case 53:
        return static_cast<bool>(dialogs.ShowPOP3AccountProperties);
    case 54:
        return static_cast<bool>(dialogs.ShowPOP3Properties);
    case 71:
        return static_cast<bool>(dialogs.ShowWebCrawlers);
    case 72:
        return static_cast<bool>(dialogs.EditCrawlerProperties);
    case 74:
        return static_cast<bool>(dialogs.ShowUserManager);
    case 75:
        return static_cast<bool>(dialogs.EditUserProperties);
    default:
        return false;
    }
}

// Builds the File menu and fills the pop-up menu; MainMenu and PopupMenu must exist already. Most
// commands are made twice, once with prefix M for the File menu and once with P for the pop-up, as
// two separate actions, so later code has to set the state of both. Suspend and Resume exist only
// in the pop-up, New and Add File to Archive only in the File menu.
void TFormConsole::CreateObjectMenus() {
    MenuFile = MainMenu->addMenu(QStringLiteral("&File"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuNew = MenuFile->addMenu(QStringLiteral("&New"));
    MenuNew->setObjectName(QStringLiteral("MenuNew"));
    MUserMailbox = AddItem(MenuNew, "&User Mailbox", "MUserMailbox");
    MMailingList = AddItem(MenuNew, "&Mailing List", "MMailingList");
    MArchive = AddItem(MenuNew, "Mail &Archive", "MArchive");
    MenuNew->addSeparator();
    MMailGroup = AddItem(MenuNew, "Mail &Group", "MMailGroup");
    MenuNew->addSeparator();
    MFingerRecord = AddItem(MenuNew, "&Finger Record", "MFingerRecord");
    MWebCrawler = AddItem(MenuNew, "&Web Crawler", "MWebCrawler");
    MenuFile->addSeparator();
    // The bracketed caption is a placeholder; UpdateObjectMenus sets the real one for the current
    // object's type.
    MAction = AddItem(MenuFile, "[action]", "MAction");
    MDelete = AddItem(MenuFile, "&Delete", "MDelete");
    MDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    MRename = AddItem(MenuFile, "&Rename", "MRename");
    MProperties = AddItem(MenuFile, "&Properties", "MProperties");
    MProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    MClearHostAssignments = AddItem(MenuFile, "Clear &Host Assignments", "MClearHostAssignments");
    MCloseConnection = AddItem(MenuFile, "Close Co&nnection", "MCloseConnection");
    MAddFiletoArchive = AddItem(MenuFile, "&Add File to Archive...", "MAddFiletoArchive");
    MFetch = AddItem(MenuFile, "&Mark for Download", "MFetch");
    MClearPOP3Tags = AddItem(MenuFile, "Clear POP3 &Tags", "MClearPOP3Tags");
    MNFileSeparator = MenuFile->addSeparator();
    MNFileSeparator->setObjectName(QStringLiteral("MNFileSeparator"));

    PAction = AddItem(PopupMenu, "[Action]", "PAction");
    PDelete = AddItem(PopupMenu, "&Delete", "PDelete");
    PRename = AddItem(PopupMenu, "&Rename", "PRename");
    PClearHostAssignments = AddItem(PopupMenu, "Clear &Host Assignments", "PClearHostAssignments");
    PCloseConnection = AddItem(PopupMenu, "Close Co&nnection", "PCloseConnection");
    PFetch = AddItem(PopupMenu, "&Mark for Download", "PFetch");
    PClearPOP3Tags = AddItem(PopupMenu, "Clear POP3 &Tags", "PClearPOP3Tags");
    PProperties = AddItem(PopupMenu, "&Properties...", "PProperties");
    PSuspend = AddItem(PopupMenu, "&Suspend", "PSuspend");
    PResume = AddItem(PopupMenu, "R&esume", "PResume");
    // This has to stay last. UpdateObjectMenus checks only MAction for null and then uses the
    // other items unchecked, so they must all have been made. Type 0 has no commands, so the menus
    // start with the object items hidden.
    UpdateObjectMenus(0);
}

// Ties the actions to their handlers, the list to the pop-up menu, and double clicks and label
// edits to this form. It has to run after CreateObjectMenus, because an action that is still null
// cannot be connected. It should run once: a second call would connect everything again and run
// each command twice per click.
void TFormConsole::ConnectObjectCommands() {
    // Drops the checked flag that triggered carries, so handlers without parameters can be used.
    // The form is the context object of the connection, which therefore ends with the form.
    auto bind = [this](QAction* item, void (TFormConsole::*handler)()) {
        connect(item, &QAction::triggered, this, [this, handler](bool) { (this->*handler)(); });
    };
    for (QAction* item : {MProperties, PProperties})
        bind(item, &TFormConsole::ShowProperties);
    for (QAction* item : {MAction, PAction})
        bind(item, &TFormConsole::RunAction);
    for (QAction* item : {MDelete, PDelete})
        bind(item, &TFormConsole::DeleteSelection);
    for (QAction* item : {MRename, PRename})
        connect(item, &QAction::triggered, this, [this](bool) {
            // Only opens the label for editing. The rename itself happens when the edit ends,
            // through OnEdited below and ListViewEdited.
            const int row = ListView->GetFocused();
            if (row >= 0)
                ListView->EditLabel(row);
        });
    for (QAction* item : {MClearHostAssignments, PClearHostAssignments})
        bind(item, &TFormConsole::ClearHostAssignments);
    for (QAction* item : {MCloseConnection, PCloseConnection})
        bind(item, &TFormConsole::CloseConnection);
    connect(PSuspend, &QAction::triggered, this, [this](bool) { PauseConnection(true); });
    connect(PResume, &QAction::triggered, this, [this](bool) { PauseConnection(false); });
    for (QAction* item : {MFetch, PFetch})
        bind(item, &TFormConsole::MarkForDownload);
    for (QAction* item : {MClearPOP3Tags, PClearPOP3Tags})
        bind(item, &TFormConsole::ClearPOP3Tags);
    bind(MAddFiletoArchive, &TFormConsole::AddFileToArchive);
    connect(MUserMailbox, &QAction::triggered, this, [this](bool) { NewMailslot(4); });
    connect(MMailingList, &QAction::triggered, this, [this](bool) { NewMailslot(6); });
    connect(MArchive, &QAction::triggered, this, [this](bool) { NewMailslot(40); });
    bind(MMailGroup, &TFormConsole::NewMailGroup);
    bind(MFingerRecord, &TFormConsole::NewFingerRecord);
    bind(MWebCrawler, &TFormConsole::NewWebCrawler);

    ListView->SetPopupMenu(PopupMenu);
    // The list has a report view and an icon view, and both have to be connected for a double
    // click to work in either. The index is ignored, as ListViewDblClick goes by the current
    // object.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ListView->ReportView()),
                                    static_cast<QAbstractItemView*>(ListView->IconView())})
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex&) { ListViewDblClick(); });
    // The text is handed on by reference, so ListViewEdited can put the old name back when it
    // refuses the new one.
    ListView->OnEdited = [this](TVirtualListView&, int item, std::string& text) {
        ListViewEdited(item, text);
    };
    InstallTreeDropFilter(*this);
}

// Shows, hides and enables the items for one object type. Two inputs are at work: the type passed
// in, which may be that of a list row, and the picture of the selected tree node. For type 8 the
// bits are Properties and Clear Host Assignments without an action, so the pop-up offers both and
// makes Properties its default. The visibility set here also decides what a double click does.
void TFormConsole::UpdateObjectMenus(int objectType) {
    // Allows a call before CreateObjectMenus has made the items.
    if (MAction == nullptr)
        return;
    TObjectCommands commands = ObjectCommands(objectType);
    // Commands without an effect are not offered: Delete on a mail group's row (a group is
    // deleted from the tree) and Properties on an entry of a POP3 account's store.
    if (objectType == 49 && ListHasFocus())
        commands.Bits &= ~static_cast<unsigned>(ocDelete);
    if (objectType == 52)
        commands.Bits &= ~static_cast<unsigned>(ocProperties);
    const unsigned bits = commands.Bits;
    // The picture of the selected node can differ from objectType while the list has the focus,
    // for example a message row inside an archive node.
    const int selected = NodeImage(TreeView->currentItem());
    const bool action = (bits & ocAction) != 0;
    const QString caption =
        QString::fromUtf8(commands.ActionCaption != nullptr ? commands.ActionCaption : "");
    for (QAction* item : {MAction, PAction}) {
        item->setVisible(action);
        item->setText(caption);
    }
    const bool properties = (bits & ocProperties) != 0;
    // Properties is shown whenever the type has the command, but greyed when the dialog table has
    // no routine for it.
    const bool available = properties && PropertiesAvailable(objectType);
    for (QAction* item : {MProperties, PProperties}) {
        item->setVisible(properties);
        item->setEnabled(available);
    }
    MProperties->setText(QStringLiteral("&Properties..."));
    PProperties->setText(QStringLiteral("&Properties..."));
    // A null pointer clears the default, so no item keeps the bold face from the object before.
    // Only the pop-up falls back to Properties when there is no action.
    MenuFile->setDefaultAction(action ? MAction : nullptr);
    PopupMenu->setDefaultAction(action ? PAction : (properties ? PProperties : nullptr));
    // The command bit is not enough: the entry must also be listed under an archive node, picture
    // 40. The same message type under another node gets no Rename.
    const bool rename = (bits & ocRename) != 0 && selected == 40;
    MRename->setVisible(rename);
    PRename->setVisible(rename);
    const bool remove = (bits & ocDelete) != 0;
    // Delete has a key as well, and a disabled action does not answer to its shortcut, so the
    // enabled state is set along with the visibility.
    for (QAction* item : {MDelete, PDelete}) {
        item->setVisible(remove);
        item->setEnabled(remove);
    }
    // The pop-up item goes by the current object, while the File menu's item of the same name is
    // set further down from the selected node.
    PClearHostAssignments->setVisible((bits & ocClearHostAssignments) != 0);
    MCloseConnection->setVisible((bits & ocCloseConnection) != 0);
    PCloseConnection->setVisible((bits & ocCloseConnection) != 0);
    MFetch->setVisible((bits & ocFetch) != 0);
    PFetch->setVisible((bits & ocFetch) != 0);
    MClearPOP3Tags->setVisible((bits & ocClearPOP3Tags) != 0);
    PClearPOP3Tags->setVisible((bits & ocClearPOP3Tags) != 0);
    PSuspend->setVisible((bits & ocSuspend) != 0);
    PResume->setVisible((bits & ocResume) != 0);
    // The separator stays only while the type has some command left after the bits removed above.
    MNFileSeparator->setVisible(bits != 0);
    // By the selected node, whatever has the focus.
    MClearHostAssignments->setVisible(selected == 8);
    MAddFiletoArchive->setVisible(selected == 40);
    // A new object whose dialog is not there cannot be made.
    const TConsoleDialogs& dialogs = ConsoleDialogs();
    MUserMailbox->setEnabled(static_cast<bool>(dialogs.ShowMailboxProperties));
    MMailingList->setEnabled(static_cast<bool>(dialogs.ShowMailingListProperties));
    MArchive->setEnabled(static_cast<bool>(dialogs.ShowArchiveProperties));
    MMailGroup->setEnabled(static_cast<bool>(dialogs.EditMailGroupProperties));
    MFingerRecord->setEnabled(static_cast<bool>(dialogs.EditFingerRecord));
    MWebCrawler->setEnabled(static_cast<bool>(dialogs.EditCrawlerProperties));
}

// ---- tree searches -----------------------------------------------------------------------------

QTreeWidgetItem* TFormConsole::FindChildByName(QTreeWidgetItem* parent, const std::string& text,
                                               int image) {
    // Looks at direct children only, and at the top-level nodes when no parent is given. The first
    // match in tree order is returned. An image of -1 accepts a node of any type; otherwise both
    // the text and the picture must match, which tells apart nodes of different types with the
    // same name.
    QTreeWidgetItem* root = parent != nullptr ? parent : TreeView->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* child = root->child(i);
        if (SameText(child->text(0).toStdString(), text) &&
            (image == -1 || NodeImage(child) == image))
            return child;
    }
    return nullptr;
}

// Searches below the given node, or the whole tree for null; the node itself is not compared. It
// goes depth first: the subtree of a child is finished before the next sibling is looked at, so a
// match deep in the first branch wins over one directly in the second. An image of -1 matches any
// type.
QTreeWidgetItem* TFormConsole::FindNodeDeep(QTreeWidgetItem* node, const std::string& text,
                                            int image) {
    QTreeWidgetItem* root = node != nullptr ? node : TreeView->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* child = root->child(i);
        if (SameText(child->text(0).toStdString(), text) &&
            (image == -1 || NodeImage(child) == image))
            return child;
        if (QTreeWidgetItem* found = FindNodeDeep(child, text, image))
            return found;
    }
    return nullptr;
}

// The group in which a new object is to be placed. A group node gives its own id, a mailslot node
// directly below a group gives that group's id, and anything else gives 0. With a mailbox selected
// inside a group, a new mailing list therefore lands beside it.
int TFormConsole::SelectedMailGroupId() const {
    const QTreeWidgetItem* node = TreeView->currentItem();
    if (node == nullptr)
        return 0;
    if (NodeImage(node) == 49)
        return node->data(0, TMailGroupTree::kGroupIdRole).toInt();
    if (IsMailslotType(NodeImage(node)) && node->parent() != nullptr &&
        NodeImage(node->parent()) == 49)
        return node->parent()->data(0, TMailGroupTree::kGroupIdRole).toInt();
    return 0;
}

// For store entries the name comes from the row, the focused one first and then the first selected
// one. With neither the result is empty. When the list has no focus or does not show a directory,
// the name of the current object is used.
std::string TFormConsole::CurrentEntryName() {
    if (ListHasFocus() && m_listSource == lsDirectory) {
        int row = ListView->GetFocused();
        if (row < 0)
            row = ListView->GetFirstSelected();
        return row >= 0 ? GetRowEntryName(row) : std::string();
    }
    return GetCurrentObjectName();
}

// An out-of-range row, including the -1 for no row, gives an empty text.
std::string TFormConsole::RowText(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return {};
    return m_rows[static_cast<std::size_t>(row)].Text;
}

// ---- properties --------------------------------------------------------------------------------

void TFormConsole::ShowProperties() {
    // Runs in four steps: move the tree if needed, fix type and name, open the dialog, relabel the
    // node. The name is a local that dialogs for named objects may change, and comparing it with
    // oldName afterwards is how a rename is noticed. Without a configuration nothing happens.
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    TConsoleDialogs& dialogs = ConsoleDialogs();
    // 1. A mailslot row of a user's list: the tree moves to the mailslot first.
    if (NodeImage(TreeView->currentItem()) == 75 && ListHasFocus()) {
        const int type = GetCurrentObjectType();
        if (IsMailslotType(type)) {
            // Moving the focus as well as the selection matters for step 4: with the tree focused,
            // a rename goes to the mailslot's own node instead of being sought among the children
            // of the user. If the node is not found, the selection stays and the row remains the
            // current object.
            if (QTreeWidgetItem* node = FindNodeDeep(NodeMail, GetCurrentObjectName(), type)) {
                TreeView->setCurrentItem(node);
                TreeView->scrollToItem(node);
                TreeView->setFocus();
            }
        }
    }
    // 2. The current object.
    const int type = GetCurrentObjectType();
    std::string name =
        IsMessagePicture(type) || type == 14 ? CurrentEntryName() : GetCurrentObjectName();
    std::string oldName = name;
    // 3. The dialog of its type.
    if (IsMessagePicture(type)) {
        if (m_directory != nullptr)
            ShowMessageProperties(*m_directory, name);
        return;
    }
    switch (type) {
    case 1:
        RunDialog(dialogs.EditServerProperties, "EditServerProperties", 0);
        break;
    case 3:
        RunDialog(dialogs.ShowInboxProperties, "ShowInboxProperties");
        break;
    case 4:
        RunDialog(dialogs.ShowMailboxProperties, "ShowMailboxProperties", name);
        break;
    case 5:
        RunDialog(dialogs.ShowPostmasterProperties, "ShowPostmasterProperties");
        break;
    case 6:
        RunDialog(dialogs.ShowMailingListProperties, "ShowMailingListProperties", name);
        break;
    case 8:
        RunDialog(dialogs.ShowOutboxProperties, "ShowOutboxProperties");
        break;
    case 10:
        RunDialog(dialogs.EditNewsProperties, "EditNewsProperties");
        // The dialog's result is not consulted here: the tree and the list are rebuilt after a
        // cancel too.
        RebuildNewsTree();
        ShowNodeList();
        break;
    case 11:
        RunDialog(dialogs.ShowSubscriptions, "ShowSubscriptions");
        RebuildNewsTree();
        ShowNodeList();
        break;
    case 12: {
        // The host is copied before the dialog runs, because the dialog may change the group it
        // belongs to. Afterwards the group is looked up under the name as it now stands, and the
        // tree is rebuilt only if the host differs. A group that is not found counts as having an
        // empty host.
        const auto group = config->FindNewsgroup(name);
        const std::string host = group != nullptr ? group->m_NewsHost : std::string();
        RunDialog(dialogs.EditNewsgroup, "EditNewsgroup", name);
        const auto after = config->FindNewsgroup(name);
        if ((after != nullptr ? after->m_NewsHost : std::string()) != host)
            RebuildNewsTree();
        oldName = name;
        break;
    }
    case 14:
        if (m_directory == nullptr)
            break;
        if (dialogs.ShowArticleProperties)
            dialogs.ShowArticleProperties(*m_directory, name);
        else
            LogDialogNotAvailable("ShowArticleProperties");
        break;
    case 18:
        RunDialog(dialogs.EditFingerRecord, "EditFingerRecord", name);
        break;
    case 40:
        RunDialog(dialogs.ShowArchiveProperties, "ShowArchiveProperties", name);
        break;
    case 49:
        RunDialog(dialogs.EditMailGroupProperties, "EditMailGroupProperties", name);
        break;
    case 50:
        // A node of this type whose name is not a configured host has no record to edit, so the
        // general news dialog opens in its place.
        if (const auto host = config->FindNewsHost(name))
            RunDialog(dialogs.EditNewsHost, "EditNewsHost", *host);
        else
            RunDialog(dialogs.EditNewsProperties, "EditNewsProperties");
        RebuildNewsTree();
        break;
    case 53: {
        // The shared pointer is taken inside the callback and used after it, so the account stays
        // alive during the dialog without WithObjects having to last that long. The first account
        // with the name is used, letter case ignored.
        std::shared_ptr<storage::TConfigPOP3> account;
        config->WithObjects([&](const storage::TConfigObjects& objects) {
            for (const auto& candidate : objects.m_POP3Accounts)
                if (candidate != nullptr && SameText(candidate->m_Account, name)) {
                    account = candidate;
                    break;
                }
        });
        // Unlike the news and crawler cases, the tree is rebuilt only when the dialog reports
        // success.
        if (account != nullptr &&
            RunDialog(dialogs.ShowPOP3AccountProperties, "ShowPOP3AccountProperties", *account))
            RebuildPOP3Tree();
        break;
    }
    case 54:
        RunDialog(dialogs.ShowPOP3Properties, "ShowPOP3Properties");
        RebuildPOP3Tree();
        break;
    case 71:
        RunDialog(dialogs.ShowWebCrawlers, "ShowWebCrawlers");
        RebuildCrawlerTree();
        ShowNodeList();
        break;
    case 72:
        if (const auto job = config->FindCrawler(name))
            RunDialog(dialogs.EditCrawlerProperties, "EditCrawlerProperties", *job);
        break;
    case 74:
        RunDialog(dialogs.ShowUserManager, "ShowUserManager");
        RebuildUserTree();
        ShowNodeList();
        break;
    case 75: {
        const auto user = config->FindUser(name);
        // A user with the id -1 has no properties to edit, so no dialog opens and the tree is left
        // as it is.
        if (user == nullptr || user->m_Id == -1)
            break;
        RunDialog(dialogs.EditUserProperties, "EditUserProperties", *user);
        RebuildUserTree();
        ShowNodeList();
        break;
    }
    default:
        break;
    }
    // 4. A dialog that renamed the object renames its node.
    if (name == oldName)
        return;
    // Reached only when a dialog changed the name it was given. Cases that pass a record, such as
    // 53, 72 and 75, leave it alone and rebuild their tree where needed. With the tree focused the
    // current node is the object; otherwise the object was a list row, and its node is the child
    // of the current one that still carries the old name and the same type.
    if (TreeHasFocus()) {
        if (QTreeWidgetItem* node = TreeView->currentItem())
            node->setText(0, QString::fromStdString(name));
    } else if (QTreeWidgetItem* node = FindChildByName(TreeView->currentItem(), oldName, type)) {
        node->setText(0, QString::fromStdString(name));
    }
}

// ---- the default action ------------------------------------------------------------------------

void TFormConsole::RunAction() {
    // Runs the command behind the caption that ObjectCommands gives: entries of a store open in
    // the viewer, type 18 shows its finger result, and type 72 starts the crawler of that name.
    // Types without a default action fall through and do nothing.
    const int type = GetCurrentObjectType();
    if (IsMessagePicture(type) || type == 14 || type == 52) {
        if (m_directory == nullptr)
            return;
        const std::string name = CurrentEntryName();
        // The guard closes the entry on every early return, so no path leaves it open.
        storage::TAFSFileGuard file(m_directory, m_directory->OpenFile(name));
        // An entry that cannot be opened, or an empty one, shows nothing.
        if (!file || file->Size() <= 0)
            return;
        std::unique_ptr<storage::TMailMessage> message =
            storage::TMailMessage::CreateFromFile(*file.get(), true);
        // The message has been read by now, so the entry is closed before the viewer opens and is
        // not held while the user reads.
        file.Close();
        if (message != nullptr)
            ShowMessageViewer(name, *message);
        return;
    }
    if (type == 18) {
        runtime::ConsoleLink().ShowAutoFingerResult(GetCurrentObjectName());
        return;
    }
    if (type == 72)
        newsweb::StartWebCrawlers(GetCurrentObjectName());
}

// Asks the menu item instead of the type, so the double click always agrees with the menu.
// UpdateObjectMenus must therefore have run for the current object before this is called.
void TFormConsole::ListViewDblClick() {
    if (MAction->isVisible()) {
        RunAction();
        return;
    }
    // Without an action the object opens: its node below the selected one is selected.
    const std::string name = GetCurrentObjectName();
    // Any picture is accepted, so the name alone decides. A row without a node of that name below
    // the selected one does nothing.
    if (QTreeWidgetItem* node = FindChildByName(TreeView->currentItem(), name, -1)) {
        if (node != TreeView->currentItem())
            TreeView->setCurrentItem(node);
    }
}

// ---- creating objects --------------------------------------------------------------------------

void TFormConsole::NewMailslot(int type) {
    // The mailslot is added to the configuration before its dialog opens, because the dialog is
    // given only a name. A cancel therefore has to take it out again. The type is one of the three
    // the New menu passes: 4, 6 or 40.
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    // Only a mailbox needs a user as owner; mailing lists and archives keep 0. The answer -1 means
    // there is no user without a mailbox, and creation stops before anything has been made.
    std::int32_t owner = 0;
    if (type == storage::TConfigMailslot::kMailbox) {
        owner = config->FindUserWithoutMailbox();
        if (owner == -1) {
            platform::ui::ShowWarning(kEveryUserHasMailbox);
            return;
        }
    }
    auto mailslot = std::make_shared<storage::TConfigMailslot>("newmailbox");
    {
        // Owner and type are set under the mailslot's own lock, which is released before the
        // naming and adding that follow.
        std::lock_guard lock(mailslot->m_Lock);
        mailslot->m_UserOwner = owner;
        mailslot->m_ObjectType = type;
    }
    // The name is made unique before the mailslot is added, so that the lookup by name in the
    // dialog finds this one and not an older "newmailbox".
    mailslot->MakeNameUnique(*config);
    mailslot->SetMailGroup(SelectedMailGroupId());
    if (!config->AddMailslot(mailslot)) {
        runtime::LogEvent(runtime::lcErrors, 0, "Cannot create mailbox " + mailslot->Name());
        return;
    }
    // A copy for the dialog to work on. The object's own name is read again when a cancelled
    // mailslot is deleted.
    std::string name = mailslot->Name();
    TConsoleDialogs& dialogs = ConsoleDialogs();
    bool confirmed = false;
    if (type == storage::TConfigMailslot::kMailingList)
        confirmed = RunDialog(dialogs.ShowMailingListProperties, "ShowMailingListProperties", name);
    else if (type == storage::TConfigMailslot::kArchive)
        confirmed = RunDialog(dialogs.ShowArchiveProperties, "ShowArchiveProperties", name);
    else
        confirmed = RunDialog(dialogs.ShowMailboxProperties, "ShowMailboxProperties", name);
    if (confirmed) {
        RebuildMailTree();
        ShowNodeList();
    } else {
        // The dialog may have renamed it before it was cancelled.
        config->DeleteMailslot(mailslot->Name());
    }
}

// Puts the group into the tree of groups first, lets the dialog edit it by name, and takes it out
// again on a cancel. The configuration lock is held only for the two short changes and not during
// the dialog, which would otherwise keep other threads waiting for as long as it is open.
void TFormConsole::NewMailGroup() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    // With no group selected the id is 0. If no group is found for the id, the new one goes under
    // the root, and without a root nothing is created.
    std::shared_ptr<storage::TMailGroup> parent = config->FindMailGroup(SelectedMailGroupId());
    if (parent == nullptr)
        parent = config->MailGroupRoot();
    if (parent == nullptr)
        return;
    const auto group = config->CreateMailGroup(parent);
    // The dialog finds the group by its name: a new group gets a name no other group has.
    std::string name = "newgroup";
    config->MakeUniqueMailGroupName(name);
    {
        std::lock_guard lock(config->Lock());
        group->m_Name = name;
    }
    if (RunDialog(ConsoleDialogs().EditMailGroupProperties, "EditMailGroupProperties", name)) {
        RebuildMailTree();
        return;
    }
    {
        std::lock_guard lock(config->Lock());
        // The parent is the one the group was created under, kept from before the dialog, so a
        // selection changed in the meantime does not matter.
        parent->RemoveChild(group.get());
    }
    config->MarkChanged();
}

// As with a mailslot, the record is in the configuration while its dialog runs, since only the
// account name is passed. The caller's copy of that name is also the key for removing the record
// on a cancel.
void TFormConsole::NewFingerRecord() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    auto record = std::make_shared<storage::TConfigFinger>("newaccount@host");
    config->WithObjects(
        [&record](storage::TConfigObjects& objects) { objects.m_FingerClients.push_back(record); });
    config->MarkChanged();
    std::string account = record->m_Account;
    if (RunDialog(ConsoleDialogs().EditFingerRecord, "EditFingerRecord", account)) {
        ShowNodeList();
        return;
    }
    config->DeleteFingerClient(account);
}

// Works the other way round from the mailslot and finger commands: the dialog edits the job object
// directly, so the job can stay out of the configuration until it is confirmed. A cancel just lets
// it go, with nothing to undo and no change to mark.
void TFormConsole::NewWebCrawler() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return;
    auto job = std::make_shared<storage::TConfigCrawler>();
    if (!RunDialog(ConsoleDialogs().EditCrawlerProperties, "EditCrawlerProperties", *job))
        return;
    config->WithObjects(
        [&job](storage::TConfigObjects& objects) { objects.m_Crawlers.push_back(job); });
    config->MarkChanged();
    RebuildCrawlerTree();
}

// ---- renaming an archive entry -----------------------------------------------------------------

void TFormConsole::ListViewEdited(int item, std::string& text) {
    // Decides on a finished label edit. The text is both input and output: left alone the new name
    // stands, and set back to oldName the edit is undone. Lists with another header class, or
    // without an open directory, are not touched.
    if (m_headerClass != 10 || m_directory == nullptr)
        return;
    const std::string oldName = GetRowEntryName(item);
    // A change of letter case alone counts as no change and renames nothing.
    if (SameText(text, oldName))
        return;
    // Letters, digits, "$", "-" and "_" are allowed: "report-1" passes, while "report.txt" fails
    // on the dot and "my file" on the space. The cast to unsigned char is needed because toupper
    // is undefined for negative values, which bytes above 127 have where char is signed.
    const bool valid = std::all_of(text.begin(), text.end(), [](char c) {
        const auto upper = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
        return (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '$' ||
               upper == '-' || upper == '_';
    });
    if (!valid) {
        platform::ui::ShowWarning(kInvalidFilename);
    } else if (m_directory->FileExists(text)) {
        platform::ui::ShowError(kFilenameExists);
    } else if (m_directory->RenameFile(oldName, text)) {
        ListView->RedrawItems(item, item);
        return;
    } else {
        platform::ui::ShowError(kUnableToRename);
    }
    // Every refusal arrives here; the successful rename has returned above.
    text = oldName;
    ListView->RedrawItems(item, item);
}

// ---- outbox and POP3-store commands ------------------------------------------------------------

void TFormConsole::ClearHostAssignments() {
    // Joins the host copies of each message back into one. A copy is named with the message's base
    // name, a "~" and a suffix. Bases are collected first, then for each one the recipients of its
    // copies are merged, the message is stored under the base name and the copies are deleted. The
    // method checks only that the list shows a directory; that it is the outbox is left to the
    // menus, which offer the command for type 8.
    storage::TAFSDirectory* store = m_directory;
    if (store == nullptr || m_listSource != lsDirectory)
        return;
    platform::TStringList names;
    // The names are listed once, before anything is written or deleted, so the loops below do not
    // depend on the changing content of the store.
    store->ListFiles(names, "*~*");
    std::vector<std::string> bases;
    // Everything before the first "~". The names "A1~0", "A1~1" and "B2~0" give the bases "A1" and
    // "B2"; the listing holds only names with a "~", so find does not come back empty.
    auto baseOf = [](const std::string& name) { return name.substr(0, name.find('~')); };
    for (int i = 0; i < names.GetCount(); ++i) {
        const std::string base = baseOf(names.Get(i));
        if (std::none_of(bases.begin(), bases.end(),
                         [&base](const std::string& seen) { return SameText(seen, base); }))
            bases.push_back(base);
    }
    mail::TOutboundDeliveryBroker& broker = mail::OutboundDeliveryBroker();
    for (const std::string& base : bases) {
        std::unique_ptr<storage::TMailMessage> merged;
        std::vector<std::string> copies;
        for (int i = 0; i < names.GetCount(); ++i) {
            const std::string name = names.Get(i);
            if (!SameText(baseOf(name), base))
                continue;
            // A copy that a delivery session has is left as it is: merging it too could send
            // its recipients the message twice. A queued one leaves the queue first.
            broker.RemoveQueued(name);
            // The question comes after the removal on purpose: asked first, a copy still waiting
            // in the queue could be picked up between the two calls.
            if (broker.IsInProgress(name))
                continue;
            storage::TAFSFileGuard file(store, store->OpenFile(name));
            if (!file)
                continue;
            if (merged == nullptr) {
                // The first copy supplies the whole message; the later ones are read for their
                // recipients only.
                merged = storage::TMailMessage::CreateFromFile(*file.get(), true);
            } else {
                const auto copy = storage::TMailMessage::CreateFromFile(*file.get(), false);
                for (int r = 0; copy != nullptr && r < copy->GetRecipients().GetCount(); ++r) {
                    const std::string recipient = copy->GetRecipients().Get(r);
                    // A recipient already present is not added twice. Copies for x and y and for y
                    // and z give one message for x, y and z.
                    if (merged->GetRecipients().IndexOf(recipient) < 0)
                        merged->AddRecipient(recipient);
                }
            }
            // Only copies that got this far are deleted later. One that is being delivered or
            // could not be opened was skipped above and stays in the store.
            copies.push_back(name);
        }
        // None of the copies could be taken, so there is nothing to write under the base name.
        if (merged == nullptr)
            continue;
        // The merged message is on disk before any copy goes; when it cannot be written the
        // copies stay as they were.
        bool stored = false;
        try {
            // The entry is a plain pointer without a guard, so each path has to finish it:
            // CloseFile after a good save, DropStoreEntry after a failed one. Without the drop a
            // half-written message would stay under the base name.
            storage::TAFSFile* file = store->CreateNewFile(base, merged->GetIndexDescription(), 0);
            if (file != nullptr) {
                try {
                    merged->SaveToFile(file);
                } catch (...) {
                    storage::DropStoreEntry(*store, file);
                    throw;
                }
                // The result of closing decides whether the message counts as stored; a save
                // without an exception is not enough for the copies to be deleted.
                stored = store->CloseFile(file);
            }
        } catch (const std::exception& error) {
            runtime::LogException(error, "TFormConsole.ClearHostAssignments(" + base + ")");
        }
        if (!stored) {
            runtime::LogEvent(runtime::lcErrors, 0,
                              "Clear Host Assignments: cannot write " + base +
                                  ", its host copies are kept");
            // A failure affects this base only, and the next message is still tried.
            continue;
        }
        for (const std::string& copy : copies)
            store->DeleteFile(copy);
    }
    // The list is refreshed once at the end, when all entries have been replaced.
    ShowNodeList();
}

// Only sets a mark on the selected entries; nothing is fetched here. The old attribute is read and
// the bit added, because writing the bit alone would wipe the entry's other attributes. Marking an
// entry twice changes nothing.
void TFormConsole::MarkForDownload() {
    if (m_directory == nullptr || m_listSource != lsDirectory)
        return;
    for (const int row : ListView->GetSelectedRows()) {
        const std::string name = GetRowEntryName(row);
        m_directory->SetFileAttribute(name,
                                      m_directory->GetFileAttribute(name) | mail::kPOP3ToRetrieve);
    }
}

// Removes the download and the delete mark together and keeps the entry's other attribute bits. An
// entry with neither mark ends up as it was.
void TFormConsole::ClearPOP3Tags() {
    if (m_directory == nullptr || m_listSource != lsDirectory)
        return;
    for (const int row : ListView->GetSelectedRows()) {
        const std::string name = GetRowEntryName(row);
        m_directory->SetFileAttribute(name, m_directory->GetFileAttribute(name) &
                                                ~(mail::kPOP3ToDelete | mail::kPOP3ToRetrieve));
    }
}

// The archive is found by the text of the selected node, whatever has the focus, in the same way
// as the File menu decides to show the item. The open directory is where the file goes, so both
// have to belong to the same node.
void TFormConsole::AddFileToArchive() {
    storage::TConfig* config = runtime::ServerConfig();
    QTreeWidgetItem* node = TreeView->currentItem();
    if (config == nullptr || node == nullptr || m_directory == nullptr)
        return;
    const auto archive = config->FindMailslot(node->text(0).toStdString());
    if (archive == nullptr)
        return;
    ShowAddArchiveFile(*m_directory, *archive);
    // Pairs with the successful FindMailslot above. A return added between the two would leave the
    // mailslot unreleased.
    config->ReleaseMailslot(archive);
}

// ---- connections -------------------------------------------------------------------------------

void TFormConsole::CloseConnection() {
    // The row number itself is what identifies the connection to the thread list, so the rows must
    // stand in the same order as its entries. Without a focused row nothing is closed.
    const int row = ListView->GetFocused();
    if (row >= 0)
        runtime::ThreadList().CloseConnection(row);
}

// Serves both pop-up items, true for Suspend and false for Resume, and picks the connection by row
// number just as CloseConnection does.
void TFormConsole::PauseConnection(bool pause) {
    const int row = ListView->GetFocused();
    if (row >= 0)
        runtime::ThreadList().PauseConnection(row, pause);
}

} // namespace vorlix::console
