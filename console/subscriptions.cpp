// subscriptions.cpp - the newsgroup subscriptions window.
#include "console/subscriptions.h"

#include "console/dialogkit.h"
#include "console/iconart.h"
#include "console/newgroup.h"
#include "console/pgroup.h"
#include "newsweb/nntpcli.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/misc.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace vorlix::console {
namespace {

using kit::Button;
using kit::Named;
using platform::ui::SetControlEnabled;

// Shows the groups of each configured news server as a tree beside a flat list of the subscribed
// groups, and lets the user subscribe, edit, create and search. LoadSettings makes one root per
// host; a branch's children are built from the host's group list when it is expanded and dropped
// when it is collapsed. FillList rebuilds the list view and m_subscribed from the configuration.
// Node icons and buttons are derived from m_subscribed, so RefreshViews runs after groups are
// added, edited or removed. m_changingTree keeps the expand and collapse handlers quiet while code
// alters the tree.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Both the stored "mime m" and the shown "mime (moderated)" give "mime". Without a blank, find
// returns npos and substr returns the whole text.
std::string FirstWord(const std::string& text) {
    return text.substr(0, text.find(' '));
}

// "never" before 1990, else the local time and its UTC form.
std::string CollectionText(storage::TDateTime lastCollection) {
    if (lastCollection < storage::EncodeDate(1990, 1, 1))
        return "never";
    return storage::FormatValidDateTime("ddd mmm dd, yyyy \"at\" hh:nn",
                                        storage::UTCToLocal(lastCollection)) +
           storage::FormatValidDateTime(" (hh:nn \"GMT\")", lastCollection);
}

// A stored list name ("mime m") as the tree shows it ("mime (moderated)").
std::string GroupText(const std::string& entry) {
    // The blank is part of the mark, so the letter m inside a name does not count; "mime" on its
    // own comes back unchanged.
    if (entry.find(" m") != std::string::npos)
        return FirstWord(entry) + " (moderated)";
    if (entry.find(" n") != std::string::npos)
        return FirstWord(entry) + " (no posting)";
    return entry;
}

// Orders the child map in TreeViewExpanding, and so also decides which names count as the same key
// there.
struct TLessText {
    bool operator()(const std::string& a, const std::string& b) const {
        return platform::CompareText(a, b) < 0;
    }
};

// Enables the control again when it goes.
struct TEnableAgain {
    QWidget* control;
    // Runs on every way out of the scope, early returns and exceptions included. The control is
    // not owned and has to outlive the guard.
    ~TEnableAgain() { SetControlEnabled(control, true); }
};

// Shows the hourglass while it lives.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // Copying is ruled out because a copy would restore the cursor a second time.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

// The cells added to m_images must stay in the order of the kImage constants, because NodeImage's
// result selects the icon directly.
TFormSubscriptions::TFormSubscriptions(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormSubscriptions"));
    setWindowTitle(QStringLiteral("News Group Subscriptions"));
    // A subscribed group, a branch holding one, anything else.
    for (const int column : {9, 53, 16})
        m_images.Add(DrawIconCell(column, 16), platform::ui::StripTransparentColour());

    PageControl = Named(new QTabWidget, "PageControl");
    TabSheetServer = kit::Page(PageControl, "TabSheetServer", "Groups on Server", 0);
    TabSheetSubscriptions = kit::Page(PageControl, "TabSheetSubscriptions", "Subscriptions", 0);
    TreeView = Named(new QTreeWidget, "TreeView");
    TreeView->setHeaderHidden(true);
    TreeView->setColumnCount(1);
    // Every row is one line high. Telling Qt so spares it measuring each one, which counts when a
    // branch holds very many groups.
    TreeView->setUniformRowHeights(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView =
        kit::ListView("ListView", {{"Name", 150}, {"Last Collection", 120}, {"News Server", 150}});
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    (new QVBoxLayout(TabSheetServer))->addWidget(TreeView);
    (new QVBoxLayout(TabSheetSubscriptions))->addWidget(ListView);

    ButtonSubscribe = Button("ButtonSubscribe", "&Subscribe");
    ButtonProperties = Button("ButtonProperties", "&Properties");
    ButtonCreate = Button("ButtonCreate", "&Create");
    ButtonDefaults = Button("ButtonDefaults", "D&efaults");
    ButtonDone = Button("ButtonDone", "&Done");
    ButtonDone->setDefault(true);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {ButtonSubscribe, ButtonProperties, ButtonCreate, ButtonDefaults})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(ButtonDone);

    PanelSearch = Named(new QWidget, "PanelSearch");
    EditFind = kit::Edit("EditFind");
    ButtonSearch = Button("ButtonSearch", "&Find");
    LabelFound = kit::Label("LabelFound", "Found:");
    EditFound = kit::Edit("EditFound");
    EditFound->setReadOnly(true);
    ButtonGoTo = Button("ButtonGoTo", "Go To");
    auto* search = new QGridLayout(PanelSearch);
    search->setContentsMargins(0, 0, 0, 0);
    search->addWidget(kit::Label("LabelFind", "Search for"), 0, 0);
    search->addWidget(EditFind, 0, 1);
    search->addWidget(ButtonSearch, 0, 2);
    search->addWidget(LabelFound, 1, 0);
    search->addWidget(EditFound, 1, 1);
    search->addWidget(ButtonGoTo, 1, 2);
    search->setColumnStretch(1, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(PageControl, 1);
    left->addWidget(PanelSearch);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    // An expansion made while m_changingTree is set loads nothing. The closing after a failure is
    // done under the flag too, or the collapse handler would run for a node that was never filled.
    connect(TreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (m_changingTree || TreeViewExpanding(node))
            return;
        // Nothing to show: the node stays closed.
        m_changingTree = true;
        node->setExpanded(false);
        m_changingTree = false;
    });
    connect(TreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
        if (!m_changingTree)
            TreeViewCollapsed(node);
    });
    // Selection changes in either view and a change of page all lead to TreeViewClick, the one
    // place that decides the buttons' text and state.
    connect(TreeView, &QTreeWidget::itemSelectionChanged, this, [this] { TreeViewClick(); });
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { TreeViewClick(); });
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { TreeViewClick(); });
    connect(ButtonSubscribe, &QPushButton::clicked, this, [this] { ButtonSubscribeClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonCreate, &QPushButton::clicked, this, [this] { ButtonCreateClick(); });
    connect(ButtonDefaults, &QPushButton::clicked, this, [this] { ButtonDefaultsClick(); });
    connect(ButtonSearch, &QPushButton::clicked, this, [this] { ButtonSearchClick(); });
    connect(ButtonGoTo, &QPushButton::clicked, this, [this] { ButtonGoToClick(); });
    connect(ButtonDone, &QPushButton::clicked, this, [this] { ButtonDoneClick(); });

    // This also sets the window's minimum size, so it comes before the resize and the stored
    // placement.
    SetSearchPanelHeight(kSearchPanelHeight);
    SetControlEnabled(ButtonGoTo, false);
    resize(platform::ui::ScalePixels(480), platform::ui::ScalePixels(420));
    platform::ui::RestoreFormPlacement(this);
    platform::ui::RestoreListViewColumns(ListView);
    FormCreated();
}

TFormSubscriptions::~TFormSubscriptions() {
    platform::ui::SaveFormPlacement(this);
    // Destructors are noexcept by default, so an exception leaving this one would end the program;
    // a failed save of the columns is logged and dropped instead.
    try {
        platform::ui::SaveListViewColumns(ListView);
    } catch (const std::exception& error) {
        runtime::LogException(error, "TFormSubscriptions.FormDestroy");
    }
}

void TFormSubscriptions::LoadSettings() {
    // The former value is put back at the end instead of plain false, so a nested use does not
    // lift the flag for its caller.
    const bool changing = std::exchange(m_changingTree, true);
    TreeView->clear();
    const auto hosts = m_config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<std::string> names;
        for (const auto& host : objects.m_NewsHosts)
            if (host)
                names.push_back(host->m_Name);
        return names;
    });
    // Has to come before the nodes are made: SetNodeImage looks in m_subscribed, which this call
    // rebuilds.
    FillList();
    for (const std::string& host : hosts) {
        auto* root = new QTreeWidgetItem(TreeView, QStringList(Text(host)));
        SetNodeImage(root);
        // The blank child lets the closed root be expanded; the real children are made at that
        // moment.
        AddEmptyChild(root);
    }
    m_changingTree = changing;
    PageControl->setCurrentWidget(TabSheetServer);
    // The tab widget signals only a change of page. When the server page is already in front, this
    // call is what sets the buttons.
    TreeViewClick();
}

// Rebuilds the list view and m_subscribed together, so that both hold one entry for each
// configured group, in the same order.
void TFormSubscriptions::FillList() {
    struct TRow {
        std::string name;
        std::string host;
        bool local;
        storage::TDateTime lastCollection;
    };
    // The rows are plain copies, so the widgets are filled after the callback has returned and
    // hold nothing of the configuration's objects.
    const auto rows = m_config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<TRow> rows;
        for (const auto& group : objects.m_Newsgroups)
            if (group)
                rows.push_back({group->m_Name, group->m_NewsHost,
                                group->HasOption(storage::kNGLocalGroup), group->m_LastCollection});
        return rows;
    });
    // The selection is remembered by name because clear() deletes the items. If that group has
    // gone, nothing is selected afterwards.
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    const QString selectedName = selected.isEmpty() ? QString() : selected.front()->text(0);
    // Keeps clearing and selecting from running TreeViewClick while m_subscribed is only partly
    // filled; the callers run it themselves once both are complete.
    const QSignalBlocker blocker(ListView);
    ListView->clear();
    m_subscribed.clear();
    for (const TRow& row : rows) {
        QStringList columns{Text(row.name)};
        if (row.local)
            columns << QStringLiteral("Local Group") << QStringLiteral("Local Host");
        else
            columns << Text(CollectionText(row.lastCollection)) << Text(row.host);
        auto* item = new QTreeWidgetItem(ListView, columns);
        item->setIcon(0, m_images.Icon(kImageSubscribed));
        if (item->text(0) == selectedName)
            item->setSelected(true);
        // The configured host is kept even for a local group, whose row shows "Local Host"
        // instead; the icons and the unsubscribe check compare this field.
        m_subscribed.push_back({row.name, row.host, item});
    }
}

// Points m_hostGroups at the host's group list, from the cache or from its file. On false it is
// null, so callers must test the result before using it. A failure is not cached: the next call
// looks for the file again.
bool TFormSubscriptions::LoadHostGroups(const std::string& host) {
    m_loadedHostName = host;
    // The cache key ignores letter case, so "News" and "news" share one list.
    const std::string key = storage::LowerCase(host);
    if (const auto it = m_lists.find(key); it != m_lists.end()) {
        m_hostGroups = it->second.get();
        return true;
    }
    // Cleared before the file is tried, so that a failure cannot leave the list of the host used
    // before in place.
    m_hostGroups = nullptr;
    const std::string path = m_config.HostPath(newsweb::GroupListFile(host));
    if (!platform::FileExists(path))
        return false;
    auto list = std::make_unique<storage::TTreeStringList>();
    try {
        // Counted before the load, so a read that fails counts as well.
        ++m_listFileReads;
        list->LoadFromTextFile(path);
    } catch (const std::exception& error) {
        runtime::LogException(error, "TFormSubscriptions.LoadHostGroups(" + host + ")");
        return false;
    }
    // Moving the unique_ptr into the map leaves the list at its address, so this pointer stays
    // valid as long as the map keeps the entry.
    m_hostGroups = list.get();
    m_lists.emplace(key, std::move(list));
    return true;
}

// Climbs to the top-level node, whose text is the bare host name. A root gives its own text and a
// null node an empty string.
std::string TFormSubscriptions::HostOfNode(const QTreeWidgetItem* node) {
    if (node == nullptr)
        return {};
    while (node->parent() != nullptr)
        node = node->parent();
    return node->text(0).toStdString();
}

// Cuts the suffix off the shown text: "comp.mail (2 groups)" gives "comp.mail".
std::string TFormSubscriptions::NameOfNode(const QTreeWidgetItem* node) {
    return node != nullptr ? FirstWord(node->text(0).toStdString()) : std::string();
}

// The tree offers to expand a node only if it has children, so a blank one stands in.
// RefreshImages and IsGroupNode recognise it by its empty text.
void TFormSubscriptions::AddEmptyChild(QTreeWidgetItem* node) {
    node->addChild(new QTreeWidgetItem);
}

void TFormSubscriptions::ClearChildren(QTreeWidgetItem* node) {
    // takeChildren hands the nodes over to the caller, so they have to be deleted here.
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

// Replaces the node's children with one level of the host's list. False, after a warning, means
// the list could not be loaded, and the signal handler then closes the node. A level without
// entries still counts as success.
bool TFormSubscriptions::TreeViewExpanding(QTreeWidgetItem* node) {
    if (!LoadHostGroups(HostOfNode(node))) {
        platform::ui::ShowWarning(kNoGroupList);
        return false;
    }
    TWaitCursor wait;
    const bool changing = std::exchange(m_changingTree, true);
    ClearChildren(node);
    std::string prefix;
    if (node->parent() != nullptr) {
        // "comp.mail (2 groups)" lists the level "comp.mail.".
        const std::string text = node->text(0).toStdString();
        // The cut drops the blank as well: in "comp.mail (2 groups)" the parenthesis is at index
        // 10, so the 9 characters "comp.mail" remain. A root skips this and keeps the empty
        // prefix, which asks for the top level.
        const std::size_t open = text.rfind('(');
        prefix = text.substr(0, open != std::string::npos && open > 0 ? open - 1 : 0) + ".";
    }
    struct TChild {
        bool hierarchy = false;
        int count = 0;
    };
    // A map sorts the entries and merges a group with a hierarchy of the same name into one node.
    std::map<std::string, TChild, TLessText> children;
    if (const storage::TTreeStringList* level = m_hostGroups->FindNode(prefix)) {
        const int count = level->GetCount();
        for (int i = 0; i < count; ++i) {
            const std::string entry = level->Get(i);
            // A hierarchy is listed with its dot: "mail." becomes the key "mail". Its count covers
            // the entries directly on the level below, not everything beneath them.
            if (entry.find('.') != std::string::npos) {
                const storage::TTreeStringList* below = level->Level(i);
                // A group of the same name becomes the hierarchy.
                children[entry.substr(0, entry.size() - 1)] = {true, below ? below->GetCount() : 0};
            } else {
                // try_emplace leaves an existing entry alone while the branch above overwrites
                // one, so the hierarchy wins whichever of the two comes first.
                children.try_emplace(GroupText(entry));
            }
        }
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(children.size()));
    for (const auto& [name, child] : children) {
        auto* item = new QTreeWidgetItem;
        if (child.hierarchy) {
            item->setText(0, Text(storage::FormatText("%s%s (%d groups)", prefix.c_str(),
                                                      name.c_str(), child.count)));
            item->setData(0, Qt::UserRole, child.count);
            AddEmptyChild(item);
        } else {
            item->setText(0, Text(prefix + name));
        }
        items.push_back(item);
    }
    // The nodes must be attached before they get their images: NodeImage finds the host by
    // climbing to the root, and would take a node without a parent for a root itself.
    node->addChildren(items);
    for (QTreeWidgetItem* item : items)
        SetNodeImage(item);
    m_changingTree = changing;
    return true;
}

// Drops the children and puts a blank one back, so the next expansion builds the branch afresh and
// RefreshImages has no hidden nodes to visit.
void TFormSubscriptions::TreeViewCollapsed(QTreeWidgetItem* node) {
    const bool changing = std::exchange(m_changingTree, true);
    ClearChildren(node);
    AddEmptyChild(node);
    m_changingTree = changing;
}

// Goes through all subscribed groups of the node's host. A root shows the holding image as soon as
// its host has one subscribed group.
int TFormSubscriptions::NodeImage(const QTreeWidgetItem* node) const {
    const std::string name = NameOfNode(node);
    const std::string host = HostOfNode(node);
    const bool root = node->parent() == nullptr;
    int image = kImagePlain;
    for (const TSubscribed& group : m_subscribed) {
        // The same group name configured for another host does not mark this node.
        const bool sameHost = platform::SameText(group.host, host);
        if (!sameHost)
            continue;
        if (platform::SameText(name, group.name))
            image = kImageSubscribed;
        // The dot belongs to the comparison, so the group "comp.mailing" does not mark the branch
        // "comp.mail".
        if (platform::StartsText(group.name, name + "."))
            image = kImageHoldsSubscribed;
        if (root)
            image = kImageHoldsSubscribed;
    }
    return image;
}

void TFormSubscriptions::SetNodeImage(QTreeWidgetItem* node) {
    const int image = NodeImage(node);
    // Leaves an unchanged node alone. The test for a null icon is needed for new nodes, whose
    // missing role data reads as 0 and could pass for an image number.
    if (node->data(0, kImageRole).toInt() == image && !node->icon(0).isNull())
        return;
    node->setData(0, kImageRole, image);
    node->setIcon(0, m_images.Icon(image));
}

void TFormSubscriptions::RefreshImages(QTreeWidgetItem* node) {
    if (node->text(0).isEmpty() && node->parent() != nullptr && node->childCount() == 0)
        return; // the empty child of a node not expanded
    SetNodeImage(node);
    // Only open branches have real children to visit; a collapsed one gets its images when it is
    // built again.
    for (int i = 0; i < node->childCount(); ++i)
        RefreshImages(node->child(i));
}

void TFormSubscriptions::RefreshViews() {
    // Comes first, because the node images and the buttons set afterwards are worked out from
    // m_subscribed.
    FillList();
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i)
        RefreshImages(TreeView->topLevelItem(i));
    TreeViewClick();
}

QTreeWidgetItem* TFormSubscriptions::SelectedNode() const {
    const QList<QTreeWidgetItem*> selected = TreeView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Asks the host's list whether the node is a group itself, since a branch such as "comp.mail (2
// groups)" can be both group and hierarchy. Roots and blank children are not groups. The call also
// leaves m_hostGroups on this node's host.
bool TFormSubscriptions::IsGroupNode(const QTreeWidgetItem* node) {
    if (node == nullptr || node->parent() == nullptr || node->text(0).isEmpty())
        return false;
    if (!LoadHostGroups(HostOfNode(node)))
        return false;
    // Turns the shown suffix back into the list's own mark, as the list stores it with the name:
    // "comp.mail.mime (moderated)" is looked up as "comp.mail.mime m".
    std::string name = NameOfNode(node);
    const QString text = node->text(0);
    if (text.contains(QStringLiteral("(m")))
        name += " m";
    else if (text.contains(QStringLiteral("(n")))
        name += " n";
    return m_hostGroups->ContainsPath(name);
}

// The result points into m_subscribed and is valid only until the next FillList, which clears that
// vector.
const TFormSubscriptions::TSubscribed*
TFormSubscriptions::FindSubscribed(const std::string& name) const {
    for (const TSubscribed& group : m_subscribed)
        if (platform::SameText(group.name, name))
            return &group;
    return nullptr;
}

// Both pages give the bare group name. With a host's root selected, the result is the host name
// and not a group.
std::string TFormSubscriptions::SelectedName() const {
    if (PageControl->currentWidget() == TabSheetServer)
        return NameOfNode(SelectedNode());
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    return selected.isEmpty() ? std::string() : FirstWord(selected.front()->text(0).toStdString());
}

void TFormSubscriptions::TreeViewClick() {
    bool subscribe = false;
    bool properties = false;
    bool subscribed = false;
    if (PageControl->currentWidget() == TabSheetServer) {
        QTreeWidgetItem* node = SelectedNode();
        if (IsGroupNode(node)) {
            // Subscribed here means subscribed on this node's host, so a group configured for
            // another host still reads "Subscribe". Properties needs a group that is already
            // configured.
            subscribed = NodeImage(node) == kImageSubscribed;
            subscribe = true;
            properties = subscribed;
        }
    } else if (!ListView->selectedItems().isEmpty()) {
        subscribed = subscribe = properties = true;
    }
    ButtonSubscribe->setText(subscribed ? QStringLiteral("Un&subscribe")
                                        : QStringLiteral("&Subscribe"));
    SetControlEnabled(ButtonSubscribe, subscribe);
    SetControlEnabled(ButtonProperties, properties);
}

// Works as a toggle. On the server page a name not yet configured is added and the method ends
// there; a configured one goes on to the deletion at the end, which both pages share.
void TFormSubscriptions::ButtonSubscribeClick() {
    const std::string name = SelectedName();
    if (name.empty())
        return;
    const TSubscribed* subscribed = FindSubscribed(name);
    if (PageControl->currentWidget() == TabSheetServer) {
        QTreeWidgetItem* node = SelectedNode();
        if (!IsGroupNode(node))
            return;
        const std::string host = HostOfNode(node);
        if (subscribed == nullptr) {
            // The name becomes a store folder: the create dialog's rule holds here too.
            if (!IsValidNewsgroupName(name)) {
                platform::ui::ShowWarning(kNewsgroupInvalid);
                return;
            }
            // The new group is built from the configured default group inside the callback, where
            // that object is at hand.
            auto group = m_config.WithObjects([&name](const storage::TConfigObjects& objects) {
                return std::make_shared<storage::TConfigNewsgroup>(
                    name, objects.m_NewsgroupDefault.get());
            });
            // Set before the group is added, since the node turns to the subscribed image only
            // when the group's host matches its root.
            group->m_NewsHost = host;
            m_config.AddNewsgroup(group);
            RefreshViews();
            return;
        }
        // One configured group per name: the one of another host (or a local one) is not this
        // node's to remove.
        if (!platform::SameText(subscribed->host, host)) {
            platform::ui::ShowWarning(kNewsgroupExists);
            return;
        }
    } else if (subscribed == nullptr) {
        return;
    }
    // The name is read from the m_subscribed entry, so the deletion has to come before
    // RefreshViews, which replaces that vector.
    m_config.DeleteNewsgroup(subscribed->name);
    RefreshViews();
}

void TFormSubscriptions::ButtonCreateClick() {
    TFormCreateNewsGroup form(m_config, this);
    if (!form.Execute())
        return;
    m_config.AddNewsgroup(
        NewNewsgroup(m_config, form.EditName->text().toStdString(), form.CheckLocal->isChecked()));
    RefreshViews();
}

void TFormSubscriptions::ButtonPropertiesClick() {
    const TSubscribed* subscribed = FindSubscribed(SelectedName());
    if (subscribed == nullptr)
        return;
    EditNewsgroupIn(m_config, subscribed->name);
    // The outcome of the edit is not examined; the views are rebuilt either way.
    RefreshViews();
}

void TFormSubscriptions::ButtonDefaultsClick() {
    // No refresh follows, because the default group appears in neither view.
    EditNewsgroupIn(m_config, {});
}

// Only a height above kSearchPanelHeight shows the row with the last hit. The window's minimum
// height grows by the same amount, so the room for the tree is kept.
void TFormSubscriptions::SetSearchPanelHeight(int height) {
    const bool grown = height > kSearchPanelHeight;
    LabelFound->setVisible(grown);
    EditFound->setVisible(grown);
    ButtonGoTo->setVisible(grown);
    PanelSearch->setFixedHeight(platform::ui::ScalePixels(height));
    setMinimumSize(platform::ui::ScalePixels(385), platform::ui::ScalePixels(height + 259));
}

void TFormSubscriptions::ButtonSearchClick() {
    QTreeWidgetItem* node = SelectedNode();
    if (node == nullptr) {
        platform::ui::ShowWarning(kSelectNewsServer);
        return;
    }
    SetControlEnabled(ButtonSearch, false);
    // Keeps the button disabled until the method returns, by whichever path.
    const TEnableAgain enableAgain{ButtonSearch};
    if (!LoadHostGroups(HostOfNode(node))) {
        platform::ui::ShowWarning(kNoGroupList);
        return;
    }
    TWaitCursor wait;
    std::string found;
    // The last hit is handed in, so that pressing the button again moves on through the list.
    m_hostGroups->FindNext({}, storage::LowerCase(EditFind->text().toStdString()), found, m_found);
    // No hit, or the same one again, leaves the panel and the hit shown before as they were,
    // without a message.
    if (found.empty() || found == m_found)
        return;
    SetSearchPanelHeight(kSearchPanelGrownHeight);
    // Kept in its stored form with the " m" or " n" mark, the form in which the next search gets
    // it; only the field shows the readable one.
    m_found = found;
    EditFound->setText(Text(GroupText(found)));
    SetControlEnabled(ButtonGoTo, true);
}

void TFormSubscriptions::ButtonGoToClick() {
    if (!m_found.empty())
        GoToGroup(m_found);
}

// Starts at the root of the selected node and opens one level after another. If a level is
// missing, the walk stops with the deepest node found still selected.
void TFormSubscriptions::GoToGroup(const std::string& name) {
    PageControl->setCurrentWidget(TabSheetServer);
    QTreeWidgetItem* node = SelectedNode();
    if (node == nullptr)
        return;
    while (node->parent() != nullptr)
        node = node->parent();
    node->setExpanded(true);
    // setExpanded runs the expand handler before it returns. Either the children are there now, or
    // the list failed to load and the handler has closed the node again.
    if (!node->isExpanded())
        return;
    // Each growing prefix of the dotted name: "comp", "comp.lang", "comp.lang.c".
    const std::string plain = FirstWord(name);
    // A name without a dot adds nothing in the loop and leaves the plain name as the single step.
    std::vector<std::string> prefixes;
    for (std::size_t dot = plain.find('.'); dot != std::string::npos;
         dot = plain.find('.', dot + 1))
        prefixes.push_back(plain.substr(0, dot));
    prefixes.push_back(plain);
    for (const std::string& prefix : prefixes) {
        QTreeWidgetItem* next = nullptr;
        // Nodes carry the full dotted name, so each is compared with the whole prefix "comp.lang"
        // and not with its last part "lang".
        for (int i = 0; i < node->childCount() && next == nullptr; ++i)
            if (platform::SameText(NameOfNode(node->child(i)), prefix))
                next = node->child(i);
        if (next == nullptr)
            break;
        TreeView->setCurrentItem(next);
        // Builds the children that the next round searches, so it has to happen before the walk
        // moves to this node.
        next->setExpanded(true);
        TreeView->setFocus();
        node = next;
    }
    TreeViewClick();
}

void TFormSubscriptions::ButtonDoneClick() {
    // Added, edited and deleted groups are already in m_config by now. Closing the window in
    // another way does not take them back; it only skips this call.
    m_config.Save();
    accept();
}

bool ShowSubscriptions() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    TFormSubscriptions form(*config);
    // The dialog's result is ignored; the return value only tells whether there was a
    // configuration to show.
    form.Execute();
    return true;
}

} // namespace vorlix::console
